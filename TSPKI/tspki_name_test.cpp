#include <gtest/gtest.h>
#include <openssl/x509.h>

#include <string>
#include <vector>

#include "TSPKI/tspki_cert.h"

namespace {

// The entries of a name in encoded order, as "type=value".
std::vector<std::string> Entries(X509_NAME* name) {
  std::vector<std::string> out;
  for (int i = 0; i < X509_NAME_entry_count(name); ++i) {
    X509_NAME_ENTRY* entry = X509_NAME_get_entry(name, i);
    const ASN1_STRING* value = X509_NAME_ENTRY_get_data(entry);
    out.push_back(std::string(OBJ_nid2sn(OBJ_obj2nid(X509_NAME_ENTRY_get_object(entry)))) + "=" +
                  std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(value)),
                              static_cast<size_t>(ASN1_STRING_length(value))));
  }
  return out;
}

TEST(NameTest, FromTextAddsEntriesInReverseWithItsMessages) {
  const struct {
    const char* text;
    int rc;
    std::vector<std::string> entries;  // in encoded order
    const char* message;
  } kCases[] = {
      {"CN=Joe,O=Acme\\, Inc.,C=US", TSPKI_OK, {"C=US", "O=Acme, Inc.", "CN=Joe"}, ""},
      {"", TSPKI_OK, {}, ""},
      // A blank after the comma belongs to the next type, which has no name id.
      {"CN=a, O=b", TSPKI_OK, {"CN=a"}, "Subject attribute  O has no known name id, skipped\n"},
      {"CN=a,O=,C=US",
       TSPKI_OK,
       {"C=US", "CN=a"},
       "No value provided for subject attribute O, skipped\n"},
      {"2.5.4.3=dotted,commonName=long", TSPKI_OK, {"CN=long", "CN=dotted"}, ""},
      // The text ends right after "=": the number of complete entries before it.
      {"CN=a,O=", TSPKI_E_SUBJECT_TEXT, {}, "Error while parsing type of entry number 1\n"},
      {"CN", TSPKI_E_SUBJECT_TEXT, {}, "Error while parsing type of entry number 0\n"},
      {"CN\\", TSPKI_E_SUBJECT_TEXT, {}, "Error while parsing type of entry number 0\n"},
      {"CN=a\\",
       TSPKI_E_SUBJECT_TEXT,
       {},
       "Incorrect subject string. Escape character found in the end of the string."},
      // A country name has two letters: the library refuses it.
      {"C=USA", TSPKI_E_OPENSSL, {}, "Unable to add subject entry C to subjet name\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    X509_NAME* name = nullptr;
    ASSERT_EQ(TSPKI_NameNew(&name), TSPKI_OK);
    char msg[256] = "stale";
    EXPECT_EQ(TSPKI_NameFromText(c.text, name, msg, sizeof(msg)), c.rc);
    EXPECT_STREQ(msg, c.message);
    if (c.rc == TSPKI_OK) {
      EXPECT_EQ(Entries(name), c.entries);
    }
    TSPKI_NameFree(&name);
  }
  char msg[8];
  EXPECT_EQ(TSPKI_NameFromText("CN=a", nullptr, msg, sizeof(msg)), TSPKI_E_INVALID);
  EXPECT_EQ(TSPKI_NameFree(nullptr), TSPKI_E_INVALID);
}

TEST(NameTest, ToDerGivesTheLengthAndTheBytes) {
  X509_NAME* name = nullptr;
  ASSERT_EQ(TSPKI_NameNew(&name), TSPKI_OK);
  char msg[64] = {};
  ASSERT_EQ(TSPKI_NameFromText("CN=Joe,C=US", name, msg, sizeof(msg)), TSPKI_OK);
  int len = 0;
  ASSERT_EQ(TSPKI_NameToDer(name, nullptr, &len, msg), TSPKI_OK);
  std::vector<unsigned char> der(static_cast<size_t>(len));
  int small = len - 1;
  EXPECT_EQ(TSPKI_NameToDer(name, der.data(), &small, msg), TSPKI_E_BUFFER_SMALL);
  ASSERT_EQ(TSPKI_NameToDer(name, der.data(), &len, msg), TSPKI_OK);
  const unsigned char* cursor = der.data();
  X509_NAME* back = d2i_X509_NAME(nullptr, &cursor, len);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(X509_NAME_cmp(back, name), 0);
  X509_NAME_free(back);
  TSPKI_NameFree(&name);
  EXPECT_EQ(TSPKI_NameToDer(nullptr, nullptr, &len, msg), TSPKI_E_INVALID);
}

TEST(NameTest, HexToBytes) {
  const struct {
    const char* text;
    int flags;
    int rc;
    std::vector<unsigned char> bytes;
  } kCases[] = {
      {"0102A0ff", 0, TSPKI_OK, {0x01, 0x02, 0xA0, 0xFF}},
      {"A0FF", 1, TSPKI_OK, {0xFF, 0xA0}},  // the last pair first
      {"ABC", 0, TSPKI_E_INVALID, {}},      // odd length
      {"", 0, TSPKI_E_INVALID, {}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    const int text_len = static_cast<int>(std::string(c.text).size());
    char msg[128] = {};
    int len = -1;
    ASSERT_EQ(TSPKI_HexToBytes(c.text, text_len, nullptr, &len, c.flags, msg, sizeof(msg)), c.rc);
    if (c.rc != TSPKI_OK) {
      continue;
    }
    EXPECT_EQ(len, static_cast<int>(c.bytes.size()));
    std::vector<unsigned char> out(static_cast<size_t>(len));
    ASSERT_EQ(TSPKI_HexToBytes(c.text, text_len, out.data(), &len, c.flags, msg, sizeof(msg)),
              TSPKI_OK);
    EXPECT_EQ(out, c.bytes);
  }
}

TEST(NameTest, UnicodeEscapes) {
  const struct {
    const char* text;
    int rc;
    const char* out;
    int found;
  } kCases[] = {
      {"abc\\U00e9d", 7,
       "abc\xC3\xA9"
       "d",
       1},
      {"abc\\U00", 4, "abc", 0},          // an unfinished escape is dropped
      {"\\U4E00", 4, "\xE4\xB8\x80", 1},  // a low byte of zero is converted like any other
      {"a\\xUb", 6, "a\\xUb", 0},         // "U" only after a lone backslash starts an escape
      {"a\\Ub", 2, "a", 0},               // which then ends unfinished
      {"x\\y\\", 4, "x\\y", 0},           // a lone trailing backslash is dropped
      {"\\U0000z", 2, "z", 1},            // a code unit of 0 is dropped
      {"\\UD800", -1, "", 0},             // a surrogate half is no character
      {"", 1, "", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    char out[32] = "stale";
    int found = -1;
    EXPECT_EQ(TSPKI_DecodeUnicodeEscapes(c.text, out, sizeof(out), &found), c.rc);
    if (c.rc > 0) {
      EXPECT_STREQ(out, c.out);
      EXPECT_EQ(found, c.found);
    }
  }
  // The length is known without an output; an output it would fill to the brim is too small.
  EXPECT_EQ(TSPKI_DecodeUnicodeEscapes("abcd", nullptr, 0, nullptr), 5);
  char small[4];
  EXPECT_EQ(TSPKI_DecodeUnicodeEscapes("abcd", small, sizeof(small), nullptr), -1);
  char fits[5];
  EXPECT_EQ(TSPKI_DecodeUnicodeEscapes("abcd", fits, sizeof(fits), nullptr), 5);
}

}  // namespace
