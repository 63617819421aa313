// Fuzzes the reply processing: a decompressed reply (header, end blocks with their records,
// the legacy tail) split into per-request results, in index mode and record by record.
//
// Input: a version selector, a byte whose low bits give the bundle's entry count and whose
// bit 7 picks record-by-record mode, then the decompressed reply.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "qelglbl/requests/BUNDLEINFO.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/requests/uxrsProcessEndBlock.h"

namespace {

// Reads every byte of |data|, so that a region outside its buffer shows.
void Touch(const void* data, uint64_t size) {
  const auto* bytes = static_cast<const volatile uint8_t*>(data);
  for (uint64_t i = 0; data != nullptr && i < size; ++i) {
    (void)bytes[i];
  }
}

int TakeRecordsOneByOne(int /*index*/, int /*count*/, const void* data, int64_t size,
                        void* /*context*/) {
  Touch(data, size > 0 ? static_cast<uint64_t>(size) : 0);
  return 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzinput::StartLayers(NBVaultProtocol::kClientMode);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  BINVERSIONINFO version = fuzzinput::VersionOf(in.Byte());
  const uint8_t mode = in.Byte();
  const int entries = mode & 0x07;
  const bool one_by_one = (mode & 0x80) != 0;
  std::vector<uint8_t> reply(in.Rest().begin(), in.Rest().end());

  FillDefaultUICallbacks(GetUICallbacks());
  if (one_by_one) {
    GetUICallbacks()->pfnUIOutputFinalizeOneItem = &TakeRecordsOneByOne;
  }
  Comm_server_block block;
  Comm_server_block::Reset(&block);
  BUNDLEINFO* bundle = CreateBundleInfo(&block, kBundleModeSingle);
  if (bundle == nullptr) {
    return 0;
  }
  if (entries == 0 || bundle->AllocEntries(entries)) {
    char error[257] = "";
    bool index_mode = false;
    int rc = UXRSProcessEndBlock(reply, &version, 20, error, &index_mode, nullptr, nullptr,
                                 entries);
    if (rc == 0 && entries > 0) {
      int code = 0;
      char user[129] = "";
      rc = DistributeReplyResults(*bundle, reply, &version, index_mode, &code, user, error);
      // What each entry was given must lie inside its own buffer.
      for (int i = 0; rc == 0 && i < bundle->iEntryCount; ++i) {
        const BUNDLEVECENTRY& entry = bundle->pEntries[i];
        Touch(entry.pReplyRecords, uint64_t{entry.uRecordCount} * 8);
        Touch(entry.pReplyData, uint64_t{entry.uReplyDataLength} + entry.uRawOutputLength);
      }
    }
    (void)rc;
    if (entries > 0) {
      bundle->FreeEntries(true);
    }
  }
  ReleaseBundleInfo(&bundle);
  FillDefaultUICallbacks(GetUICallbacks());
  return 0;
}
