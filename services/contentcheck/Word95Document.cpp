#include "services/contentcheck/Word95Document.h"

#include <memory>

#include "services/contentcheck/ScanResults.h"

namespace {

constexpr CompoundClsid kWord95Classes[] = {
    CompoundClsid::FromText("{00020900-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00020901-0000-0000-C000-000000000046}"),
};

// The file information block: its identifier (16-bit at 0) and the command table's position and
// length in the "WordDocument" stream itself (32-bit each at 0x118 and 0x11C).
constexpr uint32_t kFibSize = 288;
constexpr uint16_t kWordIdent = 0xA5DC;
constexpr size_t kCommandsAt = 0x118;
constexpr size_t kCommandsLengthAt = 0x11C;
static_assert(kCommandsLengthAt + 4 == kFibSize, "the block ends with the command table length");

constexpr uint8_t kEmptyCommands[2] = {0xFF, 0x40};
constexpr uint8_t kEmptyCommandsLength[4] = {0x02, 0x00, 0x00, 0x00};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

Word95Document::Word95Document() : ScanVBSupportedDocument(kWord95Classes) {}

int32_t Word95Document::Scan(CompoundStorage& storage, bool repair) {
  std::shared_ptr<CompoundStream> word;
  int32_t rc = storage.OpenStream(u"WordDocument", &word);
  if (rc != kStgOk) {
    return rc;
  }
  uint8_t fib[kFibSize];
  uint32_t got = 0;
  if ((rc = word->Read(fib, kFibSize, &got)) != kStgOk) {
    return rc;
  }
  if (got < kFibSize) {
    return -1;
  }
  if (Le16(fib) != kWordIdent) {
    return kScanWord95InvalidFormat;
  }
  const uint32_t position = Le32(fib + kCommandsAt);
  const uint32_t length = Le32(fib + kCommandsLengthAt);
  const bool contains_macros = length > 2;
  const bool has_table = length >= 2;
  if (has_table && (position > word->Size() || length > word->Size() - position)) {
    return kScanWord95InvalidFormat;
  }
  if (repair && contains_macros &&
      (rc = WriteStreamAt(*word, kCommandsLengthAt, kEmptyCommandsLength, 4)) != kStgOk) {
    return rc;
  }
  if (repair && has_table) {
    uint8_t head[2] = {};
    if (!ReadStreamAt(*word, position, head, sizeof head)) {
      return kScanWord95InvalidFormat;
    }
    if ((head[0] != kEmptyCommands[0] || head[1] != kEmptyCommands[1]) &&
        (rc = WriteStreamAt(*word, position, kEmptyCommands, 2)) != kStgOk) {
      return rc;
    }
  }
  return contains_macros ? kScanContainsMacros : 0;
}
