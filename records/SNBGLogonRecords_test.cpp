#include "records/SNBGLogonRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "records/RecordsTestSupport.h"

namespace {

class LogonRecordsTest : public records_test::RecordsTest {};

std::string Utf8(CNBGI18NDestructibleString& s) { return s.GetUTF8(); }

TEST_F(LogonRecordsTest, PasswordGetterPrefersTheTwinAndFollowsTheNarrowText) {
  SNBGLogonParms parms;
  parms.Password.AssignChars("first");
  EXPECT_EQ(Utf8(parms.GetPasswordI18N()), "first");
  parms.Password.AssignChars("second");
  EXPECT_EQ(Utf8(parms.GetPasswordI18N()), "second") << "the cache is rewritten on each call";
  parms.PasswordI18N.AssignUTF8("unicode");
  EXPECT_EQ(Utf8(parms.GetPasswordI18N()), "unicode");

  // Reset empties the narrow secret and keeps the twin.
  parms.Reset();
  EXPECT_EQ(parms.Password.Length(), 0u);
  EXPECT_EQ(Utf8(parms.GetPasswordI18N()), "unicode");
}

TEST_F(LogonRecordsTest, LogonChecksAcceptEveryPasswordAndRunTheGetters) {
  SNBGLogonParms parms;
  EXPECT_EQ(parms.CheckParms(), 0) << "an empty password";
  parms.Password.AssignChars(std::string(100, 'p').c_str());
  parms.NewPassword.AssignChars("new");
  EXPECT_EQ(parms.CheckParms(), 0) << "a password of 100 characters";
  EXPECT_EQ(Utf8(parms.PasswordCache), std::string(100, 'p'));
  EXPECT_EQ(Utf8(parms.NewPasswordCache), "new");

  SNBGLogonAsParms as;
  as.FirstSecret.AssignChars("token-data");
  EXPECT_EQ(as.CheckParms(), 0);
  EXPECT_EQ(Utf8(as.FirstSecretCache), "token-data");
}

TEST_F(LogonRecordsTest, CanUserLogonChecksTheUserName) {
  const struct {
    const char* name;
    const char* code;  // null: passes
  } cases[] = {
      {"alice", nullptr},      {"", "NBSVL009E"},  // the name is mandatory
      {"a*b", "NBSVL010E"},                        // no wildcards
      {"alice ", "NBSVL012E"},                     // trailing blank
      {"alice.", "NBSVL012E"},                     // trailing dot
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CNBGError::Current().Clear();
    SNBGCanUserLogonParms parms;
    parms.UserName.AssignChars(c.name);
    const int rc = parms.CheckParms();
    if (c.code == nullptr) {
      EXPECT_EQ(rc, 0);
      continue;
    }
    EXPECT_LT(rc, 0);
    ASSERT_GT(CNBGError::Current().GetCount(), 0u);
    EXPECT_STREQ(CNBGError::Current().GetEntries().front().code, c.code);
  }
  CNBGError::Current().Clear();
  SNBGCanUserLogonParms long_name;
  long_name.UserNameI18N.AssignUTF8(std::string(129, 'u').c_str());
  EXPECT_LT(long_name.CheckParms(), 0);
  EXPECT_STREQ(CNBGError::Current().GetEntries().front().code, "NBSVL011E");

  // Authentication kinds are the request's to refuse, not the check's.
  SNBGCanUserLogonParms kind;
  kind.UserName.AssignChars("alice");
  kind.AuthType = 4;
  EXPECT_EQ(kind.CheckParms(), 0);
}

TEST_F(LogonRecordsTest, EqualityReadsSecretPairsThroughTheGetters) {
  SNBGLogonParms narrow;
  SNBGLogonParms unicode;
  narrow.Password.AssignChars("pw");
  unicode.PasswordI18N.AssignUTF8("pw");
  EXPECT_TRUE(narrow.IsEqual(unicode));
  unicode.PasswordI18N.AssignUTF8("other");
  EXPECT_FALSE(narrow.IsEqual(unicode));

  SNBGLogoffParms a;
  SNBGLogoffParms b;
  b.bForceLogoff = true;
  EXPECT_FALSE(a.IsEqual(b));
  EXPECT_FALSE(a.IsEqual(narrow)) << "another class";

  SNBGUserGetImpersonationTicketParms t1;
  SNBGUserGetImpersonationTicketParms t2;
  t2.BundleParms.BundleEntryValue1 = 7;
  EXPECT_TRUE(t1.IsEqual(t2));
}

TEST_F(LogonRecordsTest, DefaultsAndReset) {
  SNBGLogonFromCredFileParms file;
  EXPECT_TRUE(file.bAutoChangePassword);
  EXPECT_FALSE(file.bDisconnect);
  EXPECT_FALSE(file.bCredFileTest);
  file.bAutoChangePassword = false;
  file.bCredFileTest = true;
  file.ClientID.AssignChars("DORIX");
  file.Reset();
  EXPECT_TRUE(file.bAutoChangePassword);
  EXPECT_FALSE(file.bCredFileTest);
  EXPECT_EQ(file.ClientID.Length(), 0u);

  SNBGGetUserDetailsByIdentifierParms by_id;
  EXPECT_EQ(by_id.AlternateUserIdentifierType, 1);
  by_id.AlternateUserIdentifierType = 3;
  by_id.Reset();
  EXPECT_EQ(by_id.AlternateUserIdentifierType, 1);

  SNBGImpersonateParms imp;
  imp.DomainName.AssignUTF8("CORP");
  imp.Reset();
  EXPECT_TRUE(imp.DomainName.IsEmpty()) << "no narrow twin, so it is cleared";

  SNBGLogonParms logon;
  EXPECT_EQ(logon.GetStructVersion(), 1);
  MuscleString text;
  uint64_t len = 0;
  EXPECT_EQ(logon.DumpXml(text, len, 0, 0, false, false), -1) << "request records have no dump";
}

TEST_F(LogonRecordsTest, CopyTakesBothHalvesOfEachPair) {
  SNBGLogonAsParms from;
  from.FirstSecret.AssignChars("one");
  from.SecondSecretI18N.AssignUTF8("two");
  from.bToken = true;
  from.ClientIP.AssignChars("10.1.1.1");
  SNBGLogonAsParms copy(from);
  EXPECT_STREQ(copy.FirstSecret.Cstr(), "one");
  EXPECT_EQ(Utf8(copy.GetSecondSecretI18N()), "two");
  EXPECT_TRUE(copy.bToken);
  EXPECT_TRUE(copy.IsEqual(from));
}

}  // namespace
