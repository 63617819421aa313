#include "services/contentcheck/CheckTextEncoding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "services/contentcheck/ContentCheckTestSupport.h"

namespace {

using contentchecktest::Bytes;
using contentchecktest::ReadFile;
using contentchecktest::Samples;

Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

TextCheckResult Check(const Bytes& b, bool last = true) {
  TextCheckOptions options;
  options.last_part = last;
  return CheckTextEncoding(b, options);
}

// Texts that Python wrote through its own codecs.
TEST(CheckTextEncodingTest, NamesTheEncodingOfTextsWrittenInSeveralOfThem) {
  struct Case {
    const char* file;
    TextEncoding encoding;
    const char* description;
  } cases[] = {
      {"utf8.txt", TextEncoding::kUtf8, "UTF-8 Unicode English text"},
      {"utf16le.txt", TextEncoding::kUtf16Little, "Little-endian UTF-16 Unicode English character data"},
      {"utf16be.txt", TextEncoding::kUtf16Big, "Big-endian UTF-16 Unicode English character data"},
      {"latin1.txt", TextEncoding::kIso8859, "ISO-8859 English text"},
      {"cp1252.txt", TextEncoding::kExtendedAscii, "Non-ISO extended-ASCII English text"},
      {"ebcdic.txt", TextEncoding::kEbcdic, "EBCDIC character data, with NEL line terminators"},
      {"ebcdic_intl.txt", TextEncoding::kInternationalEbcdic,
       "International EBCDIC character data, with NEL line terminators"},
      {"long_utf8.txt", TextEncoding::kUtf8,
       "UTF-8 Unicode text, with very long lines, with no line terminators"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const TextCheckResult r = Check(ReadFile(Samples() / c.file));
    EXPECT_TRUE(r.is_text);
    EXPECT_EQ(r.encoding, c.encoding);
    EXPECT_EQ(r.description, c.description);
  }
}

TEST(CheckTextEncodingTest, ReportsTheFirstByteThatIsNoText) {
  struct Case {
    const char* what;
    Bytes bytes;
    bool last;
    bool text;
    int32_t value;
    int64_t position;
  } cases[] = {
      {"end-of-file mark at the end", B("abc\x1A"), true, true, -1, -1},
      {"end-of-file mark not at the end of the file", B("abc\x1A"), false, false, 0x1A, 4},
      {"end-of-file mark in the middle", B("ab\x1A" "cd"), true, false, 0x1A, 3},
      {"zero byte", B(std::string("hello\0world", 11)), true, false, 0, 6},
      {"trailing zero bytes are dropped", B(std::string("hello\0\0\0", 8)), true, true, -1, -1},
      {"delete", B("x\x7F\x01y"), true, false, 0x7F, 2},
      {"extended bytes are text", B("\x80\x9F\xA0\xFF"), true, true, -1, -1},
      // 0x15 is EBCDIC's new line; 0x00 stays a zero byte in EBCDIC too.
      {"control byte read as EBCDIC", B("\xC8\x85\x93\x93\x96\x15"), true, true, 0x15, 6},
      {"zero byte is no EBCDIC either", B(std::string("\xC8\x85\x00\x93", 4)), true, false, 0, 3},
      {"UTF-8 lead byte 0xFE", B("ab\xFE" "cd"), true, true, -1, -1},
      {"UTF-16 with a control character", B(std::string("\xFF\xFE" "a\0\x01\0b\0", 8)), true, false,
       0, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const TextCheckResult r = Check(c.bytes, c.last);
    EXPECT_EQ(r.is_text, c.text);
    EXPECT_EQ(r.first_bad_value, c.value);
    EXPECT_EQ(r.first_bad_position, c.position);
  }
}

TEST(CheckTextEncodingTest, TellsUtf8FromItsLookAlikes) {
  struct Case {
    const char* what;
    Bytes bytes;
    TextEncoding encoding;
  } cases[] = {
      {"two-byte sequence", B("caf\xC3\xA9"), TextEncoding::kUtf8},
      {"four-byte sequence", B("\xF0\x9F\x98\x80!"), TextEncoding::kUtf8},
      {"sequence cut by the end of the piece", B("ab\xE2\x82"), TextEncoding::kUtf8},
      {"continuation byte out of place", B("a\xA9" "b"), TextEncoding::kIso8859},
      {"lead byte without its continuation", B("\xC3(x"), TextEncoding::kIso8859},
      {"control byte inside", B("\xC3\xA9\x01"), TextEncoding::kNone},
      {"UTF-16 without its mark", B(std::string("a\0b\0", 4)), TextEncoding::kNone},
      {"UTF-16 holding 0xFFFE", B(std::string("\xFF\xFE\xFE\xFF", 4)), TextEncoding::kIso8859},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Check(c.bytes).encoding, c.encoding);
  }
}

TEST(CheckTextEncodingTest, ContinuesAUtf16TextWithoutItsMark) {
  const Bytes piece = B(std::string("a\0b\0\n\0", 6));
  TextCheckOptions options;
  EXPECT_FALSE(CheckTextEncoding(piece, options).is_text);
  options.keep_trailing_zeros = true;
  options.utf16_continuation = TextEncoding::kUtf16Little;
  const TextCheckResult r = CheckTextEncoding(piece, options);
  EXPECT_TRUE(r.is_text);
  EXPECT_EQ(r.encoding, TextEncoding::kUtf16Little);
}

TEST(CheckTextEncodingTest, DescribesTheKindOfText) {
  struct Case {
    std::string text;
    const char* description;
  } cases[] = {
      {"#include <stdio.h>\nint main() {}\n", "ASCII C program text"},
      {"template <class T> class X;\n", "ASCII C++ program text"},
      {"import java.util.List;\n", "ASCII Java program text"},
      {"CFLAGS = -O2\nall: prog\n", "ASCII make commands text"},
      {"Received: from a\nTo: b\n", "ASCII mail text"},
      {"<p><a href= x>\n", "ASCII HTML document text"},
      {".TH TITLE 1\n", "ASCII troff or preprocessor input text"},
      {".\\\" a comment\n", "ASCII troff or preprocessor input text"},
      {"C     FORTRAN COMMENT\n", "ASCII fortran program text"},
      {"dnl m4\n", "ASCII M4 macro language pre-processor text"},
      {"words only\r\nand more\r\n", "ASCII text, with CRLF line terminators"},
      {"one\rtwo\r", "ASCII text, with CR line terminators"},
      {"one\r\ntwo\n", "ASCII text, with CRLF, LF line terminators"},
      {"no end", "ASCII text, with no line terminators"},
      {std::string(301, 'x') + "\n", "ASCII text, with very long lines"},
      {std::string(300, 'x') + "\n", "ASCII text"},
      {"red \x1B[31mtext\x1B[0m\n", "ASCII text, with escape sequences"},
      {"b\bbold\n", "ASCII text, with overstriking"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Check(B(c.text)).description, c.description);
  }
}

}  // namespace
