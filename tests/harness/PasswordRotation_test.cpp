// The change of a credential file's password to a random one, through the client session against
// an emulator: the new password is in the file before the vault is asked to take it, the old one
// leaves it only once the vault took the new one, and a session without a file has nothing to
// change.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "client/CNBCBridgeLocalSession.h"
#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "emulator/faults/EmuControl.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGLogonRecords.h"
#include "tests/harness/CredFileSupport.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


using testsupport::Number;

size_t Occurrences(const std::string& text, const std::string& part) {
  size_t count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

class PasswordRotationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(
        *vault_, std::string("user alice safes-admin password=") + kAlicePassword + "\n", &why))
        << why;
    path_ = harness_.LogFolder() + "/alice.cred";
  }

  // A session made from alice's file, logged on with the file's password and no change.
  std::unique_ptr<CNBCSession> FileSession() { return CredFileSession("Main", path_); }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::string path_;
};

TEST_F(PasswordRotationTest, ASessionWithoutAFileHasNothingToChange) {
  SessionHarness::Session created = harness_.CreateSession("Main", "alice");
  ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
  CNBCSession session(created.token);
  ASSERT_EQ(LogOnAndOpen(session, kAlicePassword, {}), 0) << LastErrorText();
  SNBGSessionTransactionGenericResult result;
  EXPECT_EQ(session.ChangeToRandomPasswordFromFile(SNBGChangeToRandomPasswordFromFileParms(),
                                                   result),
            Number("NBSTM051E"));
}

// The vault refuses the change: the file keeps its password, which still logs on, and the new
// one; the next run replaces that new one by a fresh one.
TEST_F(PasswordRotationTest, ARefusedChangeKeepsBothPasswords) {
  WriteCredFile(path_, kAlicePassword, nullptr);
  std::unique_ptr<CNBCSession> session = FileSession();
  ASSERT_EQ(RunControlRequest(*vault_, "fail QELTS966E SetPass 0"), "OK");
  SNBGSessionTransactionGenericResult result;
  EXPECT_NE(session->ChangeToRandomPasswordFromFile(SNBGChangeToRandomPasswordFromFileParms(),
                                                    result),
            0);
  const auto [current, next] = FilePasswords(path_);
  EXPECT_EQ(current, kAlicePassword);
  EXPECT_EQ(next.size(), 39u) << next;
  EXPECT_NE(session->ChangeToRandomPasswordFromFile(SNBGChangeToRandomPasswordFromFileParms(),
                                                    result),
            0);
  EXPECT_EQ(FilePasswords(path_).first, kAlicePassword);
  EXPECT_NE(FilePasswords(path_).second, next);
  EXPECT_EQ(FilePasswords(path_).second.size(), 39u);
}

// The vault takes the change: the file holds only the new password, with which the next logon
// from the file succeeds; a logon that asks for the automatic change rotates it once more.
TEST_F(PasswordRotationTest, AChangeTheVaultTakesLeavesOnlyTheNewPassword) {
  WriteCredFile(path_, kAlicePassword, nullptr);
  std::unique_ptr<CNBCSession> session = FileSession();
  SNBGSessionTransactionGenericResult result;
  ASSERT_EQ(session->ChangeToRandomPasswordFromFile(SNBGChangeToRandomPasswordFromFileParms(),
                                                    result),
            0)
      << LastErrorText();
  const auto [current, next] = FilePasswords(path_);
  EXPECT_NE(current, kAlicePassword);
  EXPECT_EQ(current.size(), 39u);
  EXPECT_EQ(next, "");

  std::unique_ptr<CNBCSession> again = FileSession();
  SNBGLogonFromCredFileParms parms;  // the automatic change is asked for by default
  SNBGLogonInfo info;
  ASSERT_EQ(again->LogonFromCredFile(parms, info), 0) << LastErrorText();
  EXPECT_NE(FilePasswords(path_).first, current);
  EXPECT_EQ(FilePasswords(path_).second, "");
}

// With the DR protection asked for (session option 0x8000), a change waits for the replicas. The
// current password has reached them: the vault takes the new one, and the file keeps both until
// the replicas have the new one too. A replica that lags behind the new password stops the next
// change (NBSTM057E, naming the user) and both passwords stay; once it is up again, the next run
// makes the new password the current one and changes it once more.
TEST_F(PasswordRotationTest, ADrProtectedChangeWaitsForTheReplicas) {
  constexpr uint32_t kSyncPasswordToDR = 0x8000;
  ASSERT_EQ(RunControlRequest(*vault_, "replica DR1 up"), "OK");
  ASSERT_EQ(RunControlRequest(*vault_, "replica DR2 up"), "OK");
  WriteCredFile(path_, kAlicePassword, nullptr);
  std::unique_ptr<CNBCSession> session = CredFileSession("Main", path_, 0, kSyncPasswordToDR);
  SNBGSessionTransactionGenericResult result;
  ASSERT_EQ(session->ChangeToRandomPasswordFromFile(SNBGChangeToRandomPasswordFromFileParms(),
                                                    result),
            0)
      << LastErrorText();
  const auto [current, first] = FilePasswords(path_);
  EXPECT_EQ(current, kAlicePassword) << "the old password stays until the replicas have the new one";
  ASSERT_EQ(first.size(), 39u);

  ASSERT_EQ(RunControlRequest(*vault_, "replica DR2 lag"), "OK");
  // DR2 has the first new password (it lags from now on): the change goes through.
  ASSERT_EQ(session->ChangeToRandomPasswordFromFile(SNBGChangeToRandomPasswordFromFileParms(),
                                                    result),
            0)
      << LastErrorText();
  const auto [current2, second] = FilePasswords(path_);
  EXPECT_EQ(current2, first) << "the replicated new password became the current one";
  ASSERT_EQ(second.size(), 39u);
  EXPECT_NE(second, first);
  // DR2 lacks the second one: nothing changes.
  EXPECT_EQ(session->ChangeToRandomPasswordFromFile(SNBGChangeToRandomPasswordFromFileParms(),
                                                    result),
            Number("NBSTM057E"));
  EXPECT_NE(LastErrorText().find("Password of user [alice] will not be changed"),
            std::string::npos)
      << LastErrorText();
  EXPECT_EQ(FilePasswords(path_), std::make_pair(first, second)) << "both passwords are kept";

  ASSERT_EQ(RunControlRequest(*vault_, "replica DR2 up"), "OK");
  ASSERT_EQ(session->ChangeToRandomPasswordFromFile(SNBGChangeToRandomPasswordFromFileParms(),
                                                    result),
            0)
      << LastErrorText();
  const auto [current3, third] = FilePasswords(path_);
  EXPECT_EQ(current3, second);
  EXPECT_EQ(third.size(), 39u);
  // The password in force logs on from the file (CredFileSession checks the logon).
  EXPECT_NE(CredFileSession("Main", path_), nullptr);
}

// A vault in read-only mode takes no password change after a logon from a file, unless the
// instance routes to the master (option 0x400); a logon that asked for the change says why it
// made none. A vault that takes changes gets one.
TEST_F(PasswordRotationTest, AReadOnlyVaultTakesNoChangeAfterAFileLogon) {
  constexpr uint32_t kRouteToMaster = 0x400;
  constexpr char kSkipped[] =
      "Logon successful, not calling ChangeToRandomPasswordFromFile on ReadOnly vault.";
  struct Case {
    const char* what;
    const char* state;
    uint32_t options_on;
    bool auto_change;
    bool changed;
    bool says_skipped;
  };
  const Case cases[] = {
      {"read-only vault", "vault-state 1", 0, true, false, true},
      {"read-only vault, no change asked", "vault-state 1", 0, false, false, false},
      {"read-only vault, routed instance", "vault-state 1", kRouteToMaster, true, true, false},
      {"vault that takes changes", "vault-state 0", 0, true, true, false},
  };
  // Each case logs on with what the file holds after the case before.
  WriteCredFile(path_, kAlicePassword, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string before = FilePasswords(path_).first;
    ASSERT_EQ(RunControlRequest(*vault_, c.state), "OK");
    SNBGCreateSessionFromFileParms create;
    create.VaultName = Stringic("Main");
    create.FileName = CNBGWinFSFileName(path_.c_str());
    create.InstanceCharacters.SessionInstanceOptions |= c.options_on;
    SNBGSessionFactoryResult created;
    ASSERT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()->CreateSessionFromFile(
                  create, created),
              0)
        << LastErrorText();
    CNBCSession session(created.Token);
    const size_t skipped_before = Occurrences(harness_.ReadLog("Nimbra.Debug.log"), kSkipped);
    SNBGLogonFromCredFileParms parms;
    parms.bAutoChangePassword = c.auto_change;
    parms.bDisconnect = true;  // a logon of its own: the case before still holds the vault's
    SNBGLogonInfo info;
    ASSERT_EQ(session.LogonFromCredFile(parms, info), 0) << LastErrorText();
    const auto [current, next] = FilePasswords(path_);
    EXPECT_EQ(current != before, c.changed) << current;
    EXPECT_EQ(next, "");
    EXPECT_EQ(Occurrences(harness_.ReadLog("Nimbra.Debug.log"), kSkipped) - skipped_before,
              c.says_skipped ? 1u : 0u);
  }
}

// The manager's exchange of a file's passwords: the logon record's password becomes the file's
// new password and its new password the file's password; the record reads them back (the
// file's password as its new password, the file's new password as its password).
TEST_F(PasswordRotationTest, TheManagerExchangesTheFilesPasswords) {
  struct Case {
    const char* what;
    const char* password;
    const char* new_password;
  };
  const Case cases[] = {
      {"two passwords", "Old-Pass-1", "New-Pass-2"},
      {"the same password twice", "Same-Pass-3", "Same-Pass-3"},
  };
  WriteCredFile(path_, kAlicePassword, nullptr);
  std::unique_ptr<CNBCSession> session = FileSession();
  CNBSSessionTransactionsMgr& manager = session->GetBridge().GetManager();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteCredFile(path_, "Before-0", nullptr);
    CNBGCredFileFactory factory;
    CNBGCredFile* loaded = nullptr;
    ASSERT_EQ(factory.LoadCredFile(CNBGWinFSFileName(path_.c_str()), loaded, false), 0);
    std::unique_ptr<CNBGCredFile> file(loaded);
    auto* secret = dynamic_cast<PasswordSecretFile*>(file.get());
    ASSERT_NE(secret, nullptr);
    (void)secret->LoadVerificationAttributes();
    SNBGLogonParms parms;
    parms.PasswordI18N.AssignUTF8(c.password);
    parms.NewPasswordI18N.AssignUTF8(c.new_password);
    EXPECT_EQ(manager.ExchangeCredentialFilePasswords(parms, *secret), 0);
    ASSERT_EQ(secret->Serialize(), 0);
    EXPECT_EQ(FilePasswords(path_),
              std::make_pair(std::string(c.new_password), std::string(c.password)));
    EXPECT_STREQ(parms.GetPasswordI18N().GetUTF8(), c.password);
    EXPECT_STREQ(parms.GetNewPasswordI18N().GetUTF8(), c.new_password);
  }
}

}  // namespace
