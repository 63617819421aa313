#include "records/SNBGEnumNames.h"

#include <gtest/gtest.h>

#include <string>

namespace {

TEST(EnumNamesTest, LookupsBothWays) {
  struct Case {
    const char* what;
    const SNBGEnumNames& table;
    const char* name;
    int32_t code;  // -1: FindByName gives null
  };
  const Case by_name[] = {
      {"proxy lower", SNBGProxyTypeNames::Table(), "socks5", 1},
      {"proxy mixed", SNBGProxyTypeNames::Table(), "Socks5", 1},
      {"proxy prefix only", SNBGProxyTypeNames::Table(), "SOCKS", -1},
      {"distributed", SNBGDistributedVaultsModeNames::Table(), "static", 2},
      {"cred file", SNBGCredFileTypeNames::Table(), "enhancedpasswordUSER", 2},
      // Radius is an external authentication, not a credential-file type.
      {"cred file radius", SNBGCredFileTypeNames::Table(), "Radius", -1},
      {"external auth", SNBGExternalAuthTypeNames::Table(), "radius", 1},
  };
  for (const Case& c : by_name) {
    SCOPED_TRACE(c.what);
    const SNBGEnumName* row = SNBGEnumNames::FindByName(c.table, c.name);
    if (c.code < 0) {
      EXPECT_EQ(row, nullptr);
    } else {
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->code, c.code);
    }
  }
  const int32_t four = 4;
  const int32_t five = 5;
  const int32_t seven = 7;
  const int32_t eight = 8;
  EXPECT_STREQ(SNBGProxyTypeNames::NameByCode(&four), "NOPROXY");
  EXPECT_EQ(SNBGProxyTypeNames::NameByCode(&five), nullptr);
  EXPECT_STREQ(SNBGLogonTypeNames::NameByCode(&seven), "NTAuth");
  EXPECT_EQ(SNBGLogonTypeNames::NameByCode(&eight), nullptr);
  EXPECT_STREQ(SNBGCredFileTypeNames::NameByCode(&four), "Token");
}

TEST(EnumNamesTest, WalkCountAndJoinedList) {
  EXPECT_EQ(SNBGProxyTypeNames::Count(), 5);
  EXPECT_EQ(SNBGLogonTypeNames::Count(), 8);
  EXPECT_EQ(SNBGCredFileTypeNames::Count(), 7);
  int walked = 0;
  for (const SNBGEnumName* row = SNBGExternalAuthTypeNames::First(); row != nullptr;
       row = SNBGExternalAuthTypeNames::Next(row)) {
    EXPECT_EQ(row->code, walked);
    ++walked;
  }
  EXPECT_EQ(walked, 3);
  EXPECT_STREQ(SNBGProxyTypeNames::NamesList(), "SOCKS4,SOCKS5,HTTPS,HTTP,NOPROXY");
  EXPECT_STREQ(SNBGDistributedVaultsModeNames::NamesList(), "NO,YES,STATIC");
  EXPECT_EQ(SNBGProxyTypeNames::NamesList(), SNBGProxyTypeNames::NamesList())
      << "built once, the same text afterwards";
  const int32_t two = 2;
  EXPECT_STREQ(SNBGSecretEncodingNames::NameByCode(&two), "Base64Url");
  EXPECT_STREQ(SNBGSecretVersionNames::NameByCode(&two), "Temp");
}

TEST(EnumNamesTest, RecordEnumerationsMatchTheirTables) {
  const struct {
    const SNBGEnumNames& table;
    int32_t code;
    const char* name;
  } kRows[] = {
      {SNBGRuleEffectNames::Table(), kRuleEffectDeny, "DENY"},
      {SNBGRuleEffectNames::Table(), kRuleEffectAllow, "ALLOW"},
      {SNBGRuleEffectNames::Table(), kRuleEffectObligations, "OBLIGATIONS"},
      {SNBGRequestAccessDurationTypeNames::Table(), kRequestAccessSingle, "Single"},
      {SNBGRequestAccessDurationTypeNames::Table(), kRequestAccessMultiple, "Multiple"},
      {SNBGRequestActionTypeNames::Table(), kRequestActionReject, "Reject"},
      {SNBGRequestActionTypeNames::Table(), kRequestActionConfirm, "Confirm"},
      {SNBGRequestActionTypeNames::Table(), kRequestActionNone, "NOACTION"},
  };
  for (const auto& row : kRows) {
    SCOPED_TRACE(row.name);
    EXPECT_STREQ(SNBGEnumNames::NameByCode(row.table, &row.code), row.name);
    const SNBGEnumName* found = SNBGEnumNames::FindByName(row.table, row.name);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->code, row.code);
  }
  EXPECT_EQ(SNBGRuleEffectNames::FindByName("allow")->code, kRuleEffectAllow);
  EXPECT_EQ(SNBGRuleEffectNames::Count(), 3);
  EXPECT_EQ(SNBGRequestAccessDurationTypeNames::Count(), 2);
  EXPECT_EQ(SNBGRequestActionTypeNames::Count(), 3);
  const int32_t unknown = 3;
  EXPECT_EQ(SNBGRequestActionTypeNames::NameByCode(&unknown), nullptr);
}

}  // namespace
