#include "services/contentcheck/Word97Document.h"

#include <memory>

#include "services/contentcheck/ScanResults.h"
#include "services/contentcheck/WordFileInformation.h"

namespace {

using wordfile::CommandTableFits;
using wordfile::kEmptyCommands;
using wordfile::kEmptyCommandsLength;
using wordfile::Le16;
using wordfile::Le32;
using wordfile::ReadFileInformation;

constexpr CompoundClsid kWord97Classes[] = {
    CompoundClsid::FromText("{00020906-0000-0000-C000-000000000046}"),
    CompoundClsid::FromText("{00020907-0000-0000-C000-000000000046}"),
};

// The file information block: its identifier (16-bit at 0), the flags (16-bit at 0x0A; bit 9
// names the table stream) and the command table's position and length in the table stream
// (32-bit each at 0x15A and 0x15E).
constexpr uint32_t kFibSize = 354;
constexpr uint16_t kWordIdent = 0xA5EC;
constexpr size_t kFlagsAt = 0x0A;
constexpr uint16_t kWhichTableStream = 0x0200;
constexpr size_t kCommandsAt = 0x15A;
constexpr size_t kCommandsLengthAt = 0x15E;
static_assert(kCommandsLengthAt + 4 == kFibSize, "the block ends with the command table length");

}  // namespace

Word97Document::Word97Document() : ScanVBSupportedDocument(kWord97Classes) {}

int32_t Word97Document::Scan(CompoundStorage& storage, bool repair) {
  std::shared_ptr<CompoundStream> word;
  uint8_t fib[kFibSize];
  int32_t rc = ReadFileInformation(storage, kWordIdent, kScanWord97InvalidFormat, fib, kFibSize,
                                   &word);
  if (rc != kStgOk) {
    return rc;
  }
  std::shared_ptr<CompoundStream> table;
  const bool one_table = (Le16(fib + kFlagsAt) & kWhichTableStream) != 0;
  if ((rc = storage.OpenStream(one_table ? u"1Table" : u"0Table", &table)) != kStgOk) {
    return rc;
  }
  const uint32_t position = Le32(fib + kCommandsAt);
  const uint32_t length = Le32(fib + kCommandsLengthAt);
  const bool customised = length > 2;
  // A table shorter than its 2-byte head is no table; one that does not lie inside the table
  // stream makes the document malformed.
  const bool has_table = length >= 2;
  if (has_table && !CommandTableFits(*table, position, length)) {
    return kScanWord97InvalidFormat;
  }
  uint8_t head[2] = {};
  if (has_table && !ReadStreamAt(*table, position, head, sizeof head)) {
    return kScanWord97InvalidFormat;
  }
  if (repair && customised &&
      (rc = WriteStreamAt(*word, kCommandsLengthAt, kEmptyCommandsLength, 4)) != kStgOk) {
    return rc;
  }
  if (repair && has_table && (head[0] != kEmptyCommands[0] || head[1] != kEmptyCommands[1]) &&
      (rc = WriteStreamAt(*table, position, kEmptyCommands, 2)) != kStgOk) {
    return rc;
  }
  bool contains_macros = false;
  if (repair) {
    rc = storage.DestroyElement(u"Macros");
  } else {
    std::shared_ptr<CompoundStorage> macros;
    rc = storage.OpenStorage(u"Macros", &macros);
  }
  if (rc == kStgDocfileCorrupt) {
    return rc;
  }
  contains_macros = rc == kStgOk;
  if (!contains_macros && customised) {
    return kScanInvalidMacroFormat;
  }
  return contains_macros ? kScanContainsMacros : 0;
}
