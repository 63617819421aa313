#include "nimbrageneric/NimbraSedes/NBVServiceInParms.h"

#include <gtest/gtest.h>

#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVVersionConstants.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

constexpr char kSeparator[] = "\xFD";
constexpr BINVERSIONINFO kVault7_10 = {7, 10, 0, 0};
constexpr BINVERSIONINFO kVault6_50 = {6, 50, 0, 0};

// The request text with every separator shown as "|".
std::string Shown(const NBVServiceInParms& parms) {
  std::string text = parms.GetText();
  for (char& c : text) {
    if (c == '\xFD') {
      c = '|';
    }
  }
  return text;
}

class ServiceInParmsTest : public i18ntest::I18NTest {};

TEST_F(ServiceInParmsTest, PlainAdders) {
  NBVServiceInParms parms(kSeparator, &kVault7_10);
  parms.AddTextParm(0, "OpenSafe");
  parms.AddInt64Parm(1, -5);
  parms.AddTextParm(2, nullptr);
  parms.AddOptionalInt64Parm(3, 77, 0);
  parms.AddOptionalInt64Parm(4, 0, 1);
  parms.AddYesNoParm(5, 2);
  parms.AddYesNoParm(6, 0);
  parms.AddWordPairParm(7, 1, 2);
  parms.AddWordPairParm(8, 0, 0x8000);
  parms.AddPairParm(9, "Root", "File");
  parms.AddStringParm(10, std::string("a\0b", 3));
  parms.AddBufferParm(11, "\x01\x02", 2);
  parms.AddBufferParm(12, nullptr, 5);
  EXPECT_EQ(Shown(parms), "0=OpenSafe|1=-5|2=|3=|4=0|5=Y|6=N|7=131073|8=-2147483648|9=Root\\File|" +
                              std::string("10=a\0b|", 7) + "11=\x01\x02|12=|");
  EXPECT_EQ(parms.GetParmsCount(), 13u);
}

TEST_F(ServiceInParmsTest, KeywordAloneWritesNoSeparatorAndCountsNothing) {
  NBVServiceInParms parms(kSeparator, &kVault7_10);
  parms.AddKeyword(367);
  EXPECT_EQ(parms.GetText(), "367=");
  EXPECT_EQ(parms.GetParmsCount(), 0u);
}

TEST_F(ServiceInParmsTest, SeparatorKeepsFiveCharacters) {
  NBVServiceInParms parms("1234567", nullptr);
  EXPECT_STREQ(parms.GetSeparator(), "12345");
  parms.SetSeparator(";");
  parms.AddInt64Parm(0, 1);
  EXPECT_EQ(parms.GetText(), "0=1;");
}

TEST_F(ServiceInParmsTest, ReserveKeepsTheTextAndIgnoresNonPositiveSizes) {
  NBVServiceInParms parms(kSeparator, &kVault7_10);
  parms.AddTextParm(0, "Logon");
  const size_t capacity = parms.GetText().capacity();
  EXPECT_EQ(&parms.Reserve(0), &parms.GetText());
  EXPECT_EQ(&parms.Reserve(-1), &parms.GetText());
  EXPECT_EQ(parms.GetText().capacity(), capacity);
  EXPECT_GE(parms.Reserve(22000).capacity(), 22000u);
  EXPECT_EQ(Shown(parms), "0=Logon|");
  // Growth past the reserved room keeps everything written so far.
  const std::string big(30000, 'x');
  parms.AddStringParm(1, big);
  EXPECT_EQ(Shown(parms), "0=Logon|1=" + big + "|");
}

TEST_F(ServiceInParmsTest, UnicodeValueFollowsTheVaultVersion) {
  SNBGI18NGlobal latin1;
  latin1.sCodepageName.AssignChars("iso-8859-1");
  i18ntest::ScopedRestart restart(latin1);
  CNBGI18NString e_acute(2, "\xC3\xA9");  // U+00E9 as UTF-8
  CNBGI18NString second(2, "x");
  const struct {
    BINVERSIONINFO vault;
    std::string value;
  } kCases[] = {
      {kVault7_10, "\xC3\xA9"},  // UTF-8 from the minimum version 7.00 on
      {kVault6_50, "\xE9"},      // older: the local code page's byte
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value.size());
    NBVServiceInParms parms(kSeparator, &c.vault);
    parms.AddI18NParm(1, &e_acute, VERSION_7_00);
    parms.AddI18NPairParm(2, &e_acute, &second, VERSION_7_00);
    parms.AddI18NParm(3, nullptr, VERSION_7_00);
    parms.AddI18NPairParm(4, &e_acute, nullptr, VERSION_7_00);
    EXPECT_EQ(Shown(parms), "1=" + c.value + "|2=" + c.value + "\\x|3=|4=|");
    EXPECT_EQ(parms.GetParmsCount(), 4u);
  }
}

TEST_F(ServiceInParmsTest, DestructibleStringPrefersItsByteMirror) {
  CNBGI18NDestructibleString password;
  password.AssignUTF8("p\xC3\xA9");
  NBVServiceInParms parms(kSeparator, &kVault7_10);
  parms.AddDestructibleStringParm(65, &password, VERSION_7_00);
  password.SetByteMirror("legacy");
  parms.AddDestructibleStringParm(103, &password, VERSION_7_00);
  parms.AddDestructibleStringParm(65, nullptr, VERSION_7_00);
  EXPECT_EQ(Shown(parms), "65=p\xC3\xA9|103=legacy|65=|");
}

}  // namespace
