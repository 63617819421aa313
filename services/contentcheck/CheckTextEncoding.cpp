#include "services/contentcheck/CheckTextEncoding.h"

#include <array>
#include <string_view>
#include <vector>

namespace {

// The class of each byte value.
enum ByteClass : uint8_t {
  kNever,     // control bytes that no text holds
  kText,      // printable ASCII and the usual controls
  kIso,       // 0xA0-0xFF
  kExtended,  // 0x80-0x84 and 0x86-0x9F
};

constexpr std::array<uint8_t, 256> MakeClasses() {
  std::array<uint8_t, 256> classes{};
  for (int b = 0; b < 256; ++b) {
    uint8_t c = kNever;
    if ((b >= 0x07 && b <= 0x0A) || b == 0x0C || b == 0x0D || b == 0x1B ||
        (b >= 0x20 && b <= 0x7E) || b == 0x85) {
      c = kText;
    } else if (b >= 0xA0) {
      c = kIso;
    } else if (b >= 0x80) {
      c = kExtended;
    }
    classes[b] = c;
  }
  return classes;
}
constexpr std::array<uint8_t, 256> kClasses = MakeClasses();
static_assert(kClasses[0x1A] == kNever && kClasses[0x7F] == kNever && kClasses[0x85] == kText,
              "0x1A and 0x7F are never text, 0x85 is");

// EBCDIC to ASCII, one row per high digit.
constexpr uint8_t kEbcdicToAscii[256] = {
    0x00, 0x01, 0x02, 0x03, 0x9C, 0x09, 0x86, 0x7F, 0x97, 0x8D, 0x8E, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F,
    0x10, 0x11, 0x12, 0x13, 0x9D, 0x85, 0x08, 0x87, 0x18, 0x19, 0x92, 0x8F, 0x1C, 0x1D, 0x1E, 0x1F,
    0x80, 0x81, 0x82, 0x83, 0x84, 0x0A, 0x17, 0x1B, 0x88, 0x89, 0x8A, 0x8B, 0x8C, 0x05, 0x06, 0x07,
    0x90, 0x91, 0x16, 0x93, 0x94, 0x95, 0x96, 0x04, 0x98, 0x99, 0x9A, 0x9B, 0x14, 0x15, 0x9E, 0x1A,
    0x20, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xD5, 0x2E, 0x3C, 0x28, 0x2B, 0x7C,
    0x26, 0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0x21, 0x24, 0x2A, 0x29, 0x3B, 0x7E,
    0x2D, 0x2F, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6, 0xB7, 0xB8, 0xB9, 0xCB, 0x2C, 0x25, 0x5F, 0x3E, 0x3F,
    0xBA, 0xBB, 0xBC, 0xBD, 0xBE, 0xBF, 0xC0, 0xC1, 0xC2, 0x60, 0x3A, 0x23, 0x40, 0x27, 0x3D, 0x22,
    0xC3, 0x61, 0x62, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9,
    0xCA, 0x6A, 0x6B, 0x6C, 0x6D, 0x6E, 0x6F, 0x70, 0x71, 0x72, 0x5E, 0xCC, 0xCD, 0xCE, 0xCF, 0xD0,
    0xD1, 0xE5, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0xD2, 0xD3, 0xD4, 0x5B, 0xD6, 0xD7,
    0xD8, 0xD9, 0xDA, 0xDB, 0xDC, 0xDD, 0xDE, 0xDF, 0xE0, 0xE1, 0xE2, 0xE3, 0xE4, 0x5D, 0xE6, 0xE7,
    0x7B, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0xE8, 0xE9, 0xEA, 0xEB, 0xEC, 0xED,
    0x7D, 0x4A, 0x4B, 0x4C, 0x4D, 0x4E, 0x4F, 0x50, 0x51, 0x52, 0xEE, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3,
    0x5C, 0x9F, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9,
    0x30, 0x31, 0x32, 0x33, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF,
};

// The words that name a kind of text, in the order they are searched.
struct KindWord {
  std::string_view word;
  std::string_view kind;
};
constexpr KindWord kKindWords[] = {
    {"dnl", "M4 macro language pre-processor"},
    {"import", "Java program"},
    {"\"libhdr\"", "BCPL program"},
    {"\"LIBHDR\"", "BCPL program"},
    {"//", "C++ program"},
    {"template", "C++ program"},
    {"virtual", "C++ program"},
    {"class", "C++ program"},
    {"public:", "C++ program"},
    {"private:", "C++ program"},
    {"/*", "C program"},
    {"#include", "C program"},
    {"char", "C program"},
    {"The", "English"},
    {"the", "English"},
    {"double", "C program"},
    {"extern", "C program"},
    {"float", "C program"},
    {"struct", "C program"},
    {"union", "C program"},
    {"CFLAGS", "make commands"},
    {"LDFLAGS", "make commands"},
    {"all:", "make commands"},
    {".PRECIOUS", "make commands"},
    {".ascii", "assembler program"},
    {".asciiz", "assembler program"},
    {".byte", "assembler program"},
    {".even", "assembler program"},
    {".globl", "assembler program"},
    {".text", "assembler program"},
    {"clr", "assembler program"},
    {"(input,", "Pascal program"},
    {"dcl", "PL/1 program"},
    {"Received:", "mail"},
    {">From", "mail"},
    {"Return-Path:", "mail"},
    {"Cc:", "mail"},
    {"Newsgroups:", "news"},
    {"Path:", "news"},
    {"Organization:", "news"},
    {"href=", "HTML document"},
    {"HREF=", "HTML document"},
    {"<body", "HTML document"},
    {"<BODY", "HTML document"},
};
static_assert(sizeof kKindWords / sizeof kKindWords[0] == 44, "the word table has 44 words");

constexpr size_t kLongLine = 300;

using CodePoints = std::vector<uint32_t>;

bool AllOf(std::span<const uint8_t> b, bool iso, bool extended) {
  for (uint8_t c : b) {
    const uint8_t k = kClasses[c];
    if (!(k == kText || (iso && k == kIso) || (extended && k == kExtended))) {
      return false;
    }
  }
  return true;
}

bool DecodeUtf8(std::span<const uint8_t> b, CodePoints* out) {
  out->clear();
  for (size_t i = 0; i < b.size(); ++i) {
    const uint8_t lead = b[i];
    if (lead < 0x80) {
      if (kClasses[lead] != kText) {
        return false;
      }
      out->push_back(lead);
      continue;
    }
    int following = 0;
    uint32_t c = 0;
    if ((lead & 0xC0) == 0x80 || lead >= 0xFE) {
      return false;  // a continuation byte out of place, or no lead byte at all
    } else if (lead < 0xE0) {
      following = 1;
      c = lead & 0x1F;
    } else if (lead < 0xF0) {
      following = 2;
      c = lead & 0x0F;
    } else if (lead < 0xF8) {
      following = 3;
      c = lead & 0x07;
    } else if (lead < 0xFC) {
      following = 4;
      c = lead & 0x03;
    } else {
      following = 5;
      c = lead & 0x01;
    }
    for (int n = 0; n < following; ++n) {
      if (++i >= b.size()) {
        return true;  // a sequence cut by the end of the piece
      }
      if ((b[i] & 0xC0) != 0x80) {
        return false;
      }
      c = (c << 6) | (b[i] & 0x3F);
    }
    out->push_back(c);
  }
  return true;
}

bool DecodeUtf16(std::span<const uint8_t> b, bool big, size_t start, CodePoints* out) {
  out->clear();
  for (size_t i = start; i + 1 < b.size(); i += 2) {
    const uint32_t unit = big ? (uint32_t{b[i]} << 8) | b[i + 1] : (uint32_t{b[i + 1]} << 8) | b[i];
    if (unit == 0xFFFE || (unit < 0x80 && kClasses[unit] != kText)) {
      return false;
    }
    out->push_back(unit);
  }
  return true;
}

bool IsSpace(uint32_t c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool IsBlank(uint32_t c) { return c == ' ' || c == '\t'; }
bool IsAlnum(uint32_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

std::string_view KindOf(const CodePoints& t) {
  if (!t.empty() && t[0] == '.') {
    size_t i = 1;
    while (i < t.size() && IsBlank(t[i])) {
      ++i;
    }
    if ((i + 1 < t.size() && t[i] == '\\' && t[i + 1] == '"') ||
        (i + 2 < t.size() && IsAlnum(t[i]) && IsAlnum(t[i + 1]) && IsBlank(t[i + 2]))) {
      return "troff or preprocessor input";
    }
  }
  if (t.size() >= 2 && (t[0] == 'c' || t[0] == 'C') &&
      (t[1] == '\t' || t[1] == '\n' || t[1] == '\f' || t[1] == '\r' || t[1] == ' ' ||
       t[1] == 0x85)) {
    return "fortran program";
  }
  std::string word;
  for (size_t i = 0; i <= t.size(); ++i) {
    if (i < t.size() && !IsSpace(t[i])) {
      // Only ASCII words can equal a word of the table; others are kept as a mark.
      word += t[i] < 0x80 ? static_cast<char>(t[i]) : '\x01';
      continue;
    }
    if (!word.empty()) {
      for (const KindWord& k : kKindWords) {
        if (k.word == word) {
          return k.kind;
        }
      }
      word.clear();
    }
  }
  return {};
}

std::string Notes(const CodePoints& t) {
  bool long_lines = false;
  bool escapes = false;
  bool overstriking = false;
  size_t crlf = 0, cr = 0, lf = 0, nel = 0;
  size_t line = 0;
  for (size_t i = 0; i < t.size(); ++i) {
    const uint32_t c = t[i];
    if (c == '\r' || c == '\n' || c == 0x85) {
      if (c == '\r' && i + 1 < t.size() && t[i + 1] == '\n') {
        ++crlf;
        ++i;
      } else if (c == '\r') {
        ++cr;
      } else if (c == '\n') {
        ++lf;
      } else {
        ++nel;
      }
      line = 0;
      continue;
    }
    if (++line > kLongLine) {
      long_lines = true;
    }
    escapes = escapes || c == 0x1B;
    overstriking = overstriking || c == 0x08;
  }
  std::string notes;
  if (long_lines) {
    notes += ", with very long lines";
  }
  if (crlf + cr + lf + nel == 0) {
    notes += ", with no line terminators";
  } else if (crlf + cr + nel > 0) {
    std::string kinds;
    const std::pair<size_t, const char*> seen[] = {{crlf, "CRLF"}, {cr, "CR"}, {lf, "LF"},
                                                   {nel, "NEL"}};
    for (const auto& [count, name] : seen) {
      if (count > 0) {
        kinds += kinds.empty() ? "" : ", ";
        kinds += name;
      }
    }
    notes += ", with " + kinds + " line terminators";
  }
  if (escapes) {
    notes += ", with escape sequences";
  }
  if (overstriking) {
    notes += ", with overstriking";
  }
  return notes;
}

const char* EncodingName(TextEncoding e) {
  switch (e) {
    case TextEncoding::kAscii:
      return "ASCII";
    case TextEncoding::kUtf8:
      return "UTF-8 Unicode";
    case TextEncoding::kUtf16Little:
      return "Little-endian UTF-16 Unicode";
    case TextEncoding::kUtf16Big:
      return "Big-endian UTF-16 Unicode";
    case TextEncoding::kIso8859:
      return "ISO-8859";
    case TextEncoding::kExtendedAscii:
      return "Non-ISO extended-ASCII";
    case TextEncoding::kEbcdic:
      return "EBCDIC";
    case TextEncoding::kInternationalEbcdic:
      return "International EBCDIC";
    case TextEncoding::kNone:
      break;
  }
  return "";
}

bool IsCharacterData(TextEncoding e) {
  return e == TextEncoding::kUtf16Little || e == TextEncoding::kUtf16Big ||
         e == TextEncoding::kEbcdic || e == TextEncoding::kInternationalEbcdic;
}

}  // namespace

TextCheckResult CheckTextEncoding(std::span<const uint8_t> bytes, const TextCheckOptions& options) {
  size_t len = bytes.size();
  if (!options.keep_trailing_zeros) {
    while (len > 0 && bytes[len - 1] == 0) {
      --len;
    }
  }
  std::vector<uint8_t> b(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(len));
  if (options.last_part && !b.empty() && b.back() == 0x1A) {
    b.back() = 'a';
  }

  TextCheckResult r;
  CodePoints text;
  const auto as_code_points = [&text](std::span<const uint8_t> from) {
    text.assign(from.begin(), from.end());
  };
  const bool bom_little = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  const bool bom_big = b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  if (AllOf(b, false, false)) {
    r.encoding = TextEncoding::kAscii;
    as_code_points(b);
  } else if (DecodeUtf8(b, &text)) {
    r.encoding = TextEncoding::kUtf8;
  } else if ((bom_little || bom_big) && DecodeUtf16(b, bom_big, 2, &text)) {
    r.encoding = bom_big ? TextEncoding::kUtf16Big : TextEncoding::kUtf16Little;
  } else if (options.utf16_continuation != TextEncoding::kNone &&
             DecodeUtf16(b, options.utf16_continuation == TextEncoding::kUtf16Big, 0, &text)) {
    r.encoding = options.utf16_continuation;
  } else if (AllOf(b, true, false)) {
    r.encoding = TextEncoding::kIso8859;
    as_code_points(b);
  } else if (AllOf(b, true, true)) {
    r.encoding = TextEncoding::kExtendedAscii;
    as_code_points(b);
  } else {
    for (size_t i = 0; i < b.size(); ++i) {
      if (kClasses[b[i]] == kNever) {
        r.first_bad_value = b[i];
        r.first_bad_position = static_cast<int64_t>(i) + 1;
        break;
      }
    }
    std::vector<uint8_t> ascii(b.size());
    for (size_t i = 0; i < b.size(); ++i) {
      ascii[i] = kEbcdicToAscii[b[i]];
    }
    if (AllOf(ascii, false, false)) {
      r.encoding = TextEncoding::kEbcdic;
    } else if (AllOf(ascii, true, false)) {
      r.encoding = TextEncoding::kInternationalEbcdic;
    } else {
      return r;
    }
    as_code_points(ascii);
  }
  r.is_text = true;
  r.description = EncodingName(r.encoding);
  const std::string_view kind = KindOf(text);
  if (!kind.empty()) {
    r.description += ' ';
    r.description += kind;
  }
  r.description += IsCharacterData(r.encoding) ? " character data" : " text";
  r.description += Notes(text);
  return r;
}
