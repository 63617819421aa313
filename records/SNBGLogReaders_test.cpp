// The readers of the log entry and of the licence records, fed reply records built by hand and
// flattened as the reply layer does it.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>

#include "nimbrageneric/NimbraSedes/NBVLogRecords.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGRecordReader.h"
#include "records/SNBGLogRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLogRecords.def"
#include "records/SNBGReplyMainFields.inc"

namespace {

using records_test::Bytes;
using records_test::FlatOf;
using records_test::Str;

constexpr BINVERSIONINFO kPeer1200 = {12, 0, 0, 0};
constexpr BINVERSIONINFO kPeer900 = {9, 0, 0, 0};  // before the licensed SSH keys
constexpr BINVERSIONINFO kPeer460 = {4, 60, 0, 0};  // narrow message, no user type

class LogReadersTest : public records_test::ReplyReadersTest {};

template <typename Reply, typename Record>
void ReadWhole(Reply& reply, Record& record, const BINVERSIONINFO& peer) {
  const Bytes flat = FlatOf(reply, peer);
  std::span<const uint8_t> cursor(flat);
  ASSERT_EQ(record.ReadFromOutput(&peer, cursor), 0);
  EXPECT_TRUE(cursor.empty());
}

TEST_F(LogReadersTest, LogEntryAcrossVersions) {
  SNBGReplyMainFields<LogSumOutputNG> main_fields;
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(main_fields));
  for (const BINVERSIONINFO* peer : {&kPeer1200, &kPeer460}) {
    SCOPED_TRACE(peer->major);
    const bool v7 = peer == &kPeer1200;
    LogSumOutputNG reply;
    reply.m_i64RecordId.SetValue(int64_t{900});
    reply.m_i64IssuerUserId.SetValue(int64_t{12});
    reply.m_Time.SetValue(-7);
    reply.m_TsMsgCode.SetValue(22);
    reply.m_TsMsgData.Value().AssignUTF8("U=alice");
    const int64_t ids[5] = {1, 2, 3, 4, 5};
    for (uint32_t i = 0; i < 5; ++i) {
      reply.m_i64RelatedObjectIdVec.SetElement(&ids[i], i);
    }
    reply.m_ClientId.Value().AssignUTF8("PVWA");
    reply.m_ExternalLogOperationTime.SetValue(33);
    reply.m_iOptions.SetValue(1);
    reply.m_iUserTypeId.SetValue(4);
    reply.m_UserTypeName.Value().AssignUTF8("EPV");
    reply.m_ExternalIdentifier.Value().AssignUTF8("ext-1");
    SNBGLogOutput entry;
    entry.SafeId = 77;
    ReadWhole(reply, entry, *peer);
    EXPECT_EQ(entry.RecordId, 900);
    EXPECT_EQ(entry.IssuerId, 12);
    EXPECT_EQ(entry.Time, -7);
    EXPECT_EQ(entry.MsgCode, 22);
    EXPECT_STREQ(entry.Msg.GetUTF8(), "U=alice");
    EXPECT_EQ(entry.TempIDsVec, (SNBGRelatedObjectIds{1, 2, 3, 4, 5}));
    EXPECT_STREQ(entry.ClientId.GetUTF8(), "PVWA") << "a fixed area from 4.50";
    EXPECT_EQ(entry.ExternalOperationTime, 33);
    EXPECT_EQ(entry.Options, 1);
    EXPECT_EQ(entry.UserTypeId, v7 ? 4 : 0) << "from 5.00";
    EXPECT_STREQ(entry.UserTypeName.GetUTF8(), v7 ? "EPV" : "");
    EXPECT_STREQ(entry.ExternalIdentifier.GetUTF8(), v7 ? "ext-1" : "");
    EXPECT_EQ(entry.SafeId, 77) << "what the reply does not carry stays";
  }
}

TEST_F(LogReadersTest, LicenceAndItsUserTypes) {
  for (const BINVERSIONINFO* peer : {&kPeer1200, &kPeer900}) {
    SCOPED_TRACE(peer->major);
    LicenseInformationOutputNG reply;
    reply.m_szCustomerId.SetElement("ACME", 0);
    reply.m_lVaultDB.SetValue(3);
    const uint16_t parts[4] = {14, 2, 0, 1};
    for (uint32_t i = 0; i < 4; ++i) {
      reply.m_LicenseVersion.SetElement(&parts[i], i);
    }
    reply.m_ttLicenseExpirationDate.SetValue(-1);
    reply.m_lTotalLicensedUsers.SetValue(500);
    reply.m_iExistingObjects.SetValue(41);
    reply.m_szLicensedClients.SetElement("PIM,PVWA", 0);
    reply.m_bIgnoreDisabledUsers.SetValue(int16_t{1});
    reply.m_i64ComponentFlag.SetValue(int64_t{1} << 33);
    reply.m_lLicensedSSHKeys.SetValue(9);
    SNBGLicenseInformationOutput licence;
    ReadWhole(reply, licence, *peer);
    EXPECT_EQ(Str(licence.CustomerId), "ACME");
    EXPECT_EQ(licence.VaultDB, 3);
    EXPECT_EQ(licence.LicenseVersion, (SNBGVersionParts{14, 2, 0, 1}));
    EXPECT_EQ(licence.LicenseExpirationDate, -1) << "a 32-bit time sign-extended";
    EXPECT_EQ(licence.TotalLicensedUsers, 500);
    EXPECT_EQ(licence.ExistingObjects, 41);
    EXPECT_EQ(Str(licence.LicensedClients), "PIM,PVWA");
    EXPECT_EQ(licence.IgnoreDisabledUsers, 1);
    EXPECT_EQ(licence.ComponentFlag, int64_t{1} << 33);
    EXPECT_EQ(licence.LicensedSSHKeys, peer == &kPeer1200 ? 9 : 0) << "from 9.01";
  }

  LicensedUserTypeInformationOutputNG type_reply;
  type_reply.m_szUserTypeName.SetElement("EPVUser", 0);
  type_reply.m_iUserTypeID.SetValue(2);
  type_reply.m_szUserTypeDescription.SetElement("Vault user", 0);
  type_reply.m_i64UserTypeOptionFlag.SetValue(int64_t{6});
  type_reply.m_iLicensedUsers.SetValue(100);
  type_reply.m_iCurrentlyLoggedOnUsers.SetValue(8);
  type_reply.m_szAllowedClients.SetElement("PIM\x1EPVWA", 0);
  SNBGLicensedUserTypeInformationOutput type;
  ReadWhole(type_reply, type, kPeer1200);
  EXPECT_EQ(Str(type.UserTypeName), "EPVUser");
  EXPECT_EQ(type.UserTypeID, 2);
  EXPECT_EQ(Str(type.UserTypeDescription), "Vault user");
  EXPECT_EQ(type.UserTypeOptionFlag, 6);
  EXPECT_EQ(type.LicensedUsers, 100);
  EXPECT_EQ(type.CurrentlyLoggedOnUsers, 8);
  EXPECT_EQ(Str(type.AllowedClients), "PIM\x1EPVWA");
}

}  // namespace
