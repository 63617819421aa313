// The application-secret transactions through the client session, its local bridge and the
// manager, against an emulator: a secret written, replaced, read back among others (one list
// element per secret), removed; and another user's secrets refused to a user without the right.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/CNBCBridgeLocalSession.h"
#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"

namespace {


SNBGASMWriteParms Write(const char* id, const char* data, int16_t action = 1) {
  SNBGASMWriteParms write;
  write.EntityType = 3;
  write.WriteAction = action;
  write.Type = MuscleString("api-key");
  write.Version = MuscleString("1");
  write.AsmId.AssignUTF8(id);
  write.Data.AssignUTF8(data);
  write.ServiceId = MuscleString("billing");
  return write;
}

class AppSecretTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(
        *vault_, std::string("user alice password=") + kAlicePassword + "\nuser bob\n", &why))
        << why;
    SessionHarness::Session created = harness_.CreateSession("Main", "alice");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    session_ = std::make_unique<CNBCSession>(created.token);
    ASSERT_EQ(LogOnAndOpen(*session_, kAlicePassword, {}), 0) << LastErrorText();
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> session_;
};

TEST_F(AppSecretTransactionsTest, WriteReadReplaceAndRemove) {
  SNBGASMResults written;
  ASSERT_EQ(session_->ASMWrite(Write("svc-a", "first-secret"), written), 0) << LastErrorText();
  EXPECT_STREQ(CNBGI18NString(written.Data).GetAscii(), "first-secret");
  EXPECT_STREQ(CNBGI18NString(written.Username).GetAscii(), "alice");
  EXPECT_STREQ(written.ServiceId.Cstr(), "billing");
  const int64_t first_id = written.Id;
  ASSERT_EQ(session_->ASMWrite(Write("svc-b", "second-secret"), written), 0) << LastErrorText();
  // The same name again replaces the secret, keeping its id.
  ASSERT_EQ(session_->ASMWrite(Write("svc-a", "replaced"), written), 0) << LastErrorText();
  EXPECT_EQ(written.Id, first_id);

  SNBGASMReadParms read;
  read.EntityType = 3;
  SNBGASMResultsList all;
  ASSERT_EQ(session_->ASMRead(read, all), 0) << LastErrorText();
  ASSERT_EQ(all.ASMResults.size(), 2u);
  EXPECT_STREQ(CNBGI18NString(all.ASMResults[0]->AsmId).GetAscii(), "svc-a");
  EXPECT_STREQ(CNBGI18NString(all.ASMResults[0]->Data).GetAscii(), "replaced");
  EXPECT_STREQ(CNBGI18NString(all.ASMResults[1]->Data).GetAscii(), "second-secret");

  read.AsmId.AssignUTF8("svc-b");
  SNBGASMResultsList one;
  ASSERT_EQ(session_->ASMRead(read, one), 0) << LastErrorText();
  ASSERT_EQ(one.ASMResults.size(), 1u);
  EXPECT_STREQ(one.ASMResults[0]->Version.Cstr(), "1");

  SNBGASMResults removed;
  ASSERT_EQ(session_->ASMWrite(Write("svc-b", "", 2), removed), 0) << LastErrorText();
  SNBGASMResultsList after;
  ASSERT_EQ(session_->ASMRead(read, after), 0) << LastErrorText();
  EXPECT_TRUE(after.ASMResults.empty());
  EXPECT_LT(session_->ASMWrite(Write("svc-b", "", 2), removed), 0);
  EXPECT_NE(LastErrorText().find("QELTS894E"), std::string::npos) << LastErrorText();
}

TEST_F(AppSecretTransactionsTest, AnotherUsersSecretsNeedTheUsersAdministrator) {
  SNBGASMReadParms read;
  read.EntityType = 3;
  read.UserName.AssignUTF8("bob");
  SNBGASMResultsList list;
  EXPECT_LT(session_->ASMRead(read, list), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
  SNBGASMWriteParms write = Write("svc-c", "not-for-bob");
  write.UserName.AssignUTF8("bob");
  SNBGASMResults result;
  EXPECT_LT(session_->ASMWrite(write, result), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
  EXPECT_TRUE(list.ASMResults.empty());
}

}  // namespace
