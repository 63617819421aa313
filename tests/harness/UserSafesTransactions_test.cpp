// The user-safes transaction through the client session, its local bridge and the manager,
// against an emulator: a user's safes with their files and the effective permission on each,
// another user's safes for a safes administrator, and the refusal to a user without the right.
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


class UserSafesTransactionsTest : public ::testing::Test {
 protected:
  void Start(const char* alice_options) {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(
        *vault_,
        std::string("user alice ") + alice_options + " password=" + kAlicePassword +
            "\nuser bob\nsafe Payroll\nowner Payroll alice permissions=1030\n"
            "owner Payroll bob permissions=6\nsafe Books\nowner Books alice\n"
            "file Payroll \"Root\\a.txt\" content=1\nfile Payroll \"Root\\b.doc\" content=2\n",
        &why))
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

TEST_F(UserSafesTransactionsTest, SafesFilesAndPermissions) {
  Start("safes-admin");
  SNBGGetUserSafesListParms own;
  own.bListSafes = true;
  own.bListFiles = true;
  own.SafePattern = MuscleString("P*");
  own.FilePattern = MuscleString("*.txt");
  SNBGSafeMinDetailsList safes;
  ASSERT_EQ(session_->GetUserSafesList(own, safes), 0) << LastErrorText();
  ASSERT_EQ(safes.Safes.size(), 1u);
  EXPECT_STREQ(safes.Safes[0]->SafeName.Cstr(), "Payroll");
  EXPECT_EQ(safes.Safes[0]->AccessLevel, 1030);
  ASSERT_EQ(safes.Safes[0]->Files.size(), 1u);
  EXPECT_STREQ(safes.Safes[0]->Files[0]->FileName.Cstr(), "a.txt");
  ASSERT_EQ(safes.Safes[0]->Files[0]->EffectivePermissions.size(), 1u);
  EXPECT_EQ(safes.Safes[0]->Files[0]->EffectivePermissions[0]->AccessLevel, 1030u);

  SNBGGetUserSafesListParms bobs;
  bobs.i18nUserName.AssignUTF8("bob");
  bobs.bListSafes = true;
  SNBGSafeMinDetailsList bob_safes;
  ASSERT_EQ(session_->GetUserSafesList(bobs, bob_safes), 0) << LastErrorText();
  ASSERT_EQ(bob_safes.Safes.size(), 1u);
  EXPECT_EQ(bob_safes.Safes[0]->AccessLevel, 6);
  EXPECT_TRUE(bob_safes.Safes[0]->Files.empty());
}

TEST_F(UserSafesTransactionsTest, AnotherUsersSafesNeedAnAdministrator) {
  Start("");
  SNBGGetUserSafesListParms bobs;
  bobs.i18nUserName.AssignUTF8("bob");
  bobs.bListSafes = true;
  SNBGSafeMinDetailsList safes;
  EXPECT_LT(session_->GetUserSafesList(bobs, safes), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
  EXPECT_TRUE(safes.Safes.empty());
}

}  // namespace
