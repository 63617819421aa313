#include "records/SNBGFindUserRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "records/RecordsTestSupport.h"

namespace {

using records_test::Dump;
using records_test::FieldLines;
using records_test::Str;

class FindUserRecordsTest : public records_test::RecordsTest {};

TEST_F(FindUserRecordsTest, DumpNestsTheDetailsAndListsTheMetadata) {
  SNBGFindUser user;
  user.i18nUserName.AssignUTF8("alice");
  user.Expdt = -1;
  user.bRulesAdmin = 1;
  user.PersonalDetails.i18nFirstName.AssignUTF8("Al&ce");
  user.CreatedBy.AssignUTF8("admin");
  auto* item = new SNBGExtendMetaData;
  item->ApplicationMetadata.AssignUTF8("app=1");
  user.ExtendMetaDataLists.push_back(item);

  const std::string full = Dump(user, false);
  EXPECT_NE(full.find("<Field Name=\"Expdt\" Type=\"time_t\">-1</Field>"), std::string::npos);
  EXPECT_LT(full.find("Name=\"AuthType\""), full.find("<Item Name=\"UserPersonalDetails\">"));
  EXPECT_LT(full.find("<Item Name=\"UserPersonalDetails\">"), full.find("Name=\"CertificateDN\""));
  EXPECT_NE(full.find("Al&amp;ce"), std::string::npos);
  EXPECT_NE(full.find("<Item Name=\"ExtendMetaData\" ItemNumber=\"1\">"), std::string::npos);
  const std::string brief = Dump(user, true);
  for (const char* gone :
       {"i64UserObjectId", "i64LocationId", "\"Expdt\"", "i64CreatorObjectId", "PrevLogonDate",
        "LastLogonDate", "i64ExternalGroupObjectId", "UserTypeId", "\"CreationDate\"",
        "LastClientVersion"}) {
    SCOPED_TRACE(gone);
    EXPECT_NE(full.find(gone), std::string::npos);
    EXPECT_EQ(brief.find(gone), std::string::npos);
  }
  EXPECT_EQ(FieldLines(full) - FieldLines(brief), 10u);

  SNBGFindUser copy(user);
  ASSERT_EQ(copy.ExtendMetaDataLists.size(), 1u);
  EXPECT_NE(copy.ExtendMetaDataLists[0], item);
  EXPECT_STREQ(copy.PersonalDetails.i18nFirstName.GetUTF8(), "Al&ce");
  EXPECT_FALSE(copy.IsEqualTo(user)) << "the metadata items are new objects";
  copy.Reset();
  EXPECT_TRUE(copy.ExtendMetaDataLists.empty());
  EXPECT_TRUE(copy.CreatedBy.IsEmpty());

  SNBGFindUser a, b;
  a.UserName = "Alice";
  b.UserName = "ALICE";
  a.i18nUserName.AssignUTF8("x");
  EXPECT_TRUE(a.IsEqualTo(b)) << "narrow halves, ignoring case";
  b.bStationsAdmin = 1;
  EXPECT_FALSE(a.IsEqualTo(b));

  SNBGFindUsersList list;
  list.FindUsers.push_back(new SNBGFindUser(user));
  const SNBGFindUsersList& same_list = list;
  list = same_list;  // assigned to itself
  EXPECT_EQ(list.FindUsers.size(), 1u);
  SNBGExternalObjectDetails external;
  external.i18nUserName.AssignUTF8("ext");
  EXPECT_NE(Dump(external, true).find(
                "<Field Name=\"UserName\" Type=\"GroupOrUserNameI18N\">ext</Field>"),
            std::string::npos);
}

}  // namespace
