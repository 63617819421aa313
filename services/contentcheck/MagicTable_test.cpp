#include "services/contentcheck/MagicTable.h"

#include <gtest/gtest.h>
#include <magic.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "services/contentcheck/ContentCheckTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The bytes of a literal, zero bytes included.
template <size_t N>
Bytes B(const char (&s)[N]) {
  return Bytes(s, s + N - 1);
}
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

std::string TypeOf(const Bytes& data) {
  std::string type = "~";
  return MatchMagicTable(data, &type) ? type : "(none)";
}

TEST(MagicTableTest, NamesEachKindWithItsRefinements) {
  struct Case {
    Bytes data;
    const char* type;
  } cases[] = {
      {B(std::string("\x00\x00\x01\xB3", 4)), "~MPEG video stream data"},
      {B(std::string("\x00\x00\x01\xBA", 4)), "~MPEG system stream data"},
      {B("\xFF\xFB\x90\x00"), "~MP3"},
      {B("\xFF\xFD\x90\x00"), "~MP2"},
      {B("\xFF\xF3\x90\x00"), "~MP3"},
      {B("\xFF\xF0\x90\x00"), "~MP"},
      {B("....moov"), "~Apple QuickTime movie file (moov)"},
      {B(".snd...."), "~Sun/NeXT audio data:"},
      {B("FORM\0\0\0\0AIFX"), "~IFF data"},
      {B(std::string("FORM\0\0\0\0AIFF", 12)), "~IFF data, AIFF audio"},
      {B(std::string("FORM\0\0\0\0AIFC", 12)), "~IFF data, AIFF-C compressed audio"},
      {B(std::string("\x00\x01\x01\x00\x00", 5)), "~Targa image data - Map"},
      {B(std::string("\x00\x00\x0A\x00\x00", 5)), "~Targa image data - RGB"},
      {B(std::string("\x00\x00\x03\x00\x00", 5)), "~Targa image data - Mono"},
      {B(std::string("MM\x00*\x00\x00\x00\x08", 8)), "~TIFF image data, big-endian"},
      {B(std::string("II*\x00\x08\x00\x00\x00", 8)), "~TIFF image data, little-endian"},
      {B("\x89PNG\r\n\x1A\n"), "~PNG image data,"},
      {B("\x89PNG\r\n\x1A\x0B"), "~PNG image data, CORRUPTED,"},
      {B("\x89PNG"), "~PNG image data,"},
      {B("xPNG\r\n\x1A\n"), "~PNG image data, CORRUPTED"},
      {B("GIF89a"), "~GIF image data"},
      {B(std::string("BM\0\0\0\0\0\0\0\0\0\0\0\0\x28\x00", 16)), "~PC bitmap data, Windows 3.x format"},
      {B(std::string("BM\0\0\0\0\0\0\0\0\0\0\0\0\x0C\x00", 16)), "~PC bitmap data"},
      {B(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF", 10)), "~JPEG image data, JFIF standard"},
      {B("\xFF\xD8\xFF\xE1"), "~JPEG image data"},
      {B("\xFFWPC"), "~WordPerfect document"},
      {B("%PDF-1.4"), "~PDF document"},
      {B("\xC5\xD0\xD3\xC6"), "~DOS EPS Binary File"},
      {B("RIFF\x10\0\0\0WAVEfmt "), "~RIFF (little-endian) data, WAVE audio"},
      {B("RIFF\x10\0\0\0AVI LIST"), "~RIFF (little-endian) data, AVI"},
      {B("RIFX\x10\0\0\0RMID"), "~RIFF (big-endian) data, MIDI"},
      {B("{\\rtf1\\ansi"), "~Rich Text Format data,"},
      {B("<!DOCTYPE   HTML PUBLIC"), "~HTML document text"},
      {B("<!doctype\thtml>"), "~HTML document text"},
      {B("<HTML><body>"), "~HTML document text"},
      {B("<Title>x</Title>"), "~HTML document text"},
      {B(std::string("ID3\x03\x00\x00", 6)), "~MP3V2.3,"},
      {B(std::string("ID3\x04\x00\x11", 6)), "~MP3V2.4"},
      {B(std::string("ID3\x04\x00\x80", 6)), "~MP3V2.4,"},
      {B(std::string("ID3\x02\x00\x00", 6)), "~MP3V2"},
      // No row: text, a near miss of a string, strings cut by the end of the data.
      {B("Hello, world\n"), "(none)"},
      {B("GIF7"), "(none)"},
      {B("<!doctypehtml"), "(none)"},
      {B("....moo"), "(none)"},
      {B("\xC5\xD0\xD3"), "(none)"},
      {{}, "(none)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(TypeOf(c.data), c.type);
  }
}

TEST(MagicTableTest, LeavesOutAPieceThatWouldMakeTheTypeTextTooLong) {
  std::string type(kMaxTypeTextLength - 10, 'x');
  const Bytes aiff = B(std::string("FORM\0\0\0\0AIFF", 12));
  ASSERT_TRUE(MatchMagicTable(aiff, &type));
  EXPECT_EQ(type, std::string(kMaxTypeTextLength - 10, 'x') + "IFF data")
      << "\", AIFF audio\" does not fit";
}

// The same table in the source form of libmagic's magic files, so that libmagic's own matcher
// can run it.
std::string AsMagicSource() {
  std::string out;
  char line[512];
  for (const MagicEntry& row : kMagicTable) {
    std::string type;
    std::string test;
    switch (row.type) {
      case MagicType::kByte:
        type = "byte";
        break;
      case MagicType::kBeShort:
        type = "beshort";
        break;
      case MagicType::kLeShort:
        type = "leshort";
        break;
      case MagicType::kBeLong:
        type = "belong";
        break;
      case MagicType::kString:
        type = "string";
        break;
    }
    if (row.type == MagicType::kString) {
      std::string flags;
      flags += (row.string_flags & kMagicCompactBlank) != 0 ? "W" : "";
      flags += (row.string_flags & kMagicCaseFold) != 0 ? "c" : "";
      if (!flags.empty()) {
        type += "/" + flags;
      }
      test = "=";  // "<head" would otherwise read as "less than"
      for (char ch : row.string) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == ' ' || c == '\\') {
          test += '\\';
          test += static_cast<char>(c);
        } else if (c > ' ' && c < 0x7F) {
          test += static_cast<char>(c);
        } else {
          std::snprintf(line, sizeof line, "\\x%02x", c);
          test += line;
        }
      }
    } else {
      const uint32_t all = row.type == MagicType::kByte ? 0xFF
                           : row.type == MagicType::kBeLong ? 0xFFFFFFFF
                                                             : 0xFFFF;
      if ((row.mask & all) != all) {
        std::snprintf(line, sizeof line, "&0x%X", row.mask);
        type += line;
      }
      std::snprintf(line, sizeof line, "%c0x%X", row.relation, row.value);
      test = line;
    }
    const std::string description =
        (row.no_space && !row.description.empty() ? "\\b" : "") + std::string(row.description);
    out += std::string(static_cast<size_t>(row.level), '>') + std::to_string(row.offset) + "\t" +
           type + "\t" + test + "\t" + description + "\n";
  }
  return out;
}

struct MagicCookie {
  void operator()(magic_t m) const { magic_close(m); }
};

// Our matcher and libmagic's, both over the table, name every sample, and every sample with one
// of its first bytes changed, alike.
TEST(MagicTableTest, AgreesWithLibmagicRunningTheSameTable) {
  const std::filesystem::path file = std::filesystem::path(NB_TEST_BINARY_DIR) /
                                     ("magic-" + std::to_string(::getpid()) + ".src");
  std::ofstream(file) << AsMagicSource();
  // Only the table: none of libmagic's built-in tests (text, encodings, archives...).
  const int flags = MAGIC_NO_CHECK_COMPRESS | MAGIC_NO_CHECK_TAR | MAGIC_NO_CHECK_APPTYPE |
                    MAGIC_NO_CHECK_ELF | MAGIC_NO_CHECK_TEXT | MAGIC_NO_CHECK_CDF |
                    MAGIC_NO_CHECK_TOKENS | MAGIC_NO_CHECK_ENCODING | MAGIC_NO_CHECK_JSON |
                    MAGIC_NO_CHECK_CSV;
  std::unique_ptr<std::remove_pointer_t<magic_t>, MagicCookie> cookie(magic_open(flags));
  ASSERT_NE(cookie, nullptr);
  ASSERT_EQ(magic_load(cookie.get(), file.c_str()), 0) << magic_error(cookie.get());
  std::filesystem::remove(file);

  const std::vector<Bytes> samples = {
      B(std::string("\x00\x00\x01\xB3\x12\x34", 6)), B("\xFF\xFB\x90\x00\x11"),
      B("\xFF\xF5\x90\x00\x11"), B("ab..moov...."), B(".snd\0\0\0\x18"),
      B(std::string("FORM\0\0\0\0AIFC....", 16)), B(std::string("\x00\x01\x01\x00\x00\x00", 6)),
      B(std::string("\x00\x00\x02\x00\x00\x00\x00", 7)), B(std::string("MM\x00*\x00\x00\x00\x08", 8)),
      B(std::string("II*\x00\x08\x00\x00\x00", 8)), B("\x89PNG\r\n\x1A\n\0\0\0\rIHDR"),
      B("xPNG\r\n\x1A\n...."), B("GIF89a\x01\x00\x01\x00"),
      B(std::string("BM\0\0\0\0\0\0\0\0\0\0\0\0\x28\x00\0\0", 18)),
      B(std::string("\xFF\xD8\xFF\xE0\x00\x10JFIF\x00", 11)), B("\xFFWPC\x10\0\0\0"),
      B("%PDF-1.7\n%...."), B("\xC5\xD0\xD3\xC6\x1E\0\0\0"), B("RIFF\x10\0\0\0WAVEfmt "),
      B("RIFX\x10\0\0\0AVI LIST"), B("{\\rtf1\\ansi\\deff0"), B("<!DOCTYPE  html>\n<x>"),
      B("<HEAD><title>t</title>"), B("<TiTlE>x</TiTlE>"), B("<html lang=en>"),
      B(std::string("ID3\x03\x00\x00\x00\x00", 8)), B(std::string("ID3\x04\x00\x0F\x00\x00", 8)),
      B("plain words of text\n"),
  };
  std::vector<Bytes> inputs = samples;
  for (const Bytes& s : samples) {
    for (size_t i = 0; i < s.size() && i < 16; ++i) {
      for (uint8_t flip : {0x01, 0x08, 0x20, 0x80}) {
        Bytes changed = s;
        changed[i] ^= flip;
        inputs.push_back(changed);
      }
    }
  }
  for (const Bytes& input : inputs) {
    // libmagic reads the buffer it is given; ours as well.
    const char* theirs = magic_buffer(cookie.get(), input.data(), input.size());
    ASSERT_NE(theirs, nullptr) << magic_error(cookie.get());
    std::string ours;
    const bool matched = MatchMagicTable(input, &ours);
    EXPECT_EQ(matched ? ours : std::string("data"), theirs)
        << testing::PrintToString(std::string(input.begin(), input.end()));
  }
}

// libmagic's own rules name the sample files as our table does (and so the samples are what
// their names say).
TEST(MagicTableTest, NamesRealFilesAsLibmagicsOwnRulesBeginToName) {
  std::unique_ptr<std::remove_pointer_t<magic_t>, MagicCookie> cookie(magic_open(MAGIC_NONE));
  ASSERT_NE(cookie, nullptr);
  ASSERT_EQ(magic_load(cookie.get(), nullptr), 0) << magic_error(cookie.get());
  for (const char* sample :
       {"image.png", "image.gif", "image_be.tif", "image_le.tif", "photo.jpg", "sound.wav"}) {
    SCOPED_TRACE(sample);
    const Bytes data = contentchecktest::ReadFile(contentchecktest::Samples() / sample);
    std::string ours;
    ASSERT_TRUE(MatchMagicTable(data, &ours));
    const char* theirs = magic_buffer(cookie.get(), data.data(), data.size());
    ASSERT_NE(theirs, nullptr);
    EXPECT_EQ(std::string(theirs).substr(0, ours.size()), ours) << theirs;
  }
}

}  // namespace
