// Fuzzes the type check's parts over bytes in memory: the magic table, the text check (as the
// first bytes of a file and as a piece of a text-only scan), the description patterns of every
// built-in rule, the embedded-executable search, and the text-only and link scanners.
//
// Input: a byte (bit 0 the last part of the file, bit 1 trailing zeros count, bit 2 a UTF-16
// continuation, bit 3 big-endian), then the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzInput.h"
#include "services/contentcheck/CheckTextEncoding.h"
#include "services/contentcheck/DetectEmbeddedExecutable.h"
#include "services/contentcheck/FileTypeRules.h"
#include "services/contentcheck/MagicTable.h"
#include "services/contentcheck/TextFileScanners.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzinput::Input in(data, size);
  const uint8_t mode = in.Byte();
  const std::span<const uint8_t> bytes = in.Rest();
  std::string type = "~";
  (void)MatchMagicTable(bytes, &type);
  TextCheckOptions options;
  options.last_part = (mode & 0x01) != 0;
  options.keep_trailing_zeros = (mode & 0x02) != 0;
  if ((mode & 0x04) != 0) {
    options.utf16_continuation =
        (mode & 0x08) != 0 ? TextEncoding::kUtf16Big : TextEncoding::kUtf16Little;
  }
  const TextCheckResult text = CheckTextEncoding(bytes, options);
  if (text.first_bad_position > static_cast<int64_t>(bytes.size())) {
    __builtin_trap();  // a position inside the bytes
  }
  type += text.description;
  for (const FileTypeRule& rule : BuiltInFileTypeRules()) {
    (void)MatchTypeDescription(type, rule.description);
  }
  // The bytes as a pattern too.
  (void)MatchTypeDescription(type, std::string_view(reinterpret_cast<const char*>(bytes.data()),
                                                    bytes.size()));
  (void)DetectEmbeddedExecutable(bytes, nullptr, bytes.size(), bytes.size());
  // The scanners read the data, never a file (an empty input is still data).
  const void* in_memory = bytes.empty() ? static_cast<const void*>("") : bytes.data();
  int32_t value = -1;
  int64_t position = -1;
  (void)CheckTextOnlyFile("fuzz.txt", type.c_str(), 0, in_memory,
                          static_cast<int64_t>(bytes.size()), "", &value, &position, -1, -1);
  if (position > static_cast<int64_t>(bytes.size())) {
    __builtin_trap();
  }
  (void)CheckLinkFile("fuzz.tsl", type.c_str(), 0, in_memory, static_cast<int64_t>(bytes.size()),
                      "", &value, &position, -1, -1);
  return 0;
}
