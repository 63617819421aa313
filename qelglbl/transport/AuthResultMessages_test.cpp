#include "qelglbl/transport/AuthResultMessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(AuthResultMessages, EachCodeGetsItsText) {
  const struct {
    int code;
    const char* text;
  } kCases[] = {
      {-2, "QELTS009E Unsuccessful logon for User joe, Key file error (Code: -2).\n"},
      {-4,
       "QELTS105E Orvane-key for User joe has expired or it is not yet valid. Contact your "
       "system administrator for a replacement.\n"},
      {-33, "QELTS004E Authentication failure for User joe.\n"},
      {-35, "QELTS253E Unusable private key. Make sure the key matches the certificate.\n"},
      {-69,
       "QELTS251E Vault authentication failed. Make sure the Vault's DN is entered "
       "correctly.\n"},
      {-44, "QELCM075E Vault certificate name verification failed. (Code: -44)"},
      {-45, "QELCM074E Vault certificate names do not match the vault address property"},
      {-70, "QELTS106I Logon has been canceled.\n"},
      {-72, "QELTS256E Orvane-Key is required for User joe.\n"},
      {-73, "QELTS107E Authentication failure for User joe.\n"},
      {-95,
       "QELTS513E New PIN is required. This product doesn't enable you to renew your PIN. "
       "Please contact your administrator for more information.\n"},
  };
  for (const auto& c : kCases) {
    char buffer[257] = "earlier";
    EXPECT_EQ(AuthResultToMessage(c.code, "joe", buffer), 4);
    EXPECT_STREQ(buffer, c.text) << c.code;
  }
}

TEST(AuthResultMessages, SuccessAndCodesWithoutTextKeepTheBuffer) {
  const char* kEarlier = "QELCM027S Communication error.\n(Diagnostic information: 527, 5, 4)\n";
  for (int code : {1, -66, -106, -107, -18, 318}) {
    char buffer[257];
    std::strcpy(buffer, kEarlier);
    EXPECT_EQ(AuthResultToMessage(code, "joe", buffer), code == 1 ? 0 : 4);
    EXPECT_STREQ(buffer, kEarlier) << code;
  }
}

TEST(AuthResultMessages, APkiFailureQuotesTheReasonAsItStands) {
  char buffer[257] = "Connection failed";
  EXPECT_EQ(AuthResultToMessage(-40, "joe", buffer), 4);
  EXPECT_STREQ(buffer, "QELCM086E PKI authentication failed. Reason: Connection failed.\n");
  std::strcpy(buffer, "100%s %d done");
  AuthResultToMessage(-40, "joe", buffer);
  EXPECT_STREQ(buffer, "QELCM086E PKI authentication failed. Reason: 100%s %d done.\n");
  // A long reason is cut: the whole text stays within 255 characters.
  std::memset(buffer, 'r', 256);
  buffer[256] = '\0';
  AuthResultToMessage(-40, "joe", buffer);
  EXPECT_EQ(std::strlen(buffer), 255u);
  EXPECT_EQ(std::string(buffer).rfind("QELCM086E PKI authentication failed. Reason: rrr", 0), 0u);
}

TEST(AuthResultMessages, CopyMessageTextKeepsAt256Characters) {
  char buffer[257 + 8];
  std::memset(buffer, 'z', sizeof buffer);
  const std::string text(300, 'a');
  CopyMessageText(buffer, text.c_str());
  EXPECT_EQ(std::string(buffer), std::string(256, 'a'));
  EXPECT_EQ(buffer[257], 'z') << "nothing beyond the 257 bytes";
}

}  // namespace
