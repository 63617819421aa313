// The walkers of the reply records whose old layouts change the record's content, not only its
// form: the log record (type 9), whose old vaults know fewer message codes and shorter texts,
// and the file and find-files records (types 12 and 13), whose old layouts cannot carry a long
// name. Each runs its descriptor's field table and adapts the record around that walk.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

#include "keywords/WireFieldKinds.h"
#include "keywords/WireLayoutTable.h"

namespace {

uint32_t GetLe32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
         static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24;
}

void PutLe32(uint8_t* p, uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

size_t TextLength(const uint8_t* p, size_t n) {
  const void* nul = std::memchr(p, 0, n);
  return nul == nullptr ? n : static_cast<size_t>(static_cast<const uint8_t*>(nul) - p);
}

// The source holds |n| bytes from its offset.
bool SourceHolds(const WireWalk& walk, size_t n) {
  return walk.source != nullptr && walk.source_offset <= walk.source_len &&
         walk.source_len - walk.source_offset >= n;
}

bool Contains(std::span<const int32_t> codes, int32_t code) {
  for (int32_t c : codes) {
    if (c == code) {
      return true;
    }
  }
  return false;
}

// The log record (type 9): offsets in its 4108-byte flat record.
constexpr size_t kLogRecordSize = 4108;
constexpr size_t kLogCode = 20;
constexpr size_t kLogText = 24;
constexpr size_t kLogTextSize = 4000;
constexpr size_t kLogOptions = 4079;

// Message codes whose texts old vaults write without their trailing parts.
constexpr int32_t kCodes141[] = {36, 37, 51, 99, 108, 109, 111, 112, 114, 115, 116, 117, 295};
constexpr int32_t kCodes150[] = {36, 37, 108, 109, 111, 112, 114, 115};
constexpr int32_t kCodesWithNote[] = {51, 99, 295};
constexpr int32_t kCodesWithId[] = {98, 296};
// The codes whose texts are cut for old vaults.
constexpr int32_t kCutCodes150[] = {36,  37,  108, 109, 111, 112, 114, 115,
                                    116, 117, 51,  98,  99,  295, 296};
constexpr int32_t kCutCodes350[] = {51, 98, 99, 295, 296};

// Unpacking from a vault older than 4.0: the empty parts that the text of these codes lacks,
// written within the first |limit| bytes of the text field.
struct LogSuffix {
  int32_t version;
  std::span<const int32_t> codes;
  std::string_view suffix;
  size_t limit;
};
constexpr LogSuffix kLogSuffixes[] = {
    {kWireV1_41, kCodes141, "/I=/N=", 129},      {kWireV1_41, kCodesWithId, "/I=", 129},
    {kWireV1_50, kCodes150, "/I=/N=", 129},      {kWireV1_50, kCodesWithNote, "/I=/N=", 4000},
    {kWireV1_50, kCodesWithId, "/I=", 129},      {kWireV3_50, kCodesWithNote, "/I=/N=", 4000},
    {kWireV3_50, kCodesWithId, "/I=", 4000},     {kWireV3_51, kCodesWithNote, "/N=", 4000},
};

// Packing for those vaults: the packed text ends at the marker, for the codes of the record.
// |offset| and |size| place the text on the wire.
struct LogCut {
  int32_t version;
  std::span<const int32_t> codes;
  std::string_view marker;
  size_t offset;
  size_t size;
};
constexpr LogCut kLogCuts[] = {
    {kWireV1_41, kCutCodes150, "/I=", 8, 129},
    {kWireV1_50, kCutCodes150, "/I=", 8, 129},
    {kWireV3_50, kCutCodes350, "/I=", 8, 4000},
    {kWireV3_51, kCodesWithNote, "/N=", 24, 4000},
};

// The codes above 299 are unknown to the vaults before 5.0 but 1.50, which knows two of the
// newer codes by their old numbers.
int32_t CodeForPeer(int32_t version, int32_t code) {
  if (version == kWireV1_50) {
    return code == 294 ? 50 : code == 295 ? 51 : code;
  }
  return code > 299 ? 299 : code;
}

void AppendSuffix(uint8_t* text, std::string_view suffix, size_t limit) {
  const size_t len = TextLength(text, kLogTextSize);
  size_t at = len;
  // A text that would reach the limit gives up its last characters to the suffix.
  if (len + suffix.size() + 1 >= limit) {
    at = len > suffix.size() + 1 ? len - (suffix.size() + 1) : 0;
  }
  std::memcpy(text + at, suffix.data(), suffix.size());
  text[at + suffix.size()] = 0;
}

// The value after each |marker| keeps at most this many characters for old vaults.
constexpr size_t kMarkedValueLimit = 28;

// Writes |text| to |out| with the value that follows each occurrence of |marker| (at the start
// of the text, or after a separator) cut to kMarkedValueLimit characters; a value that runs to
// the end of the text ends it. Returns the length written, never more than the text's.
size_t CutMarkedValues(std::string_view text, std::string_view marker, char separator,
                       char* out) {
  std::array<char, 8> pattern_bytes{};
  pattern_bytes[0] = separator;
  std::memcpy(pattern_bytes.data() + 1, marker.data(), marker.size());
  const std::string_view pattern(pattern_bytes.data(), marker.size() + 1);
  size_t written = 0;
  const auto put = [&](std::string_view piece) {
    std::memcpy(out + written, piece.data(), piece.size());
    written += piece.size();
  };
  size_t found = text.starts_with(marker) ? 0 : text.find(pattern);
  size_t found_len = found == 0 && text.starts_with(marker) ? marker.size() : pattern.size();
  size_t rest = 0;
  while (found != std::string_view::npos) {
    put(text.substr(rest, found - rest));
    put(text.substr(found, found_len));
    const size_t value = found + found_len;
    const size_t end = text.find(separator, value);
    if (end == std::string_view::npos) {
      put(text.substr(value, kMarkedValueLimit));
      return written;
    }
    put(text.substr(value, std::min(end - value, kMarkedValueLimit)));
    rest = end;
    found = text.find(pattern, end);
    found_len = pattern.size();
  }
  put(text.substr(rest));
  return written;
}

// Cuts the marked values of the text field of the flat record |work|, first after "U=", then
// after "Ur="; the separator is 0x1E when bit 0 of the record's option word is set, else "/".
void RewriteLogText(uint8_t* work) {
  char* text = reinterpret_cast<char*>(work + kLogText);
  const char separator = (work[kLogOptions] & 0x1) != 0 ? '\x1E' : '/';
  char first[kLogTextSize];
  char second[kLogTextSize];
  const size_t len = TextLength(work + kLogText, kLogTextSize - 1);
  const size_t first_len = CutMarkedValues({text, len}, "U=", separator, first);
  const size_t second_len = CutMarkedValues({first, first_len}, "Ur=", separator, second);
  std::memset(text, 0, kLogTextSize);
  std::memcpy(text, second, second_len);
}

}  // namespace

int WireUnpackLogRecord(const WireMessageDescriptor& d, WireWalk& walk) {
  const size_t record = walk.destination_offset;
  const bool copies = walk.source != nullptr && walk.destination != nullptr;
  if (int rc = WireTableUnpack(d, walk); rc != kWireOk || !copies) {
    return rc;
  }
  uint8_t* flat = walk.destination + record;
  const auto code = static_cast<int32_t>(GetLe32(flat + kLogCode));
  for (const LogSuffix& s : kLogSuffixes) {
    if (s.version == d.version_index && Contains(s.codes, code)) {
      AppendSuffix(flat + kLogText, s.suffix, s.limit);
      break;
    }
  }
  return kWireOk;
}

int WirePackLogRecord(const WireMessageDescriptor& d, WireWalk& walk) {
  // Without the whole record there is nothing to adapt: the walk itself then stops where the
  // record ends.
  if (!SourceHolds(walk, kLogRecordSize)) {
    return WireTablePack(d, walk);
  }
  uint8_t work[kLogRecordSize];
  std::memcpy(work, walk.source + walk.source_offset, sizeof(work));
  const auto code = static_cast<int32_t>(GetLe32(work + kLogCode));
  PutLe32(work + kLogCode, static_cast<uint32_t>(CodeForPeer(d.version_index, code)));
  RewriteLogText(work);
  WireWalk inner = walk;
  inner.source = work;
  inner.source_len = sizeof(work);
  inner.source_offset = 0;
  const size_t wire_start = walk.destination_offset;
  const int rc = WireTablePack(d, inner);
  walk.source_offset += inner.source_offset;
  walk.destination_offset = inner.destination_offset;
  if (rc != kWireOk || walk.destination == nullptr) {
    return rc;
  }
  for (const LogCut& cut : kLogCuts) {
    if (cut.version == d.version_index && Contains(cut.codes, code)) {
      uint8_t* text = walk.destination + wire_start + cut.offset;
      const std::string_view packed(reinterpret_cast<const char*>(text),
                                    TextLength(text, cut.size));
      if (const size_t at = packed.find(cut.marker); at != std::string_view::npos) {
        text[at] = 0;
      }
      break;
    }
  }
  return kWireOk;
}

// The file record (type 12) and the find-files record (type 13) around it. The 1.41 to 1.60
// layouts carry names of at most 128 characters: a record with a longer file or folder name
// is left out whole (nothing on the wire, the structure offset past the record).
namespace {

constexpr size_t kFileRecordSize = 2379;
constexpr size_t kFindFilesRecordSize = 2616;
constexpr size_t kNameField = 171;
constexpr size_t kFolderName = kFileRecordSize + 29;
constexpr size_t kLongestOldName = 128;

bool NameTooLong(const WireWalk& walk, size_t at) {
  if (!SourceHolds(walk, at + kNameField)) {
    return false;  // the walk fails where the record ends
  }
  return TextLength(walk.source + walk.source_offset + at, kNameField) > kLongestOldName;
}

}  // namespace

int WireUnpackFileRecord(const WireMessageDescriptor& d, WireWalk& walk) {
  return WireTableUnpack(d, walk);
}

int WirePackFileRecord(const WireMessageDescriptor& d, WireWalk& walk) {
  if (NameTooLong(walk, 0)) {
    return WalkSkip(walk, kFileRecordSize, 0);
  }
  return WireTablePack(d, walk);
}

int WireUnpackFindFilesRecord(const WireMessageDescriptor& d, WireWalk& walk) {
  return WireTableUnpack(d, walk);
}

int WirePackFindFilesRecord(const WireMessageDescriptor& d, WireWalk& walk) {
  if (NameTooLong(walk, kFolderName) || NameTooLong(walk, 0)) {
    return WalkSkip(walk, kFindFilesRecordSize, 0);
  }
  return WireTablePack(d, walk);
}
