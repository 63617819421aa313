#include "records/SNBGUserDetailsRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "records/RecordsTestSupport.h"

namespace {

using records_test::Dump;

class UserDetailsRecordsTest : public records_test::RecordsTest {};

size_t Count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
    ++n;
  }
  return n;
}

TEST_F(UserDetailsRecordsTest, DetailsDefaultsAndReset) {
  SNBGUserDetails details;
  EXPECT_EQ(details.GetStructVersion(), 1);
  EXPECT_STREQ(details.Location.Cstr(), "\\");
  EXPECT_EQ(details.FromHour, 0);
  EXPECT_EQ(details.ToHour, 24);

  details.Location.AssignChars("\\Branch");
  details.i18nLocation.AssignUTF8("\\Kept");
  details.ToHour = 17;
  details.UserRetPd = 9;
  const uint8_t print[3] = {1, 2, 3};
  details.mdCertFingerprint.Assign(print, 3);
  details.PersonalDetails.Email1.AssignChars("a@b.c");
  details.i18nManagingGroupName.AssignUTF8("Admins");
  details.Reset();
  EXPECT_STREQ(details.Location.Cstr(), "\\");
  EXPECT_STREQ(details.GetLocationI18N().GetUTF8(), "\\Kept");
  EXPECT_EQ(details.ToHour, 24);
  EXPECT_EQ(details.UserRetPd, 0);
  EXPECT_EQ(details.mdCertFingerprint.GetSize(), 0u);
  EXPECT_EQ(details.PersonalDetails.Email1.Length(), 0u);
  EXPECT_TRUE(details.i18nManagingGroupName.IsEmpty());
}

TEST_F(UserDetailsRecordsTest, DetailsCheckUserNameThenMetadataLength) {
  const struct {
    const char* what;
    const char* name;
    size_t metadata;
    const char* code;  // "" when accepted
    const char* text;
  } kCases[] = {
      {"empty name, 3999 bytes", "", 3999, "", ""},
      {"4000 bytes", "alice", 4000, "NBSVL020E",
       "NBSVL020E ApplicationMetadata must be shorter than 3999 characters."},
      {"bad name first", "ends.", 4000, "NBSVL012E", nullptr},
      {"name with a pipe", "a|b", 0, "NBSVL010E", nullptr},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    CNBGError::Current().Clear();
    SNBGUserDetails details;
    details.UserName.AssignChars(c.name);
    details.ApplicationMetadata.AssignChars(std::string(c.metadata, 'm').c_str());
    const int rc = details.CheckParms();
    if (c.code[0] == '\0') {
      EXPECT_EQ(rc, 0);
      continue;
    }
    ASSERT_LT(rc, 0);
    const CNBGError::Entry& newest = CNBGError::Current().GetEntries().front();
    EXPECT_STREQ(newest.code, c.code);
    EXPECT_EQ(newest.number, rc);
    if (c.text != nullptr) {
      EXPECT_STREQ(newest.text.Cstr(), c.text);
    }
  }
}

TEST_F(UserDetailsRecordsTest, DetailsCompareThroughTheGettersAndCopyEverything) {
  SNBGUserDetails a;
  a.UserName.AssignChars("alice");
  a.bUsersAdmin = true;
  a.PersonalDetails.Email1.AssignChars("a");
  const uint8_t print[2] = {9, 8};
  a.mdCertFingerprint.Assign(print, 2);
  SNBGUserDetails b;
  b = a;
  EXPECT_TRUE(b.IsEqualTo(a));
  EXPECT_EQ(b.mdCertFingerprint.GetSize(), 2u);
  b.UserName.AssignChars("");
  b.i18nUserName.AssignUTF8("ALICE");
  b.PersonalDetails.Email1.AssignChars("");
  b.PersonalDetails.i18nEmail1.AssignUTF8("A");
  EXPECT_TRUE(b.IsEqualTo(a)) << "names that differ in case only are the same user";
  b.mdCertFingerprint.Assign(print, 1);
  EXPECT_FALSE(b.IsEqualTo(a));
}

TEST_F(UserDetailsRecordsTest, DumpsNestTheDetailsAndLeaveOutTimesAndIdsInBrief) {
  SNBGUserDetailsEX ex;
  ex.Details.mdCertFingerprint.Assign(reinterpret_cast<const uint8_t*>("secretprint"), 11);
  ex.UserGroupLists.push_back(new SNBGUserGroup);
  const std::string full = Dump(ex, false);
  EXPECT_EQ(full.find("secretprint"), std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"mdCertFingerprint\" Type=\"DestructableBuffer\">...</Field>"),
            std::string::npos);
  EXPECT_NE(full.find("<Item Name=\"UserDetails\">"), std::string::npos);
  EXPECT_NE(full.find("<Item Name=\"UserPersonalDetails\">"), std::string::npos);
  EXPECT_NE(full.find("Name=\"UserGroup\" ItemNumber=\"1\""), std::string::npos);
  EXPECT_LT(full.find("Name=\"Options\""), full.find("<Item Name=\"UserPersonalDetails\">"));
  EXPECT_LT(full.find("<Item Name=\"UserPersonalDetails\">"), full.find("Name=\"CertificateDN\""));

  const std::string brief = Dump(ex, true);
  for (const char* name : {"Expdt", "i64CreatorObjectId", "PrevLogonDate", "LastLogonDate",
                           "UserTypeId", "CreationDate", "i64ManagingGroupObjectId"}) {
    SCOPED_TRACE(name);
    const std::string field = std::string("Name=\"") + name + "\"";
    EXPECT_NE(full.find(field), std::string::npos);
    EXPECT_EQ(brief.find(field), std::string::npos);
  }
  EXPECT_EQ(Count(brief, "Type=\"I18NString\""), Count(full, "Type=\"I18NString\""))
      << "brief keeps every personal field";

  SNBGUserDetailsEX copy(ex);
  ASSERT_EQ(copy.UserGroupLists.size(), 1u);
  EXPECT_NE(copy.UserGroupLists[0], ex.UserGroupLists[0]);
  EXPECT_FALSE(copy.IsEqualTo(ex)) << "lists compare by element pointers";
}

TEST_F(UserDetailsRecordsTest, PersonalDetailsAndListEntries) {
  SNBGUserPersonalDetails narrow;
  narrow.Email1.AssignChars("a");
  SNBGUserPersonalDetails unicode;
  unicode.i18nEmail1.AssignUTF8("A");
  EXPECT_TRUE(narrow.IsEqualTo(unicode));
  unicode.Reset();
  EXPECT_STREQ(unicode.GetEmail1I18N().GetUTF8(), "A") << "Reset keeps the Unicode twins";
  narrow.Reset();
  EXPECT_STREQ(narrow.GetEmail1I18N().GetUTF8(), "");

  // List entries compare by their narrow names only.
  SNBGUser first;
  first.i18nUserName.AssignUTF8("alice");
  SNBGUser second;
  second.i18nUserName.AssignUTF8("bob");
  EXPECT_TRUE(first.IsEqualTo(second));
  second.nQuota = 1;
  EXPECT_FALSE(first.IsEqualTo(second));
  const std::string brief = Dump(first, true);
  EXPECT_EQ(brief.find("i64UserObjectId"), std::string::npos);
  EXPECT_NE(brief.find("Name=\"UserName\" Type=\"GroupOrUserNameI18N\""), std::string::npos);
}

}  // namespace
