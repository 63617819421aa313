// Fuzzes the decompression of a received transfer file (gzip members, or plain data that zlib
// passes through): DecompressTransferFile into a bounded buffer, whole or from a position for a
// length, DecompressTransferFileToStream, and DecompressTransferFilePlain.
//
// Properties: a part decompressed from a position for a length is that part of the whole; the
// stream form writes the same bytes as the buffer form; the whole, compressed again
// (CompressTransferFile), decompresses to itself.
//
// Input: a byte of settings (bit 0: a data error where the trailer would start is the end), a
// 32-bit position choice, a 32-bit length choice, then the file's bytes.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "nimbrageneric/core/CNBGError.h"
#include "qelglbl/transport/TransferCompression.h"

namespace {

constexpr size_t kRoom = 1 << 20;

CNBGI18NString PathOf(const char* name) {
  return CNBGI18NString(kI18NEncodingUTF8, (fuzzinput::ScratchFolder() / name).c_str());
}

int ToBuffer(const char* name, int tolerate, int64_t skip, int64_t limit, std::string* out) {
  CNBGI18NString path = PathOf(name);
  std::vector<uint8_t> buffer(kRoom);
  size_t length = buffer.size();
  const int rc = DecompressTransferFile(path, buffer.data(), tolerate, skip, limit, &length);
  CNBGError::Current().Clear();
  FUZZ_CHECK(length <= kRoom);
  out->assign(reinterpret_cast<const char*>(buffer.data()), rc == 0 ? length : 0);
  return rc;
}

int ToStream(const char* name, int tolerate, int64_t skip, int64_t limit, std::string* out) {
  CNBGI18NString path = PathOf(name);
  std::FILE* target = std::tmpfile();
  FUZZ_CHECK(target != nullptr);
  const int rc = DecompressTransferFileToStream(path, target, tolerate, skip, limit);
  CNBGError::Current().Clear();
  std::fflush(target);
  out->clear();
  if (rc == 0) {
    std::rewind(target);
    char piece[4096];
    size_t n = 0;
    while ((n = std::fread(piece, 1, sizeof piece, target)) > 0) {
      out->append(piece, n);
    }
  }
  std::fclose(target);
  return rc;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
  fuzzinput::StartLayers(NBVaultProtocol::kClientMode);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const int tolerate = in.Byte() & 1;
  const uint32_t skip_choice = in.Le32();
  const uint32_t limit_choice = in.Le32();
  fuzzinput::WriteFile(fuzzinput::ScratchFolder() / "received.gz", in.RestText());

  std::string whole;
  if (ToBuffer("received.gz", tolerate, 0, -1, &whole) != 0) {
    return 0;
  }
  std::string streamed;
  FUZZ_CHECK(ToStream("received.gz", tolerate, 0, -1, &streamed) == 0 && streamed == whole);
  CNBGI18NString path = PathOf("received.gz");
  std::FILE* sink = std::tmpfile();
  FUZZ_CHECK(sink != nullptr);
  (void)DecompressTransferFilePlain(path, sink);
  std::fclose(sink);

  const size_t skip = skip_choice % (whole.size() + 1);
  const size_t limit = limit_choice % (whole.size() - skip + 2);
  std::string part;
  FUZZ_CHECK(ToBuffer("received.gz", tolerate, static_cast<int64_t>(skip),
                      static_cast<int64_t>(limit), &part) == 0);
  FUZZ_CHECK(part == whole.substr(skip, limit));
  FUZZ_CHECK(ToStream("received.gz", tolerate, static_cast<int64_t>(skip),
                      static_cast<int64_t>(limit), &streamed) == 0 &&
             streamed == part);

  fuzzinput::WriteFile(fuzzinput::ScratchFolder() / "whole", whole);
  CNBGI18NString compressed = PathOf("again.gz");
  CNBGI18NString table = PathOf("again.table");
  CNBGI18NString source = PathOf("whole");
  FUZZ_CHECK(CompressTransferFile(compressed, table, source) == 0);
  std::string again;
  FUZZ_CHECK(ToBuffer("again.gz", 0, 0, -1, &again) == 0 && again == whole);
  return 0;
}
