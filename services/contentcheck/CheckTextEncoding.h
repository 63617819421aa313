// CheckTextEncoding: whether a piece of a file is text, in which encoding, and what kind of
// text it seems to be. The type check runs it on the first bytes of a file that no magic number
// identifies; the text-only scanner runs it on every 2,000-byte piece of a file.
//
//   TextCheckOptions options;
//   options.last_part = true;
//   TextCheckResult r = CheckTextEncoding(bytes, options);
//   // r.is_text, r.description == "ASCII C program text, with CRLF line terminators"
#ifndef SERVICES_CONTENTCHECK_CHECKTEXTENCODING_H_
#define SERVICES_CONTENTCHECK_CHECKTEXTENCODING_H_

#include <cstdint>
#include <span>
#include <string>

enum class TextEncoding : uint8_t {
  kNone,
  kAscii,
  kUtf8,
  kUtf16Little,
  kUtf16Big,
  kIso8859,
  kExtendedAscii,
  kEbcdic,
  kInternationalEbcdic,
};

struct TextCheckOptions {
  // The piece ends the file: a last byte 0x1A (the old end-of-file mark) reads as text.
  bool last_part = false;
  // Trailing zero bytes are part of the piece (the text-only scan) rather than dropped.
  bool keep_trailing_zeros = false;
  // A later piece of a UTF-16 text: tried as UTF-16 of this byte order without a byte-order mark.
  TextEncoding utf16_continuation = TextEncoding::kNone;
};

struct TextCheckResult {
  bool is_text = false;
  TextEncoding encoding = TextEncoding::kNone;
  // "ASCII English text", "Little-endian UTF-16 Unicode character data, with CR line
  // terminators"...; empty when not text.
  std::string description;
  // The first byte that is no text in any 8-bit reading, and its position counted from 1; -1
  // when every byte is text.
  int32_t first_bad_value = -1;
  int64_t first_bad_position = -1;
};

TextCheckResult CheckTextEncoding(std::span<const uint8_t> bytes, const TextCheckOptions& options);

#endif  // SERVICES_CONTENTCHECK_CHECKTEXTENCODING_H_
