#include "services/contentcheck/Word95Document.h"

#include <memory>

#include "services/contentcheck/ScanResults.h"
#include "services/contentcheck/WordFileInformation.h"

namespace {

using wordfile::CommandTableFits;
using wordfile::kEmptyCommands;
using wordfile::kEmptyCommandsLength;
using wordfile::Le32;
using wordfile::ReadFileInformation;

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

}  // namespace

Word95Document::Word95Document() : ScanVBSupportedDocument(kWord95Classes) {}

int32_t Word95Document::Scan(CompoundStorage& storage, bool repair) {
  std::shared_ptr<CompoundStream> word;
  uint8_t fib[kFibSize];
  int32_t rc = ReadFileInformation(storage, kWordIdent, kScanWord95InvalidFormat, fib, kFibSize,
                                   &word);
  if (rc != kStgOk) {
    return rc;
  }
  const uint32_t position = Le32(fib + kCommandsAt);
  const uint32_t length = Le32(fib + kCommandsLengthAt);
  const bool contains_macros = length > 2;
  const bool has_table = length >= 2;
  if (has_table && !CommandTableFits(*word, position, length)) {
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
