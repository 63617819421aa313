#include "records/SNBGFindUserRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVFindUserRecords.h"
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

class FindUserReadersTest : public records_test::ReplyReadersTest {};
using records_test::ReadWhole;
using records_test::Utf8;

TEST_F(FindUserReadersTest, AFoundUserAcrossVersionsAndTheLegacySwitch) {
  FindUserOutputNG reply;
  reply.m_UserName.Value().AssignUTF8("alice");
  reply.m_Location.Value().AssignUTF8("\\Europe");
  reply.m_Options.SetValue(1);
  reply.m_nQuota.SetValue(-1);
  reply.m_i64UserObjectId.SetValue(int64_t{1} << 33);
  reply.m_UsersAdmin.SetValue(1);
  reply.m_SafesAdmin.SetValue(0);
  reply.m_RulesAdmin.SetValue(1);
  reply.m_StationsAdmin.SetValue(0);
  reply.m_UserAuths.SetValue(0x80000001u);
  reply.m_KeyFileName.Value().AssignUTF8("alice.key");
  reply.m_FromHour.SetValue(int8_t{8});
  reply.m_ToHour.SetValue(int8_t{18});
  reply.m_Expdt.SetValue(-1);
  reply.m_AuthType.SetValue(int16_t{2});
  reply.m_FirstName.Value().AssignUTF8("Alice");
  reply.m_Notes.Value().AssignUTF8("on call");
  reply.m_CertificateDN.Value().AssignUTF8("CN=alice");
  reply.m_LDAPDirName.Value().AssignUTF8("corp");
  reply.m_i18nCreatorName.Value().AssignUTF8("admin");
  reply.m_PrevLogonDate.SetValue(-7);
  reply.m_i18nGroupDescription.Value().AssignUTF8("group text");
  reply.m_i64ExternalGroupObjectId.SetValue(int64_t{-3});
  reply.m_iUserTypeId.SetValue(4);
  reply.m_i18nApplicationMetadata.Value().AssignUTF8("meta");
  reply.m_CreationDate.SetValue(1700000000);
  reply.m_CreatedBy.Value().AssignUTF8("root");
  reply.m_LastClientVersion.Value().AssignUTF8("12.1");
  reply.m_LastModifiedBy.Value().AssignUTF8("ops");
  reply.m_bIsUserLoggedOn.SetValue(int16_t{1});
  const struct {
    const char* why;
    BINVERSIONINFO peer;
    bool legacy;
    bool seven;  // the fields that exist from 7.00 only
  } kCases[] = {
      {"a current vault", {11, 7, 0, 0}, false, true},
      {"the legacy switch on", {11, 7, 0, 0}, true, true},
      {"a 5.00 vault", {5, 0, 0, 0}, true, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    SetRecordsUnicodeOnly(!c.legacy);
    SNBGFindUser user;
    ReadWhole(reply, user, c.peer);
    const auto pair = [&](Stringic& narrow, CNBGI18NString& unicode) {
      EXPECT_EQ(Utf8(unicode), "") << "Unicode twin cleared";
      return c.legacy ? Str(narrow) : Utf8(unicode);
    };
    if (c.legacy) {
      EXPECT_EQ(pair(user.UserName, user.i18nUserName), "alice");
      EXPECT_EQ(pair(user.Location, user.i18nLocation), "\\Europe");
      EXPECT_EQ(pair(user.KeyFileName, user.i18nKeyFileName), "alice.key");
      EXPECT_EQ(pair(user.CertificateDN, user.i18nCertificateDN), "CN=alice");
      EXPECT_EQ(Str(user.LDAPDirName), "corp");
      EXPECT_EQ(pair(user.CreatorName, user.i18nCreatorName), "admin");
      EXPECT_EQ(Str(user.PersonalDetails.FirstName), "Alice");
      EXPECT_EQ(pair(user.GroupDescription, user.i18nGroupDescription), "group text");
    } else {
      EXPECT_EQ(Utf8(user.i18nUserName), "alice");
      EXPECT_EQ(Utf8(user.i18nLDAPDirName), "corp");
      EXPECT_EQ(Utf8(user.i18nApplicationMetadata), "meta");
      EXPECT_EQ(Utf8(user.PersonalDetails.i18nNotes), "on call");
      EXPECT_EQ(Str(user.UserName), "");
    }
    EXPECT_EQ(user.Options, 1);
    EXPECT_EQ(user.nQuota, -1);
    EXPECT_EQ(user.i64UserObjectId, int64_t{1} << 33);
    EXPECT_EQ(user.bUsersAdmin, 1);
    EXPECT_EQ(user.bSafesAdmin, 0);
    EXPECT_EQ(user.bRulesAdmin, 1) << "each right from the field of its own name";
    EXPECT_EQ(user.bStationsAdmin, 0);
    EXPECT_EQ(user.UserAuths, 0x80000001u);
    EXPECT_EQ(user.FromHour, 8);
    EXPECT_EQ(user.ToHour, 18);
    EXPECT_EQ(user.Expdt, -1);
    EXPECT_EQ(user.AuthType, 2);
    EXPECT_EQ(user.PrevLogonDate, -7);
    EXPECT_EQ(user.i64ExternalGroupObjectId, -3);
    EXPECT_EQ(user.UserTypeId, 4);
    EXPECT_EQ(user.CreationDate, c.seven ? 1700000000 : 0);
    EXPECT_EQ(Utf8(user.CreatedBy), c.seven ? "root" : "") << "no narrow twin";
    EXPECT_EQ(Utf8(user.LastClientVersion), c.seven ? "12.1" : "");
    EXPECT_EQ(Utf8(user.LastModifiedBy), c.seven ? "ops" : "");
    EXPECT_EQ(user.bIsUserLoggedOn, c.seven ? 1 : 0);
  }
}

TEST_F(FindUserReadersTest, MetadataAndTheExternalObject) {
  FindUserExtendMetaDataNG metadata_reply;
  metadata_reply.m_i18nApplicationMetadata.Value().AssignUTF8("k=v");
  SNBGExtendMetaData metadata;
  ReadWhole(metadata_reply, metadata, BINVERSIONINFO{11, 7, 0, 0});
  EXPECT_EQ(Utf8(metadata.ApplicationMetadata), "k=v");
  SNBGExtendMetaData old;
  ReadWhole(metadata_reply, old, BINVERSIONINFO{7, 10, 0, 0});
  EXPECT_EQ(Utf8(old.ApplicationMetadata), "") << "from 7.16 only";

  ExternalObjectOperationOutputNG object_reply;
  object_reply.m_i18nUserName.Value().AssignUTF8("svc-account");
  for (const BINVERSIONINFO& peer : {BINVERSIONINFO{11, 7, 0, 0}, BINVERSIONINFO{5, 90, 0, 0}}) {
    SCOPED_TRACE(peer.major);
    SetRecordsUnicodeOnly(false);
    SNBGExternalObjectDetails details;
    ReadWhole(object_reply, details, peer);
    EXPECT_EQ(Str(details.UserName), "svc-account");
    EXPECT_EQ(Utf8(details.i18nUserName), "");
  }
}

}  // namespace
