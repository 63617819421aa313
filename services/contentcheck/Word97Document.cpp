#include "services/contentcheck/Word97Document.h"

#include <memory>

#include "services/contentcheck/ScanResults.h"

namespace {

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

// An empty command table, and the length that says so.
constexpr uint8_t kEmptyCommands[2] = {0xFF, 0x40};
constexpr uint8_t kEmptyCommandsLength[4] = {0x02, 0x00, 0x00, 0x00};

uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t Le32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

Word97Document::Word97Document() : ScanVBSupportedDocument(kWord97Classes) {}

int32_t Word97Document::Scan(CompoundStorage& storage, bool repair) {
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
    return kScanWord97InvalidFormat;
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
  if (has_table && (position > table->Size() || length > table->Size() - position)) {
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
