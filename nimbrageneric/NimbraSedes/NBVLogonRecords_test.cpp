#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <span>
#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

class LogonRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

// Both passes of Serialize; the size pass's count is the write pass's.
Bytes Write(NBVOutputRecordBase& record, const BINVERSIONINFO& peer, bool omit_header) {
  Bytes wire(record.Serialize(&peer, {}, omit_header));
  EXPECT_EQ(record.Serialize(&peer, wire, omit_header), wire.size());
  return wire;
}

TEST_F(LogonRecordsTest, EndBlockLayoutFollowsTheVaultVersion) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
    const char* error_msg;
    int32_t raw_output_size;
    uint32_t transaction_id;
    const char* gtid;
    uint32_t vault_state;
    int64_t master_startup_time;
  } kCases[] = {
      // Both texts as fixed areas; neither Raw_output_size nor uiTransactionId.
      {"end_block_3_00.hex", {3, 0, 0, 0}, 542, "Bad safe", 0, 0, "", 0, 0},
      {"end_block_5_50.hex", {5, 50, 0, 0}, 550, "Bad safe", 16, 9, "", 0, 0},
      // The Unicode wire form from 6.00; the bundle fields from 9.90 to 10.07.01.
      {"end_block_10_07_01.hex", {10, 7, 1, 0}, 86, "abc", 0, 256, "G7", 2, 1694498816},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    const ExactBytes received(wire, wire.size());
    Db_process_end_block_NG end;
    EXPECT_EQ(end.Deserialize(&c.peer, received.span()), c.size);
    EXPECT_EQ(end.m_Length.GetValue(), static_cast<int32_t>(c.size));
    EXPECT_EQ(end.m_Request_id.GetValue(), 7);
    EXPECT_EQ(end.m_Rc.GetValue(), 5) << "05 00 00 00 is 5: the numbers are little-endian";
    EXPECT_STREQ(end.m_Error_msg.Value().GetUTF8(), c.error_msg);
    EXPECT_TRUE(end.m_Msg.Value().IsEmpty());
    EXPECT_EQ(end.m_Raw_output_size.GetValue(), c.raw_output_size);
    EXPECT_EQ(end.m_uiTransactionId.GetValue(), c.transaction_id);
    EXPECT_STREQ(end.m_szGtid.GetTextStorage(), c.gtid);
    EXPECT_EQ(end.m_VaultState.GetValue(), c.vault_state);
    EXPECT_EQ(end.m_MasterStartupTime.GetValue(), c.master_startup_time);

    // What the emulator writes for the version it plays is what the client reads.
    Db_process_end_block_NG written;
    written.m_Length.SetValue(static_cast<int32_t>(c.size));
    written.m_Request_id.SetValue(7);
    written.m_ClientIndex.SetValue(1);
    written.m_Rc.SetValue(5);
    // Set from local-code-page text, the string goes out as UTF-16, as in the vector (with a
    // UTF-8 view made it goes out as UTF-8, as valid on the wire but another vector).
    written.m_Error_msg.Value().AssignAscii(c.error_msg);
    written.m_Output_records_count.SetValue(end.m_Output_records_count.GetValue());
    written.m_Output_size.SetValue(end.m_Output_size.GetValue());
    written.m_Raw_output_size.SetValue(c.raw_output_size);
    written.m_New_information.SetValue(end.m_New_information.GetValue());
    written.m_uiTransactionId.SetValue(c.transaction_id);
    written.m_szGtid.SetElement(c.gtid, 0);
    written.m_bIsSatellite.SetValue(true);
    written.m_VaultState.SetValue(c.vault_state);
    written.m_MasterStartupTime.SetValue(c.master_startup_time);
    EXPECT_EQ(HexOf(Write(written, c.peer, /*omit_header=*/false)), HexOf(wire))
        << "id -1024 carries no header";
  }
}

TEST_F(LogonRecordsTest, EndBlockCutShortIsRefused) {
  const Bytes wire = LoadNBVVector("end_block_5_50.hex");
  const BINVERSIONINFO peer = {5, 50, 0, 0};
  // The last byte of uiTransactionId is missing.
  const ExactBytes received(wire, wire.size() - 1);
  Db_process_end_block_NG end;
  ExpectProtocolFailure("GXRPT075E", [&] { end.Deserialize(&peer, received.span()); });
}

TEST_F(LogonRecordsTest, LogonRecordEndsWhereTheVaultVersionStops) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
    int32_t violations;
    const char* disclaimer;
    const char* last_ip;
    int32_t server_id;
  } kCases[] = {
      // Ends after PwdExpirationSeconds; the later fields keep their initial values.
      {"logon_5_00.hex", {5, 0, 0, 0}, 157, 0, "", "", 0},
      {"logon_10_05_00.hex", {10, 5, 0, 0}, 200, 3, "Be nice", "127.0.0.1", 7},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    const ExactBytes received(wire, wire.size());
    LogonOutputNG logon;
    EXPECT_EQ(logon.Deserialize(&c.peer, received.span()), c.size);
    EXPECT_EQ(logon.m_iOutputId.GetValue(), 24);
    EXPECT_EQ(logon.m_WSSecurityLevel.GetValue(), 2);
    EXPECT_STREQ(logon.m_AreaDesc.GetTextStorage(), "Office");
    EXPECT_EQ(logon.m_PasswordExpirationDate.GetValue(), 1600000000);
    EXPECT_EQ(logon.m_PwdExpirationSeconds.GetValue(), 86400);
    EXPECT_EQ(logon.m_ViolationsCount.GetValue(), c.violations);
    EXPECT_STREQ(logon.m_LogonLegalDisclaimer.GetTextStorage(), c.disclaimer);
    EXPECT_STREQ(logon.m_LastSuccessfulLogonIP.GetTextStorage(), c.last_ip);
    EXPECT_EQ(logon.m_ServerId.GetValue(), c.server_id);

    // The flat form, read back the way the logon reader walks it.
    uint64_t taken = 0;
    uint64_t flat_size = 0;
    LogonOutputNG reader;
    reader.DirectFlatten(&c.peer, received.span(), {}, taken, flat_size);
    Bytes flat(flat_size);
    reader.DirectFlatten(&c.peer, received.span(), flat, taken, flat_size);
    EXPECT_EQ(taken, c.size);
    std::span<const uint8_t> cursor = flat;
    EXPECT_EQ(reader.m_WSSecurityLevel.ReadFromOutputBuffer(&c.peer, cursor), 2);
    EXPECT_STREQ(reader.m_AreaDesc.ReadFromBuffer(&c.peer, cursor), "Office");
    EXPECT_EQ(cursor.size(), flat.size() - 2 - 129);
  }
}

TEST_F(LogonRecordsTest, SizesOfTheSessionAndChallengeRecords) {
  const struct {
    const char* what;
    NBVOutputRecordBase* (*make)();
    BINVERSIONINFO peer;
    uint64_t size;
  } kCases[] = {
      {"session info 9.70",
       [] { return static_cast<NBVOutputRecordBase*>(new LogonSessionInfoNG); },
       {9, 70, 0, 0},
       146},
      // CipherSuiteVersion from 9.80.
      {"session info 9.80",
       [] { return static_cast<NBVOutputRecordBase*>(new LogonSessionInfoNG); },
       {9, 80, 0, 0},
       147},
      {"partial impersonation 7.10.20",
       [] { return static_cast<NBVOutputRecordBase*>(new PartImperSessionInfoNG); },
       {7, 10, 20, 0},
       146},
      // SymEncryptionKey from 7.13, which is 7.10.30.
      {"partial impersonation 7.10.30",
       [] { return static_cast<NBVOutputRecordBase*>(new PartImperSessionInfoNG); },
       {7, 10, 30, 0},
       178},
      {"radius 9.90",
       [] { return static_cast<NBVOutputRecordBase*>(new RadiusChallengeOutputNG); },
       {9, 90, 0, 0},
       356},
      {"radius 9.95",
       [] { return static_cast<NBVOutputRecordBase*>(new RadiusChallengeOutputNG); },
       {9, 95, 0, 0},
       4452},
      // No field is sent before 10.05.00.
      {"token 10.04",
       [] { return static_cast<NBVOutputRecordBase*>(new TokenAuthDataOutputNG); },
       {10, 4, 0, 0},
       0},
      {"token 10.05.00",
       [] { return static_cast<NBVOutputRecordBase*>(new TokenAuthDataOutputNG); },
       {10, 5, 0, 0},
       2560},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::unique_ptr<NBVOutputRecordBase> record(c.make());
    EXPECT_EQ(record->Serialize(&c.peer, {}, /*omit_header=*/true), c.size);
    // Written and read back through the same table.
    const Bytes wire = Write(*record, c.peer, /*omit_header=*/true);
    std::unique_ptr<NBVOutputRecordBase> read(c.make());
    const ExactBytes received(wire, wire.size());
    EXPECT_EQ(read->Deserialize(&c.peer, received.span(), /*omit_header=*/true), c.size);
  }
}

TEST_F(LogonRecordsTest, PasswordChangeIsWrittenInTheVersionsForm) {
  const struct {
    BINVERSIONINFO peer;
    uint64_t size;
    size_t width;
  } kCases[] = {
      {{6, 50, 0, 0}, 80, 40},   // Password310 and New_Password310
      {{7, 0, 0, 0}, 314, 157},  // Password and New_Password
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.size);
    PasswordChangeLogonNG change;
    change.SetPassword("old-secret");
    change.SetNew_Password("n\xC3\xA9w-secret");
    const Bytes wire = Write(change, c.peer, /*omit_header=*/true);
    ASSERT_EQ(wire.size(), c.size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire.data())), "old-secret");
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(wire.data() + c.width)),
              "n\xC3\xA9w-secret");
    EXPECT_EQ(wire[c.width - 1], 0);
  }
}

TEST_F(LogonRecordsTest, PasswordTheFieldWouldCutIsRefused) {
  const BINVERSIONINFO old_vault = {6, 50, 0, 0};
  const BINVERSIONINFO new_vault = {7, 0, 0, 0};
  const std::string fits_old(39, 'p');
  const std::string too_long_for_old(40, 'p');
  const std::string too_long(157, 'p');

  PasswordChangeLogonNG change;
  // More than the 156 bytes that the field holds at all.
  ExpectProtocolFailure("NBSVL018E", [&] { change.SetPassword(too_long.c_str()); });
  EXPECT_STREQ(change.m_Password.GetTextStorage(), "") << "nothing of a refused text is kept";

  change.SetPassword(fits_old.c_str());
  change.SetNew_Password(too_long_for_old.c_str());
  // A vault older than 7.00 takes 40 bytes: 39 characters and the terminator.
  const std::string reason = ExpectProtocolFailure(
      "NBSVL018E", [&] { change.Serialize(&old_vault, {}, /*omit_header=*/true); });
  EXPECT_NE(reason.find("39"), std::string::npos) << reason;

  PasswordChangeLogonNG newer;
  newer.SetPassword(fits_old.c_str());
  newer.SetNew_Password(too_long_for_old.c_str());
  EXPECT_EQ(newer.Serialize(&new_vault, {}, /*omit_header=*/true), 314u);
}

TEST_F(LogonRecordsTest, SecretsAreWipedWhenTheRecordGoes) {
  alignas(PasswordChangeLogonNG) unsigned char area[sizeof(PasswordChangeLogonNG)];
  auto* change = new (area) PasswordChangeLogonNG;
  change->SetPassword("old-secret");
  change->SetNew_Password("new-secret");
  const auto* password = static_cast<const unsigned char*>(change->m_Password.GetValuePointer());
  const auto* new_password =
      static_cast<const unsigned char*>(change->m_New_Password.GetValuePointer());
  change->~PasswordChangeLogonNG();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(password), 157), std::string(157, '\0'));
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(new_password), 157), std::string(157, '\0'));
}

}  // namespace
