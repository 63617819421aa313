#include "dorix/ExecutorTextServices.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

TEST(ExecutorTextServicesTest, Utf8ToAnsiBuffer) {
  char msg[128];
  const char* text =
      "Gr\xC3\xBC\xC3\x9F"
      "e";  // "Grüße": 7 bytes
  EXPECT_EQ(utf8_to_ansi_buffer(text, nullptr, 0, msg, sizeof msg), 8);
  char dest[16];
  std::memset(dest, 'x', sizeof dest);
  EXPECT_EQ(utf8_to_ansi_buffer(text, dest, sizeof dest, msg, sizeof msg), 8);
  EXPECT_STREQ(dest, text);
  EXPECT_EQ(utf8_to_ansi_buffer("", dest, sizeof dest, msg, sizeof msg), 1);

  struct Case {
    const char* what;
    const char* text;
    size_t dest_size;
    const char* message;
  };
  const Case kCases[] = {
      // A lone continuation byte, then a truncated sequence: not UTF-8.
      {"stray continuation byte", "a\x80z", 16, "Error converting UTF8 buffer to unicode buffer"},
      {"truncated sequence", "a\xC3", 16, "Error converting UTF8 buffer to unicode buffer"},
      // One byte short of the terminator.
      {"destination too small", text, 7, "Error converting unicode buffer to Ascii buffer"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    std::memset(msg, 0, sizeof msg);
    EXPECT_EQ(utf8_to_ansi_buffer(c.text, dest, c.dest_size, msg, sizeof msg), -1);
    EXPECT_STREQ(msg, c.message);
  }
}

// With a code page configured for the Unicode layer the text comes out in it. The layer starts
// once per process, so this runs in a child process of its own.
TEST(ExecutorTextServicesTest, Utf8ToAnsiBufferUsesTheConfiguredCodePage) {
  EXPECT_EXIT(
      {
        SNBGI18NGlobal settings;
        settings.sCodepageName.AssignChars("iso-8859-1");
        SNBGI18NGlobal::Start(settings);
        char dest[16] = {};
        char msg[128] = {};
        const int n = utf8_to_ansi_buffer(
            "Gr\xC3\xBC\xC3\x9F"
            "e",
            dest, sizeof dest, msg, sizeof msg);
        const bool latin1 = n == 6 && std::strcmp(dest,
                                                  "Gr\xFC\xDF"
                                                  "e") == 0;
        // The euro sign has no place in ISO 8859-1.
        const int euro = utf8_to_ansi_buffer("\xE2\x82\xAC", dest, sizeof dest, msg, sizeof msg);
        const bool refused =
            euro == -1 && std::strcmp(msg, "Error converting unicode buffer to Ascii buffer") == 0;
        CNBGI18NString::StopI18N();
        std::exit(latin1 && refused ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(ExecutorTextServicesTest, RequestInvalidReasonText) {
  struct Case {
    uint32_t bits;
    const char* text;
  };
  const Case kCases[] = {
      {0x0, "Unknown reason. Contact your Vault administrator"},
      {0x80, "Unknown reason. Contact your Vault administrator"},
      {0x1, "Expired"},
      {0x20, "Incompatible version"},
      // The test order is 0x1, 0x2, 0x40, 0x10, 0x4, 0x8, 0x20, not the order of the bits.
      {0x40 | 0x4, "Access period has passed , Missing supervisors"},
      {0x10 | 0x2, "Confirmation has been used , Object is deleted"},
      // At most two reasons.
      {0x7F, "Expired , Confirmation has been used"},
      {0x8 | 0x20 | 0x4, "Missing supervisors , Confirmation setting changed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.bits);
    char dest[kInvalidReasonTextSize] = {};
    request_invalid_reason_text(c.bits, 0, nullptr, nullptr, 1, dest);
    EXPECT_STREQ(dest, c.text);
  }
}

TEST(ExecutorTextServicesTest, FileCategoryTypeText) {
  struct Case {
    int type;
    const char* text;
  };
  const Case kCases[] = {{2, "TEXT"}, {3, "LIST"}, {4, "NUMERIC"}, {1, "?"}, {5, "?"}, {-1, "?"}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.type);
    char dest[16] = {};
    file_category_type_text(c.type, dest, "?");
    EXPECT_STREQ(dest, c.text);
  }
  file_category_type_text(2, nullptr, "?");  // no destination: nothing happens
}

}  // namespace
