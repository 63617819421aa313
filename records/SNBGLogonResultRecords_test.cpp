#include "records/SNBGLogonResultRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGRecordReader.h"
#include "records/SNBGReplyMainFields.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLogonRecords.def"
#include "records/SNBGReplyMainFields.inc"

namespace {

using records_test::Bytes;
using records_test::FlatOf;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};
constexpr BINVERSIONINFO kPeer500 = {5, 0, 0, 0};
constexpr BINVERSIONINFO kPeer710 = {7, 10, 0, 0};

class LogonResultTest : public records_test::ReplyReadersTest {};

void FillLogonOutput(LogonOutputNG& reply) {
  reply.m_WSSecurityLevel.SetValue(7);
  reply.m_AreaDesc.SetElement("Area", 0);
  reply.m_PasswordCanExpire.SetValue(2);
  reply.m_PasswordExpirationDate.SetValue(-1);
  reply.m_OldSessionDiscType.SetValue(3);
  reply.m_LastLogonDate.SetValue(1700000000);
  reply.m_PwdExpirationSeconds.SetValue(3600);
  reply.m_ViolationsCount.SetValue(4);
  reply.m_LogonLegalDisclaimer.SetElement("Authorised use only", 0);
  reply.m_LastUnsuccessfulLogonDate.SetValue(1690000000);
  reply.m_LastUnsuccessfulLogonIP.SetElement("10.0.0.9", 0);
  reply.m_NumberOfUnsucssfulLogons.SetValue(2);
  reply.m_LastSuccessfulLogonIP.SetElement("10.0.0.8", 0);
  reply.m_ServerId.SetValue(11);
}

TEST_F(LogonResultTest, LogonReaderRowsFollowTheReplyRecord) {
  SNBGReplyMainFields<LogonOutputNG> reply;
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(reply));
}

TEST_F(LogonResultTest, LogonInfoFromRecentVault) {
  LogonOutputNG reply;
  FillLogonOutput(reply);
  const Bytes flat = FlatOf(reply, kPeer12);
  std::span<const uint8_t> cursor(flat);

  SNBGLogonInfo info;
  info.UserName.AssignUTF8("alice");
  info.SessionKeyKey.AssignChars("00ff");
  info.TimeDiff = 42;
  ASSERT_EQ(info.ReadFromOutput(&kPeer12, cursor), 0);
  EXPECT_TRUE(cursor.empty());
  EXPECT_TRUE(info.PasswordCanExpire) << "any value but 0 is true";
  EXPECT_EQ(info.PasswordExpirationDate, int64_t{-1}) << "widened with its sign";
  EXPECT_EQ(info.LastLogonDate, 1700000000);
  EXPECT_EQ(info.PwdExpirationSeconds, 3600);
  EXPECT_EQ(info.ViolationsCount, 4);
  EXPECT_STREQ(info.LogonLegalDisclaimer.Cstr(), "Authorised use only");
  EXPECT_EQ(info.LastUnsuccessfulLogonDate, 1690000000);
  EXPECT_STREQ(info.LastUnsuccessfulLogonIP.Cstr(), "10.0.0.9");
  EXPECT_EQ(info.NumberOfUnsucssfulLogons, 2);
  EXPECT_STREQ(info.LastSuccessfulLogonIP.Cstr(), "10.0.0.8");
  EXPECT_EQ(info.ServerId, 11);
  // What the logon code fills is not the reader's.
  EXPECT_STREQ(info.UserName.GetUTF8(), "alice");
  EXPECT_STREQ(info.SessionKeyKey.Cstr(), "00ff");
  EXPECT_EQ(info.TimeDiff, 42);
}

TEST_F(LogonResultTest, LogonInfoFromOldVaultStopsAfterPwdExpirationSeconds) {
  LogonOutputNG reply;
  FillLogonOutput(reply);
  const Bytes flat = FlatOf(reply, kPeer500);
  // Trailing bytes of the next record must stay unread.
  Bytes buffer = flat;
  buffer.push_back(0xAB);
  std::span<const uint8_t> cursor(buffer);

  SNBGLogonInfo info;
  info.ViolationsCount = 9;
  info.LogonLegalDisclaimer.AssignChars("stale");
  info.ServerId = 5;
  ASSERT_EQ(info.ReadFromOutput(&kPeer500, cursor), 0);
  EXPECT_EQ(cursor.size(), 1u);
  EXPECT_EQ(info.PwdExpirationSeconds, 3600);
  EXPECT_EQ(info.LastLogonDate, 1700000000);
  EXPECT_EQ(info.ViolationsCount, 0);
  EXPECT_EQ(info.LogonLegalDisclaimer.Length(), 0u);
  EXPECT_EQ(info.LastUnsuccessfulLogonDate, 0);
  EXPECT_EQ(info.LastUnsuccessfulLogonIP.Length(), 0u);
  EXPECT_EQ(info.NumberOfUnsucssfulLogons, 0);
  EXPECT_EQ(info.LastSuccessfulLogonIP.Length(), 0u);
  EXPECT_EQ(info.ServerId, 0);
}

TEST_F(LogonResultTest, LogonInfoShortBufferThrowsAndKeepsWhatWasRead) {
  LogonOutputNG reply;
  FillLogonOutput(reply);
  Bytes flat = FlatOf(reply, kPeer12);
  flat.resize(flat.size() - 2);  // the 32-bit ServerId is cut
  std::span<const uint8_t> cursor(flat);
  SNBGLogonInfo info;
  EXPECT_ANY_THROW(info.ReadFromOutput(&kPeer12, cursor));
  EXPECT_STREQ(info.LastSuccessfulLogonIP.Cstr(), "10.0.0.8");
}

TEST_F(LogonResultTest, LogonInfoDumpMasksSecretsAndBriefLeavesOutTimes) {
  SNBGLogonInfo info;
  info.SessionKeyKey.AssignChars("deadbeef");
  const uint8_t key[32] = {1, 2, 3};
  info.PartialImpersonationSymEncryptionKey.Assign(key, sizeof(key));
  info.ServerId = 77;

  MuscleString full;
  uint64_t len = 0;
  ASSERT_EQ(info.DumpXml(full, len, 0, 0, /*brief=*/false, false), 0);
  const std::string full_text = full.Cstr();
  EXPECT_EQ(full_text.find("deadbeef"), std::string::npos);
  EXPECT_NE(full_text.find("<Field Name=\"SessionKeyKey\" Type=\"DestructableString\">...</Field>"),
            std::string::npos);
  EXPECT_NE(full_text.find("\"LogonInfo\""), std::string::npos);
  EXPECT_NE(full_text.find("PasswordExpirationDate"), std::string::npos);
  EXPECT_NE(full_text.find("PartialImpersonationSymEncryptionKey"), std::string::npos);

  MuscleString brief;
  info.DumpXml(brief, len, 0, 0, /*brief=*/true, false);
  const std::string brief_text = brief.Cstr();
  for (const char* left_out :
       {"PasswordExpirationDate", "\"LastLogonDate\"", "LastUnsuccessfulLogonDate", "ServerId",
        "TimeDiff", "PartialImpersonationSymEncryptionKey"}) {
    SCOPED_TRACE(left_out);
    EXPECT_EQ(brief_text.find(left_out), std::string::npos);
  }
  EXPECT_NE(brief_text.find("SessionKeyKey"), std::string::npos);
}

TEST_F(LogonResultTest, LogonInfoResetWipesAndIsEqualComparesNamesWithoutCase) {
  SNBGLogonInfo a;
  SNBGLogonInfo b;
  a.UserName.AssignUTF8("Alice");
  b.UserName.AssignUTF8("alice");
  EXPECT_TRUE(a.IsEqual(b));
  b.SessionKeyKey.AssignChars("AB");
  a.SessionKeyKey.AssignChars("ab");
  EXPECT_FALSE(a.IsEqual(b)) << "the session key compares byte for byte";
  a.Reset();
  EXPECT_EQ(a.SessionKeyKey.Length(), 0u);
  EXPECT_TRUE(a.UserName.IsEmpty());
  EXPECT_TRUE(a.IsEqual(SNBGLogonInfo()));
}

// Session keys and tickets go in members that wipe what they held.
static_assert(kSnbgIsWipingType<decltype(SNBGPartialImpersonateSessionInfo::Session_Key)>);
static_assert(kSnbgIsWipingType<decltype(SNBGPartialImpersonateSessionInfo::Ticket)>);
static_assert(kSnbgIsWipingType<decltype(SNBGImpersonationTicket::Ticket)>);
static_assert(kSnbgIsWipingType<decltype(SNBGLogonSessionInfo::Session_Key)>);
static_assert(kSnbgIsWipingType<decltype(SNBGLogonSessionInfo::Ticket)>);

TEST_F(LogonResultTest, LogonSessionInfoMasksItsKeyAndTicket) {
  SNBGLogonSessionInfo info;
  const uint8_t secret[4] = {0xDE, 0xAD, 0xBE, 0xEF};
  info.Session_Key.Assign(secret, sizeof(secret));
  info.Ticket.Assign(secret, sizeof(secret));
  info.User_Index = 3;
  info.InputTimestamp = 1000;
  MuscleString full;
  uint64_t len = 0;
  info.DumpXml(full, len, 0, 0, /*brief=*/false, false);
  const std::string full_text = full.Cstr();
  EXPECT_NE(full_text.find("<Field Name=\"User_Index\" Type=\"UserIndexType\">3</Field>"),
            std::string::npos);
  EXPECT_NE(full_text.find("<Field Name=\"Session_Key\" Type=\"Buffer\">...</Field>"),
            std::string::npos);
  EXPECT_NE(full_text.find("<Field Name=\"Ticket\" Type=\"Buffer\">...</Field>"),
            std::string::npos);
  EXPECT_EQ(full_text.find("DEADBEEF"), std::string::npos);
  EXPECT_EQ(full_text.find("deadbeef"), std::string::npos);

  SNBGLogonSessionInfo copy;
  copy.CopyFrom(info);
  EXPECT_TRUE(copy.IsEqual(info));
  info.Reset();
  EXPECT_EQ(info.Session_Key.GetSize(), 0u);
  EXPECT_EQ(info.User_Index, 0);
  EXPECT_FALSE(copy.IsEqual(info));
}

TEST_F(LogonResultTest, PartialImpersonationKeyOnlyFromVaultsThatCarryIt) {
  PartImperSessionInfoNG reply;
  reply.m_User_Index.SetValue(17);
  for (uint8_t i = 0; i < 80; ++i) {
    reply.m_Session_Key.SetElement(&i, i);
  }
  const uint8_t t = 0x5A;
  reply.m_Ticket.SetElement(&t, 15);
  reply.m_Vault_Id.SetElement("VAULT-ID", 0);
  reply.m_InputTimestamp.SetValue(1000);
  reply.m_OutputTimestamp.SetValue(2000);
  const uint8_t k = 0xC3;
  reply.m_SymEncryptionKey.SetElement(&k, 31);

  struct Case {
    const BINVERSIONINFO* peer;
    uint32_t key_size;
  } cases[] = {{&kPeer12, 32}, {&kPeer710, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key_size);
    const Bytes flat = FlatOf(reply, *c.peer);
    std::span<const uint8_t> cursor(flat);
    SNBGPartialImpersonateSessionInfo info;
    ASSERT_EQ(info.ReadFromOutput(c.peer, cursor), 0);
    EXPECT_TRUE(cursor.empty());
    EXPECT_EQ(info.User_Index, 17);
    ASSERT_EQ(info.Session_Key.GetSize(), 80u);
    EXPECT_EQ(info.Session_Key.GetData()[79], 79);
    ASSERT_EQ(info.Ticket.GetSize(), 16u);
    EXPECT_EQ(info.Ticket.GetData()[15], 0x5A);
    ASSERT_EQ(info.Vault_Id.GetLength(), 40u) << "the fixed field as carried";
    EXPECT_EQ(std::memcmp(info.Vault_Id.GetData(), "VAULT-ID\0", 9), 0);
    EXPECT_EQ(info.InputTimestamp, 1000);
    EXPECT_EQ(info.OutputTimestamp, 2000);
    ASSERT_EQ(info.SymEncryptionKey.GetSize(), c.key_size);
    if (c.key_size != 0) {
      EXPECT_EQ(info.SymEncryptionKey.ToVector()[31], 0xC3);
    }
  }

  SNBGPartialImpersonateSessionInfo info;
  const uint8_t key[32] = {0x77};
  info.SymEncryptionKey.Assign(key, sizeof(key));
  info.User_Index = 5;
  MuscleString full;
  uint64_t len = 0;
  info.DumpXml(full, len, 0, 0, /*brief=*/false, false);
  const std::string full_text = full.Cstr();
  EXPECT_NE(full_text.find("\"PartialImpersonateSessionInfo\""), std::string::npos);
  EXPECT_NE(full_text.find("<Field Name=\"User_Index\" Type=\"UserIndexType\">5</Field>"),
            std::string::npos);
  EXPECT_NE(full_text.find("<Field Name=\"SymEncryptionKey\" "
                           "Type=\"DestructableBufferForManaged\">...</Field>"),
            std::string::npos);
  MuscleString brief;
  info.DumpXml(brief, len, 0, 0, /*brief=*/true, false);
  const std::string brief_text = brief.Cstr();
  EXPECT_EQ(brief_text.find("SymEncryptionKey"), std::string::npos);
  EXPECT_EQ(brief_text.find("InputTimestamp"), std::string::npos);
  EXPECT_NE(brief_text.find("<Field Name=\"Ticket\" Type=\"Buffer\">...</Field>"),
            std::string::npos);
}

TEST_F(LogonResultTest, TicketAndTokenReaders) {
  ImpersonationTicketOutputNG ticket_reply;
  const uint8_t t = 9;
  ticket_reply.m_Ticket.SetElement(&t, 0);
  ticket_reply.m_SymEncryptionKey.SetElement(&t, 1);
  const Bytes ticket_flat = FlatOf(ticket_reply, kPeer710);
  std::span<const uint8_t> ticket_cursor(ticket_flat);
  SNBGImpersonationTicket ticket;
  ticket.ReadFromOutput(&kPeer710, ticket_cursor);
  EXPECT_TRUE(ticket_cursor.empty());
  EXPECT_EQ(ticket.Ticket.GetSize(), 16u);
  EXPECT_EQ(ticket.SymEncryptionKey.GetSize(), 0u) << "the key comes from 7.10.30 on";

  ImpersonationTokenOutputNG token_reply;
  token_reply.m_SymEncryptionKey.SetElement(&t, 0);
  token_reply.m_AuthenticationToken.SetElement("0123456789", 0);
  const Bytes token_flat = FlatOf(token_reply, kPeer12);
  std::span<const uint8_t> token_cursor(token_flat);
  SNBGImpersonationToken token;
  token.ReadFromOutput(&kPeer12, token_cursor);
  EXPECT_TRUE(token_cursor.empty());
  EXPECT_EQ(token.SymEncryptionKey.GetSize(), 32u);
  ASSERT_EQ(token.AuthenticationToken.GetLength(), 11u) << "the text and its terminating zero";
  EXPECT_EQ(token.AuthenticationToken.GetData()[10], 0);

  // Before 10.7 neither field is carried: both empty, nothing read.
  std::span<const uint8_t> old_cursor(token_flat);
  token.ReadFromOutput(&kPeer710, old_cursor);
  EXPECT_EQ(old_cursor.size(), token_flat.size());
  EXPECT_EQ(token.AuthenticationToken.GetLength(), 0u);
  EXPECT_EQ(token.SymEncryptionKey.GetSize(), 0u);
}

}  // namespace
