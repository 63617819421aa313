#include "platform/nbos_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

constexpr char kUs[] = "\x1F";

TEST(NbosKeyValue, ReadsItemsByIndex) {
  struct Case {
    const char* text;
    int index;
    const char* key;  // null: the item is rejected
    const char* value;
  } const kCases[] = {
      {"A=1\x1F"
       "B=2",
       0, "A", "1"},
      {"A=1\x1F"
       "B=2",
       1, "B", "2"},
      {"A=1\x1F"
       "B=2",
       2, nullptr, nullptr},  // past the last item
      {"A=\x1F"
       "B=2",
       0, "A", ""},  // empty value is fine
      {"X\x1F"
       "B=2",
       0, nullptr, nullptr},  // item without "="
      {"=1\x1F"
       "B=2",
       0, nullptr, nullptr},  // empty key
      {"X\x1F"
       "B=2",
       1, "B", "2"},             // a bad item does not hide later ones
      {"A=x=y", 0, "A", "x=y"},  // only the first "=" splits
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " #" + std::to_string(c.index));
    char key[NBOS_KV_MAX + 1] = "untouched";
    char value[NBOS_KV_MAX + 1];
    char* r = nbos_get_key_value(c.text, c.index, key, sizeof key, value, sizeof value, kUs);
    if (c.key == nullptr) {
      EXPECT_EQ(r, nullptr);
      continue;
    }
    ASSERT_EQ(r, value);
    EXPECT_STREQ(key, c.key);
    EXPECT_STREQ(value, c.value);
  }
  char key[8], value[8];
  EXPECT_EQ(nbos_get_key_value(nullptr, 0, key, sizeof key, value, sizeof value, kUs), nullptr);
}

TEST(NbosKeyValue, LongKeyOrValueFailsInsteadOfOverrunning) {
  char key[4], value[4];
  EXPECT_NE(nbos_get_key_value("abc=xyz", 0, key, sizeof key, value, sizeof value, kUs), nullptr);
  EXPECT_EQ(nbos_get_key_value("abcd=x", 0, key, sizeof key, value, sizeof value, kUs), nullptr);
  EXPECT_EQ(nbos_get_key_value("a=wxyz", 0, key, sizeof key, value, sizeof value, kUs), nullptr);
  EXPECT_EQ(nbos_next_key_value("abcd=x\x1F", key, sizeof key, value, sizeof value, nullptr),
            NBOS_KV_FAILED);
  EXPECT_EQ(nbos_next_key_value("a=wxyz\x1F", key, sizeof key, value, sizeof value, nullptr),
            NBOS_KV_FAILED);
}

TEST(NbosKeyValue, CutsAtLimitWhenStorageIsLarger) {
  std::string text = std::string(3000, 'k') + "=" + std::string(3000, 'v');
  std::vector<char> key(4000), value(4000);
  ASSERT_NE(
      nbos_get_key_value(text.c_str(), 0, key.data(), key.size(), value.data(), value.size(), kUs),
      nullptr);
  EXPECT_EQ(std::string(key.data()), std::string(NBOS_KV_MAX, 'k'));
  EXPECT_EQ(std::string(value.data()), std::string(NBOS_KV_MAX, 'v'));
}

TEST(NbosKeyValue, IteratesProtocolText) {
  const char* text =
      "A=1\x1F"
      "B=2\x1F";
  char key[16], value[16];
  const char* pos = nbos_next_key_value(text, key, sizeof key, value, sizeof value, nullptr);
  ASSERT_EQ(pos, text + 4);
  EXPECT_STREQ(key, "A");
  EXPECT_STREQ(value, "1");
  pos = nbos_next_key_value(text, key, sizeof key, value, sizeof value, pos);
  EXPECT_EQ(pos, nullptr);
  EXPECT_STREQ(key, "B");
  EXPECT_STREQ(value, "2");

  // Every item must end with the delimiter, the last one too.
  const char* unterminated =
      "A=1\x1F"
      "B=2";
  pos = nbos_next_key_value(unterminated, key, sizeof key, value, sizeof value, nullptr);
  EXPECT_EQ(nbos_next_key_value(unterminated, key, sizeof key, value, sizeof value, pos),
            NBOS_KV_FAILED);
  // A delimiter before the "=" is a malformed item.
  EXPECT_EQ(nbos_next_key_value("A\x1F"
                                "B=2\x1F",
                                key, sizeof key, value, sizeof value, nullptr),
            NBOS_KV_FAILED);
  // Key and value may be skipped.
  EXPECT_EQ(nbos_next_key_value("A=1\x1F", nullptr, 0, nullptr, 0, nullptr), nullptr);
}

TEST(NbosKeyValue, ProtocolTextWithoutUnitSeparatorSplitsAt0xFD) {
  const char* text =
      "A=1\xFD"
      "B=2\xFD";
  char key[16], value[16];
  const char* pos = nbos_next_key_value(text, key, sizeof key, value, sizeof value, nullptr);
  ASSERT_EQ(pos, text + 4);
  EXPECT_STREQ(value, "1");

  // Reply buffers carry the text 16 bytes in; the buffer need not be
  // terminated, its length bounds the text.
  std::string reply(NBOS_REPLY_HEADER_LEN, '\0');
  reply += "K=v\xFDL=w";
  ASSERT_NE(
      nbos_get_reply_key_value(reply.data(), reply.size(), 1, key, sizeof key, value, sizeof value),
      nullptr);
  EXPECT_STREQ(key, "L");
  EXPECT_STREQ(value, "w");
  ASSERT_NE(nbos_get_reply_key_value(reply.data(), reply.size() - 1, 1, key, sizeof key, value,
                                     sizeof value),
            nullptr);
  EXPECT_STREQ(key, "L");
  EXPECT_STREQ(value, "");
  EXPECT_EQ(nbos_get_reply_key_value(nullptr, 64, 0, key, sizeof key, value, sizeof value),
            nullptr);
  EXPECT_EQ(nbos_get_reply_key_value(reply.data(), 10, 0, key, sizeof key, value, sizeof value),
            nullptr);
}

TEST(NbosEscape, EscapesBackslashAndCommaInTwoCalls) {
  size_t size = 0;
  char err[64] = "";
  ASSERT_EQ(nbos_escape_list_value("a\\b,c", nullptr, &size, err, sizeof err), 0);
  EXPECT_EQ(size, 8u);
  std::vector<char> out(size);
  ASSERT_EQ(nbos_escape_list_value("a\\b,c", out.data(), &size, err, sizeof err), 0);
  EXPECT_STREQ(out.data(), "a\\\\b\\,c");
  EXPECT_EQ(size, 8u);

  size = 7;  // one short of what was reported
  EXPECT_EQ(nbos_escape_list_value("a\\b,c", out.data(), &size, err, sizeof err), -1);
  EXPECT_EQ(nbos_escape_list_value(nullptr, nullptr, &size, err, sizeof err), -1);
  EXPECT_STREQ(err, "Unescaped string parameter must not be NULL");
  EXPECT_EQ(nbos_escape_list_value("x", nullptr, nullptr, err, sizeof err), -1);
  EXPECT_STREQ(err, "Escaped size parameter must not be NULL");
}

TEST(NbosIpv4, NormalisesDottedAddresses) {
  struct Case {
    const char* in;
    const char* out;  // null: not an address, text unchanged
  } const kCases[] = {
      {"010.001.2.3", "10.1.2.3"},
      {" 1 . 2 .3 . 4 ", "1.2.3.4"},
      {"255.255.255.255", "255.255.255.255"},
      {"0.0.0.0", "0.0.0.0"},
      {"0000000001.2.3.4", "1.2.3.4"},  // leading zeros never pass 255
      {"1.2.3", nullptr},
      {"1.2.3.4.", nullptr},  // a fifth dot
      {"1.2.3.4.5", nullptr},
      {"256.1.1.1", nullptr},
      {"1.2.3.a", nullptr},
      {"host.example.com", nullptr},
      {"1..2.3", nullptr},
      {"1.2.3.4\t", nullptr},  // only byte 32 counts as a blank
      {"", nullptr},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.in);
    char buf[64];
    nbos_strncpy(buf, c.in, sizeof buf);
    EXPECT_EQ(nbos_normalize_ipv4(buf), c.out != nullptr ? 1 : 0);
    EXPECT_STREQ(buf, c.out != nullptr ? c.out : c.in);
  }
  std::string longer(600, ' ');
  longer += "1.2.3.4";
  EXPECT_EQ(nbos_normalize_ipv4(longer.data()), 0);
}

TEST(NbosText, UncompressedFileByExtension) {
  struct Case {
    const char* name;
    int expected;
  } const kCases[] = {
      {"X.ZIP", 0},  {"a.tar.gz", 0},     {"p.JpEg", 0}, {"a.zip.txt", 1},
      {"README", 1}, {"dir.zip/file", 1}, {"b.png", 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(nbos_is_uncompressed_file(c.name), c.expected);
  }
}

TEST(NbosText, BoundedCopyAndFormat) {
  char buf[6];
  EXPECT_EQ(nbos_snprintf(buf, 0, "x"), -1);
  EXPECT_EQ(nbos_snprintf(buf, sizeof buf, "%s", "abcde"), 5);
  EXPECT_EQ(nbos_snprintf(buf, sizeof buf, "%s", "abcdef"), -1);
  EXPECT_STREQ(buf, "abcde");

  memset(buf, 'z', sizeof buf);
  nbos_strncpy(buf, "abc", 1);
  EXPECT_STREQ(buf, "");
  memset(buf, 'z', sizeof buf);
  nbos_strncpy(buf, "ab", sizeof buf);
  EXPECT_EQ(std::string(buf, sizeof buf), std::string("ab\0\0\0\0", 6));  // zero-filled
  nbos_strncpy(buf, "abcdefgh", sizeof buf);
  EXPECT_STREQ(buf, "abcde");

  nbos_strncpy(buf, "ab", sizeof buf);
  nbos_strncat(buf, "cdefg", sizeof buf);
  EXPECT_STREQ(buf, "abcde");
  nbos_strncat(buf, "x", sizeof buf);
  EXPECT_STREQ(buf, "abcde");

  EXPECT_EQ(nbos_sized_sprintf(sizeof buf, buf, "%d", 1234567), 0);
  EXPECT_STREQ(buf, "12345");

  const unsigned char bytes[] = {0x00, 0xAB, 0x5F};
  char hex[7] = "######";
  nbos_bin_to_hex(bytes, hex, sizeof bytes);
  EXPECT_STREQ(hex, "00AB5F");
}

TEST(NbosText, CodePageConversions) {
  char out[8];
  EXPECT_EQ(nbos_ansi_to_utf8("", out, sizeof out), -1);
  EXPECT_EQ(nbos_ansi_to_utf8("h\xC3\xA9", nullptr, 0), 3);
  EXPECT_EQ(nbos_ansi_to_utf8("h\xC3\xA9", out, sizeof out), 3);
  EXPECT_STREQ(out, "h\xC3\xA9");
  EXPECT_EQ(nbos_ansi_to_utf8("abcdefgh", out, sizeof out), -3);
  EXPECT_EQ(nbos_utf8_to_ansi("h\xC3\xA9", out, sizeof out), 4);
  EXPECT_EQ(nbos_utf8_to_ansi("\xC3", out, sizeof out), -5);      // cut sequence
  EXPECT_EQ(nbos_utf8_to_ansi("\xC0\xAF", out, sizeof out), -5);  // overlong "/"
  EXPECT_EQ(nbos_utf8_to_ansi("abcdefgh", out, sizeof out), -4);

  const char* text = "a\xE2\x82\xAC\xF0\x9F\x98\x80";  // a, euro sign, U+1F600
  ASSERT_EQ(nbos_mb_to_wide(text, -1, nullptr, 0), 5);
  char16_t wide[5];
  ASSERT_EQ(nbos_mb_to_wide(text, -1, wide, 5), 5);
  EXPECT_EQ(wide[1], u'\u20AC');
  EXPECT_EQ(wide[2], 0xD83D);
  EXPECT_EQ(wide[3], 0xDE00);
  EXPECT_EQ(nbos_mb_to_wide(text, -1, wide, 4), 0);  // too small
  char back[16];
  ASSERT_EQ(nbos_wide_to_mb(wide, -1, back, sizeof back), 9);
  EXPECT_STREQ(back, text);
  const char16_t lone[] = {0xD83D, u'x', 0};
  EXPECT_EQ(nbos_wide_to_mb(lone, -1, back, sizeof back), 0);

  EXPECT_EQ(nbos_atoi64("-9223372036854775807"), -9223372036854775807LL);
}

}  // namespace
