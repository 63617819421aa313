#include "records/SNBGUserRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "records/RecordsTestSupport.h"

namespace {

using records_test::CheckCase;
using records_test::Str;

class UserRecordsTest : public records_test::RecordsTest {};

TEST_F(UserRecordsTest, ChecksInOrder) {
  const std::string p39(39, 'p');
  const std::string p40(40, 'p');
  const CheckCase kCases[] = {
      {"user: empty", [] { return SNBGUserParms().CheckParms(); }, "NBSVL009E"},
      {"user: a slash",
       [] {
         SNBGUserParms p;
         p.Name = "a/b";
         return p.CheckParms();
       },
       "NBSVL010E"},
      {"rename: the new name second",
       [] {
         SNBGUserRenameParms p;
         p.UserNameI18N.AssignUTF8("alice");
         return p.CheckParms();
       },
       "NBSVL009E"},
      {"impersonate: empty domain",
       [] {
         SNBGGetUserNameToImpersonateParms p;
         p.UserName = "alice";
         return p.CheckParms();
       },
       "NBSVL009E"},
      {"set password: 39 characters",
       [&] {
         SNBGUserSetPasswordParms p;
         p.NewPasswordI18N.AssignUTF8(p39.c_str());
         return p.CheckParms();
       },
       ""},
      {"set password: 40 characters",
       [&] {
         SNBGUserSetPasswordParms p;
         p.NewPassword = p40.c_str();
         return p.CheckParms();
       },
       "NBSVL018E"},
      {"unlock: every password", [] { return SNBGUserUnlockParms().CheckParms(); }, ""},
      {"add/update: the details' user name",
       [] {
         SNBGUserAddUpdParms p;
         p.UserDetails.i18nUserName.AssignUTF8("alice.");
         return p.CheckParms();
       },
       "NBSVL012E"},
      {"template: empty template name before the password",
       [] {
         SNBGAddUserByTemplateParms p;
         p.UserName = "alice";
         return p.CheckParms();
       },
       "NBSVL009E"},
      {"template: empty password",
       [] {
         SNBGAddUserByTemplateParms p;
         p.UserName = "alice";
         p.TemplateNameI18N.AssignUTF8("tmpl");
         return p.CheckParms();
       },
       "NBSVL017E"},
      {"template: a slash in the user",
       [] {
         SNBGAddUserByTemplateParms p;
         p.UserName = "a/b";
         return p.CheckParms();
       },
       "NBSVL010E"},
  };
  records_test::ExpectCheckCases(kCases);
}

TEST_F(UserRecordsTest, DefaultsResetAndSecrets) {
  SNBGUserAddUpdParms add;
  EXPECT_EQ(Str(add.Location), "\\");
  add.Location.AssignChars("\\Branch");
  add.LocationI18N.AssignUTF8("\\Kept");
  add.Password = "pw";
  add.UserFieldsToUpdateFlag = 3;
  add.UserDetails.ToHour = 5;
  add.Reset();
  EXPECT_EQ(Str(add.Location), "\\");
  EXPECT_EQ(Str(add.Password), "");
  EXPECT_EQ(add.UserFieldsToUpdateFlag, 0);
  EXPECT_EQ(add.UserDetails.ToHour, 24) << "the details reset to their own defaults";
  EXPECT_STREQ(add.GetLocationI18N().GetUTF8(), "\\Kept");

  SNBGAddUserByTemplateParms tmpl;
  tmpl.AddUserByTemplateSecret.AssignUTF8("s");
  tmpl.PasswordI18N.AssignUTF8("kept");
  tmpl.Expdt = 9;
  tmpl.Reset();
  EXPECT_TRUE(tmpl.AddUserByTemplateSecret.IsEmpty());
  EXPECT_EQ(tmpl.Expdt, 0);
  EXPECT_FALSE(tmpl.GetPasswordI18N().IsEmpty()) << "the Unicode twin stays until destruction";
  static_assert(kSnbgIsWipingType<decltype(tmpl.PasswordCache)>, "the getter's copy wipes too");

  SNBGFindUserParms find;
  find.RequestedLocationI18N.AssignUTF8("\\HQ");
  find.FindUserLimitResultsNumber = -1;
  find.Reset();
  EXPECT_EQ(find.FindUserLimitResultsNumber, 0);
  EXPECT_STREQ(find.GetRequestedLocationI18N().GetUTF8(), "\\HQ");
  SNBGFindUserParms cached;
  cached.StoreResultInCache = true;
  SNBGFindUserParms copy(cached);
  EXPECT_FALSE(copy.StoreResultInCache) << "a copy never takes the cache flags";
  EXPECT_TRUE(copy.IsEqualTo(cached));
}

TEST_F(UserRecordsTest, EqualityTable) {
  const struct {
    const char* what;
    bool (*same)();
    bool expected;
  } kCases[] = {
      {"users list: patterns in other case",
       [] {
         SNBGUsersListParms a, b;
         a.UserPattern = "a*";
         b.UserPatternI18N.AssignUTF8("A*");
         return a.IsEqualTo(b);
       },
       true},
      {"users list: sub-locations",
       [] {
         SNBGUsersListParms a, b;
         b.IncludeSubLocations = true;
         return a.IsEqualTo(b);
       },
       false},
      {"find user: the negated filter",
       [] {
         SNBGFindUserParms a, b;
         b.UserOptionsFilterNegated = 1;
         return a.IsEqualTo(b);
       },
       false},
      {"find user: a pattern in other case",
       [] {
         SNBGFindUserParms a, b;
         a.LDAPEntriesPattern = "cn=a*";
         b.LDAPEntriesPatternI18N.AssignUTF8("CN=A*");
         return a.IsEqualTo(b);
       },
       true},
      {"add/update: through the embedded details",
       [] {
         SNBGUserAddUpdParms a, b;
         b.UserDetails.i18nUserName.AssignUTF8("other");
         return a.IsEqualTo(b);
       },
       false},
      {"metadata: text ignoring case",
       [] {
         SNBGFindUserOutputMetaDataParms a, b;
         a.UserApplicationMetadata.AssignUTF8("k=v");
         b.UserApplicationMetadata.AssignUTF8("K=V");
         return a.IsEqualTo(b);
       },
       true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.same(), c.expected);
  }
}

}  // namespace
