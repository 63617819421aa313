// The unlock of the session's own user, through the client session and the session transactions
// manager against an emulator: a locked user unlocked with its own password; the passwords of
// the session's credential file (the new one first, the current one after the vault refused the
// new one as wrong); the unlock run by recovery when a transaction meets a locked user; a
// Windows-authentication session unlocked with a fresh ticket of the NT-authentication agent;
// and the unlocks that are refused before anything reaches the vault.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Qelui/Authentication/AgentAuth.h"
#include "client/CNBCSession.h"
#include "crypto/tscrypto_asymkey.h"
#include "crypto/tscrypto_rng.h"
#include "emulator/auth/NTAuthTestAgent.h"
#include "emulator/process/CatalogueSeed.h"
#include "emulator/faults/EmuControl.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGVaultRecords.h"
#include "tests/harness/CredFileSupport.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


using testsupport::Number;

using testsupport::NewestCode;

class UserUnlockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice safes-admin password=") + kAlicePassword +
                                      "\nuser bob password=" + kAlicePassword + "\n",
                                  &why))
        << why;
    path_ = harness_.LogFolder() + "/alice.cred";
  }

  // A session of alice made from her file (which holds only her password then), logged on,
  // with the options |options_off| taken off its instance's defaults.
  std::unique_ptr<CNBCSession> FileSession(uint32_t options_off = 0) {
    std::remove(path_.c_str());
    WriteCredFile(path_, kAlicePassword, nullptr);
    return CredFileSession("Main", path_, options_off);
  }

  // A session of |user| without a file, logged on with the password.
  std::unique_ptr<CNBCSession> PasswordSession(const char* user) {
    SessionHarness::Session created = harness_.CreateSession("Main", user);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    auto session = std::make_unique<CNBCSession>(created.token);
    EXPECT_EQ(LogOnAndOpen(*session, kAlicePassword, {}), 0) << LastErrorText();
    return session;
  }

  static int Unlock(CNBCSession& session, const char* password) {
    SNBGUserUnlockParms parms;
    parms.PasswordI18N.AssignUTF8(password);
    SNBGSessionTransactionGenericResult none;
    return session.UserUnlock(parms, none);
  }

  // A transaction that a locked user's session is refused (QELTS093E).
  static int AnyTransaction(CNBCSession& session) {
    SNBGSafesList list;
    return session.SafesList(SNBGSafesListParms(), list);
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::string path_;
};

// The user locks itself (a new logon is refused then) and its session unlocks it with the
// password of the request: its next logon works again. A wrong password unlocks nothing.
TEST_F(UserUnlockTest, ALockedUserIsUnlockedByItsOwnPassword) {
  std::unique_ptr<CNBCSession> alice = PasswordSession("alice");
  SNBGUserParms self;
  self.Name = Stringic("alice");
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(alice->UserLock(self, none), 0) << LastErrorText();

  EXPECT_NE(Unlock(*alice, "Not-Her-Password-1"), 0);
  EXPECT_EQ(NewestCode(), "QELTS004E");
  SessionHarness::Session refused = harness_.CreateSession("Main", "alice");
  CNBCSession still_locked(refused.token);
  EXPECT_NE(LogOnAndOpen(still_locked, kAlicePassword, {}), 0) << "a wrong password unlocks nothing";

  EXPECT_EQ(Unlock(*alice, kAlicePassword), 0) << LastErrorText();
  EXPECT_EQ(AnyTransaction(*alice), 0) << "the session goes on under its new key";
  EXPECT_NE(PasswordSession("alice"), nullptr);
}

// A session locked out (every request answered QELTS093E) is unlocked by the request's
// password; without one and without a credential file nothing is sent and the session stays
// locked.
TEST_F(UserUnlockTest, ALockedOutSessionGoesOnAfterTheUnlock) {
  std::unique_ptr<CNBCSession> alice = PasswordSession("alice");
  ASSERT_EQ(RunControlRequest(*vault_, "lock-user alice"), "OK");
  EXPECT_EQ(AnyTransaction(*alice), Number("QELTS093E"));
  const uint64_t replies = vault_->RepliesSent();
  EXPECT_EQ(Unlock(*alice, ""), -1) << "no password and no credential file";
  EXPECT_EQ(vault_->RepliesSent(), replies) << "nothing went to the vault";
  EXPECT_EQ(AnyTransaction(*alice), Number("QELTS093E"));
  EXPECT_EQ(Unlock(*alice, kAlicePassword), 0) << LastErrorText();
  EXPECT_EQ(AnyTransaction(*alice), 0) << NewestCode();
}

// Without a password in the request the file's passwords are used: its new one first (the vault
// may hold it already), its current one when the vault refused the new one as wrong (QELTS004E);
// another refusal of the new one is the result.
TEST_F(UserUnlockTest, TheCredentialFilesPasswordsUnlock) {
  struct Case {
    const char* label;
    const char* current;
    const char* next;   // null: the file holds no new password
    const char* fault;  // a control request before the unlock, or null
    bool unlocked;
  } const cases[] = {
      {"the file's only password", kAlicePassword, nullptr, nullptr, true},
      {"the new password is the vault's", "Older-Pw-1", kAlicePassword, nullptr, true},
      {"the new password refused as wrong", kAlicePassword, "Never-Sent-2",
       "fail QELTS004E UnlockServ 1", true},
      {"the new password refused as wrong by the vault itself", kAlicePassword, "Never-Sent-2",
       nullptr, true},
      {"the new password refused otherwise", kAlicePassword, "Never-Sent-2",
       "fail QELTS812E UnlockServ 0", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::unique_ptr<CNBCSession> alice = FileSession();
    WriteCredFile(path_, c.current, c.next);
    ASSERT_EQ(RunControlRequest(*vault_, "lock-user alice"), "OK");
    if (c.fault != nullptr) {
      ASSERT_EQ(RunControlRequest(*vault_, c.fault), "OK");
    }
    const int rc = Unlock(*alice, "");
    EXPECT_EQ(rc == 0, c.unlocked) << NewestCode();
    EXPECT_EQ(AnyTransaction(*alice) == 0, c.unlocked) << NewestCode();
    ASSERT_EQ(RunControlRequest(*vault_, "clear"), "OK");
    EXPECT_EQ(FilePasswords(path_),
              std::make_pair(std::string(c.current), std::string(c.next ? c.next : "")))
        << "the unlock changes nothing in the file";
  }
}

// A transaction that meets a locked user is repeated after the recovery unlocked the user with
// the file's password (the instance's default); without that recovery the refusal is the
// result.
TEST_F(UserUnlockTest, TheRecoveryUnlocksFromTheCredentialFile) {
  const struct {
    uint32_t options_off;
    int result;
  } cases[] = {{0, 0}, {uint32_t{kNBSInstanceRecoverUserUnlock}, Number("QELTS093E")}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options_off);
    std::unique_ptr<CNBCSession> alice = FileSession(c.options_off);
    ASSERT_EQ(RunControlRequest(*vault_, "lock-user alice"), "OK");
    EXPECT_EQ(AnyTransaction(*alice), c.result) << NewestCode();
    ASSERT_EQ(RunControlRequest(*vault_, "clear"), "OK");
  }
}

// A Windows-authentication session has no password to prove itself with: its unlock asks the
// machine's NT-authentication agent for a fresh ticket for the vault, as its logon did, and
// the vault takes the ticket (it names the session's user). Without the agent the unlock fails
// with NBSTM063E before anything reaches the vault.
TEST_F(UserUnlockTest, AWindowsAuthenticationSessionUnlocksWithAFreshTicket) {
  const passwd* pw = getpwuid(getuid());
  ASSERT_NE(pw, nullptr);
  const std::string me = pw->pw_name;
  tscrypto_rng* rng = nullptr;
  ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng), 0);
  tscrypto_asymkey* agent_key = nullptr;
  ASSERT_EQ(tscrypto_asymkey_generate(TSCRYPTO_ASYM_RSA2048, TSCRYPTO_RNG_OPENSSL, nullptr,
                                      nullptr, &agent_key),
            0);
  struct Free {
    tscrypto_rng*& rng;
    tscrypto_asymkey*& key;
    ~Free() {
      tscrypto_asymkey_free(&key);
      tscrypto_rng_free(&rng);
    }
  } free_them{rng, agent_key};
  const std::string key_file = harness_.LogFolder() + "/nt-agent.key";
  std::string why;
  ASSERT_TRUE(NTAuthTestAgent::WriteKeyFile(agent_key, key_file, &why)) << why;

  // The agent's pipe in a pipe folder of this test, where the session layer looks for it.
  const char* old_runtime = getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = old_runtime != nullptr ? old_runtime : "";
  struct RestoreRuntime {
    bool had;
    std::string value;
    ~RestoreRuntime() {
      if (had) {
        setenv("XDG_RUNTIME_DIR", value.c_str(), 1);
      } else {
        unsetenv("XDG_RUNTIME_DIR");
      }
    }
  } restore{old_runtime != nullptr, saved_runtime};
  const std::string runtime = harness_.LogFolder() + "/run";
  mkdir(runtime.c_str(), 0700);
  setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
  char pipe_path[108] = {};
  ASSERT_TRUE(NTAuthPipePath("\\\\localhost\\pipe\\Tessaly_NT_Authentication_Pipe", pipe_path,
                             sizeof(pipe_path)));
  const std::vector<uint8_t> ticket_key(NTAuthTestAgent::kTicketKeySize, 0x5A);
  NTAuthTestAgent agent;
  ASSERT_TRUE(agent.Start(pipe_path, agent_key, ticket_key, rng, 0600, &why)) << why;

  VaultEmulatorOptions options;
  options.nt_ticket_key = ticket_key;
  VaultEmulator& vault = harness_.AddVault("NTEmu", options);
  ASSERT_TRUE(harness_.AddUsersLine(vault, "nt-users.txt", "@ntauth " + me, &why)) << why;
  ASSERT_EQ(harness_.DefineVaultWith("NT", "127.0.0.1", vault.port(),
                                     [&](SNBGVaultDetails& details) {
                                       details.NTAuthAgentName = Stringic("localhost");
                                       details.NTAuthAgentKeyFile = Stringic(key_file.c_str());
                                     }),
            0)
      << SessionHarness::LastError();
  SessionHarness::Session created = harness_.CreateSession("NT", me.c_str());
  ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
  CNBCSession session(created.token);
  SNBGLogonParms logon;
  logon.bNTAuth = true;
  logon.ClientID = Stringic("DORIX");
  SNBGLogonInfo info;
  ASSERT_EQ(session.Logon(logon, info), 0) << LastErrorText();
  ASSERT_EQ(agent.tickets_issued(), 1u);

  ASSERT_EQ(RunControlRequest(vault, "lock-user " + me), "OK");
  EXPECT_EQ(AnyTransaction(session), Number("QELTS093E"));
  EXPECT_EQ(Unlock(session, ""), 0) << LastErrorText();
  EXPECT_EQ(agent.tickets_issued(), 2u) << "a fresh ticket for the unlock";
  EXPECT_EQ(AnyTransaction(session), 0) << NewestCode() << " " << LastErrorText();

  agent.Stop();
  ASSERT_EQ(RunControlRequest(vault, "lock-user " + me), "OK");
  const uint64_t replies = vault.RepliesSent();
  EXPECT_EQ(Unlock(session, ""), Number("NBSTM063E"));
  EXPECT_NE(LastErrorText().find("NBSTM063E"), std::string::npos) << LastErrorText();
  EXPECT_EQ(vault.RepliesSent(), replies) << "nothing went to the vault";
  EXPECT_EQ(AnyTransaction(session), Number("QELTS093E"));
  harness_.EndSession(created.token);
}

// Refused before anything reaches the vault: a credential file of another user, and an open
// bundle.
TEST_F(UserUnlockTest, RefusedUnlocks) {
  std::unique_ptr<CNBCSession> alice = FileSession();
  SNBGCreateSecretFileParms parms;
  std::remove(path_.c_str());
  parms.SecretFileName = CNBGWinFSFileName(path_.c_str());
  parms.SecretFileType = kCredFileTypePassword;
  parms.PasswordParms.UserName = CNBGI18NString(2, "bob");
  parms.PasswordParms.Password.AssignUTF8(kAlicePassword);
  SNBGSecretFileData data;
  CNBGCredFileFactory factory;
  ASSERT_EQ(factory.CreatePasswordSecretFile(parms, data), 0) << LastErrorText();
  const uint64_t replies = vault_->RepliesSent();
  EXPECT_EQ(Unlock(*alice, ""), -1) << "the file names another user";
  EXPECT_EQ(vault_->RepliesSent(), replies);

  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(alice->BundleStart(SNBGBundleStartParms(), none), 0) << LastErrorText();
  EXPECT_EQ(Unlock(*alice, kAlicePassword), Number("NBSTM601E"));
  EXPECT_NE(LastErrorText().find("[UserUnlock]"), std::string::npos) << LastErrorText();
  EXPECT_EQ(vault_->RepliesSent(), replies) << "nothing went to the vault";
  ASSERT_EQ(alice->BundleEnd(SNBGSessionTransactionGenericParms(), none), 0);
}

}  // namespace
