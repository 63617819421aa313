// The stubs of the block-mode file services (services/FileBlockServices.def): the open of a
// file on the vault, the read of a byte range of it, its close, and the transfer details of an
// interrupted store.
//
// What these stubs do beyond the table's request:
// - The open refuses, before anything is sent, a content policy that block mode cannot apply
//   (the virus-free policy) and a file name that the safe's file-type rules refuse.
// - A byte range is received through ReceiveFileBlockCallback, which copies from the requested
//   offset on and never more than was asked for or received. The vault's direct-read reply
//   (the block inside the reply itself) is not taken: a read that would need it is refused
//   before it is sent.
// - A token renewed by the vault (record 46 of a reply) replaces the caller's token; the
//   content policy and the skip-content-check flag after it stay.
#include <openssl/crypto.h>

#include <cstdarg>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "platform/nbos_text.h"
#include "qelglbl/transfer/FileTransfer.h"
#include "services/FileBlockSupport.h"
#include "services/FileTransferRequests.h"
#include "services/StubRequestText.h"
#include "services/StubValues.h"
#include "services/VaultServiceStubs.h"
#include "services/contentcheck/ScanFileContent.h"

namespace {

constexpr int32_t kSizeChangesRecordType = 53;
// Direct read is chosen by itself only for blocks up to this size, from vault 2.0 on.
constexpr int32_t kDirectReadLimit = 0x30000;
constexpr BINVERSIONINFO kVaultVersion2_0 = {2, 0, kBinVersionAnyPart, kBinVersionAnyPart};
// Bit of the close options: the write was positioned at the end of the file.
constexpr int64_t kCloseAfterWriteAtEnd = 0x08;

}  // namespace

// The row values (read by the definition pass below).
namespace {

// The name at the start of the file record buffer (bounded by it), else |name|.
std::string OpenedFileNameText(const std::vector<uint8_t>* record, const char* name) {
  if (record != nullptr && !record->empty() && record->front() != 0) {
    const auto* begin = reinterpret_cast<const char*>(record->data());
    return std::string(begin, ::strnlen(begin, record->size()));
  }
  return name != nullptr ? name : "";
}

CNBGI18NString* OrEmpty(CNBGI18NString* text) {
  static thread_local CNBGI18NString empty;
  return text != nullptr ? text : &empty;
}

// The token as OpenFileToken sends it: 268 upper-case hexadecimal characters.
std::string TokenHexText(const uint8_t* token) {
  uint8_t zeros[kOpenFileTokenRecordSize] = {};
  std::string hex(2 * kOpenFileTokenRecordSize, '0');
  nbos_bin_to_hex(token != nullptr ? token : zeros, hex.data(), kOpenFileTokenRecordSize);
  return hex;
}

using file_block::TokenContentPolicy;
using file_block::TokenSkipsContentCheck;

StubWordPair BlockReadPacing(const StubRequestWriter& w) {
  const Comm_server_block& block = w.Block();
  return StubWordPair{block.iRecordsPerSend, block.iRecordsPerChunk};
}

StubWordPair BlockWritePacing(const StubRequestWriter& w) {
  const Comm_server_block& block = w.Block();
  return StubWordPair{block.iRecordsPerSend, block.iRecordsCount3};
}

bool UsesDirectRead(const StubRequestWriter& w, const GetFileBlockInput& in) {
  if (in.DirectReadMode == 0 || in.DirectReadMode == 1) {
    return in.DirectReadMode == 1;
  }
  return !BinVersionIsOlder(w.VaultVersion(), kVaultVersion2_0) && in.BlockSize <= kDirectReadLimit;
}

int64_t CloseOptionsOf(const FileCloseInput& in) {
  int64_t options = in.CloseOptions;
  if (in.pWriteState != nullptr && (in.pWriteState->uFlags & kWriteFromEndOfFile) != 0) {
    options |= kCloseAfterWriteAtEnd;
  }
  return options;
}

// The write's file summary as 424 hexadecimal characters (zeros without a write state).
std::string FileSummaryHexText(const BlockWriteState* state) {
  uint8_t zeros[kFileSummarySize] = {};
  std::string hex(2 * kFileSummarySize, '0');
  nbos_bin_to_hex(state != nullptr ? state->FileSummary : zeros, hex.data(), kFileSummarySize);
  return hex;
}

}  // namespace

#define NB_SERVICE_AREA "services/FileBlockServices.def"
#include "services/VaultServiceStubDefine.inc"

namespace {

using file_block::Fail;
using file_block::FirstRecordOf;
using file_block::kTokenRecordType;
using file_block::RenewToken;
using file_block::SendBlockRequest;
using file_block::TakeFileRecord;

// Wipes a local copy named by |path| (a transfer file the block read left).
void WipeCopy(CNBGI18NString& path) {
  if (!path.IsEmpty()) {
    WipeLocalFile(path);
    path = CNBGI18NString();
  }
}

}  // namespace

int FileOpenRequest(UXRSRequestContext* context, FileOpenInput* input) {
  Comm_server_block& block = *context->pBlock;
  FileOpenInput& in = *input;
  if (in.SkipContentCheck == 0 && in.ContentPolicy != 0) {
    if (in.ContentPolicy == kPolicyVirusFree) {
      return Fail(block, -1, QelMsg::BlockModeScanNotSupported);
    }
    const std::string name = OpenedFileNameText(in.pFileRecord, in.FileName);
    if (IsFileTypeAllowed(in.ContentPolicy, name.c_str(), context->pOwner, &block) == 0) {
      ScanResultToMessage(static_cast<int32_t>(0x83040007), 1, in.ContentPolicy, -1, 0,
                          block.szErrorText, sizeof block.szErrorText, name.c_str());
      return -1;
    }
  }
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  int rc = SendBlockRequest(context, kStub_FileOpen, &StubEntry<FileOpenInput, &FileOpenRequest>,
                            in, &BuildFileOpenRequest, nullptr, nullptr, &reply);
  if (rc == 0) {
    TakeFileRecord(reply, in.pFileRecord);
    if (in.pToken != nullptr) {
      const std::span<const uint8_t> token = FirstRecordOf(reply, kTokenRecordType);
      if (token.size() < kOpenFileTokenRecordSize) {
        rc = Fail(block, -1, QelMsg::QELCM039S);
      } else {
        std::memcpy(in.pToken, token.data(), kOpenFileTokenRecordSize);
        const int32_t policy = static_cast<int32_t>(in.ContentPolicy);
        std::memcpy(in.pToken + kOpenFileTokenRecordSize, &policy, 4);
        std::memcpy(in.pToken + kOpenFileTokenRecordSize + 4, &in.SkipContentCheck, 4);
      }
    }
  }
  FreeServiceOutput(&reply);
  return rc;
}

int GetFileBlockRequest(UXRSRequestContext* context, GetFileBlockInput* input) {
  Comm_server_block& block = *context->pBlock;
  GetFileBlockInput& in = *input;
  TransferFileInfo* state = in.pReadState;
  if (state == nullptr ||
      (state->iKind != kTransferMemory && state->pStream == nullptr && in.NoInflate == 0)) {
    return Fail(block, 2, QelMsg::CannotOpenWorkspace);
  }
  if (in.BlockOffset < 0 || in.BlockSize < 0) {
    return Fail(block, -1, QelMsg::QELCM039S);
  }
  {
    StubRequestWriter probe(block, kStub_GetFileBlock);
    if (UsesDirectRead(probe, in)) {
      // The direct-read reply is not taken by this client: the block comes on the data
      // connection instead (DirectReadMode 0).
      return Fail(block, -1, QelMsg::QELCM039S);
    }
  }
  state->u64RangeOffset = static_cast<uint64_t>(in.BlockOffset);
  state->u64RangeLength = static_cast<uint64_t>(in.BlockSize);
  state->u64RangeWritten = 0;
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  int rc = SendBlockRequest(context, kStub_GetFileBlock,
                            &StubEntry<GetFileBlockInput, &GetFileBlockRequest>, in,
                            &BuildGetFileBlockRequest, &ReceiveFileBlockCallback, state, &reply);
  const int32_t policy = static_cast<int32_t>(TokenContentPolicy(in.pToken));
  if (rc == 0 && policy == static_cast<int32_t>(kPolicyVirusFree)) {
    WipeCopy(state->TransferFile);
    rc = Fail(block, -1, QelMsg::BlockModeScanNotSupported);
  }
  if (rc == 0 && state->bCompressed != 0 && in.NoInflate == 0) {
    // Ranges travel uncompressed; a compressed one is not taken apart here.
    WipeCopy(state->TransferFile);
    rc = Fail(block, -1, QelMsg::QELCM030S, 3, 0);
  }
  if (rc == 0 && policy != 0 && TokenSkipsContentCheck(in.pToken) == 0) {
    // A block alone cannot be checked under the safe's content policy.
    WipeCopy(state->TransferFile);
    rc = Fail(block, -1, QelMsg::BlockScanFailed,
              OpenedFileNameText(in.pFileRecord, in.UnlockFileName).c_str());
  }
  if (rc == 0) {
    TakeFileRecord(reply, in.pFileRecord);
    RenewToken(reply, in.pToken);
    const std::span<const uint8_t> counter = FirstRecordOf(reply, kSizeChangesRecordType);
    if (in.pSizeChangesCounter != nullptr && counter.size() >= sizeof(int64_t)) {
      std::memcpy(in.pSizeChangesCounter, counter.data(), sizeof(int64_t));
    }
  }
  FreeServiceOutput(&reply);
  return rc;
}

int FileCloseRequest(UXRSRequestContext* context, FileCloseInput* input) {
  FileCloseInput& in = *input;
  UXRSServiceOutput reply;
  InitServiceOutput(&reply);
  const int rc = SendBlockRequest(context, kStub_FileClose,
                                  &StubEntry<FileCloseInput, &FileCloseRequest>, in,
                                  &BuildFileCloseRequest, nullptr, nullptr, &reply);
  if (rc == 0) {
    TakeFileRecord(reply, in.pFileRecord);
  }
  FreeServiceOutput(&reply);
  if (in.pWriteState != nullptr) {
    DropAccumulated(*in.pWriteState);
  }
  return rc;
}
