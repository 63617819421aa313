// Recovery through the client session, its bridge and the session transactions manager against
// one emulator whose faults the test switches at run time (the emulator's control requests):
// each fault with the transaction it hits, the outcome (recovered with the transaction's result,
// or the coded failure of the first run), and whether the session then serves the next
// transaction as it is or only after a new logon.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "emulator/faults/EmuControl.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/credfiles/SNBGCreateSecretFileParms.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/RecoveryBehaviors/NBSRecoveryBehaviors.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/CredFileSupport.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {


using testsupport::Number;

// The vault's code of the newest failure.
using testsupport::NewestCode;


class RecoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    // The same vault once more, with a time-out shorter than a stall.
    ASSERT_EQ(harness_.DefineVault("Short", "127.0.0.1", vault_->port(), 1), 0)
        << SessionHarness::LastError();
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice safes-admin password=") +
                                      kAlicePassword +
                                      "\nsafe Payroll description=Salaries\nowner Payroll alice "
                                      "permissions=all\n",
                                  &why))
        << why;
  }

  static constexpr uint32_t kAllRecovery = uint32_t{kNBSInstanceRecoveryRelogon} |
                                           uint32_t{kNBSInstanceRecoverSafe} |
                                           uint32_t{kNBSInstanceRecoverUserUnlock};

  // A session with every recovery of the instance switched on (or the options given).
  std::unique_ptr<CNBCSession> LoggedOn(const char* vault, uint32_t options_on = kAllRecovery,
                                        CNBGToken* out_token = nullptr) {
    SessionOptions options;
    options.instance.SessionInstanceOptions |= options_on;
    SessionHarness::Session created = harness_.CreateSession(vault, "alice", options);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    if (out_token != nullptr) {
      *out_token = created.token;
    }
    auto session = std::make_unique<CNBCSession>(created.token);
    LogOn(*session);
    return session;
  }
  // Ends alice's other vault session, if any (the vault holds one per user).
  static void LogOn(CNBCSession& session) {
    SNBGLogonParms parms;
    parms.PasswordI18N.AssignUTF8(kAlicePassword);
    parms.ClientID = Stringic("DORIX");
    parms.bDisconnect = true;
    SNBGLogonInfo info;
    ASSERT_EQ(session.Logon(parms, info), 0) << CNBGError::Current().GetLastErrorText().Cstr();
  }
  static int SafeDetails(CNBCSession& session, std::string* out_name) {
    SNBGSafeDetailsParms parms;
    parms.SafeName = Stringic("Payroll");
    SNBGSafeDetails details;
    const int rc = session.GetSafeDetails(parms, details);
    *out_name = details.SafeName.Cstr();
    return rc;
  }
  static int SafesList(CNBCSession& session, std::string* out_names) {
    SNBGSafesListParms parms;
    SNBGSafesList list;
    const int rc = session.SafesList(parms, list);
    out_names->clear();
    for (const auto& safe : list.Safes) {
      *out_names += std::string(safe->SafeName.Cstr()) + ";";
    }
    return rc;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
};

TEST_F(RecoveryTest, FaultsAndTheirOutcome) {
  enum class Call { kSafesList, kSafeDetails };
  struct Case {
    const char* fault;    // the control request
    const char* vault;    // the vault definition the session uses
    Call call;
    const char* failure;  // the caller's code; null: recovered (or never failed)
    const char* result;   // the transaction's result when it succeeded
    bool usable_after;    // the next transaction works without a new logon
  };
  const Case cases[] = {
      {"fail QELTS023E SafeDetails 1", "Main", Call::kSafeDetails, nullptr, "Payroll", true},
      {"fail QELPE266E SafesList 1", "Main", Call::kSafesList, nullptr, "Payroll;", true},
      {"fail QELTS093E SafesList 1", "Main", Call::kSafesList, "QELTS093E", "", true},
      {"lock-user alice", "Main", Call::kSafesList, "QELTS093E", "", true},
      {"role satellite", "Main", Call::kSafesList, nullptr, "Payroll;", true},
      {"drop before-reply", "Main", Call::kSafesList, "QELCM020S", "", true},
      {"drop after-reply", "Main", Call::kSafesList, nullptr, "Payroll;", true},
      {"stall 1 2500", "Short", Call::kSafesList, "QELCM012S", "", true},
      {"break-seal", "Main", Call::kSafesList, "QELCM027S", "", true},
      {"end-session alice", "Main", Call::kSafesList, "QELCM040S", "", false},
      {"rekey alice", "Main", Call::kSafesList, "QELCM040S", "", false},
      {"restart", "Main", Call::kSafesList, "QELCM040S", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    std::unique_ptr<CNBCSession> session = LoggedOn(c.vault);
    ASSERT_EQ(RunControlRequest(*vault_, c.fault).substr(0, 2), "OK");
    std::string result;
    const int rc = c.call == Call::kSafesList ? SafesList(*session, &result)
                                              : SafeDetails(*session, &result);
    const std::string code = rc == 0 ? "" : NewestCode();
    RunControlRequest(*vault_, "clear");
    if (c.failure == nullptr) {
      EXPECT_EQ(rc, 0) << code;
      EXPECT_EQ(result, c.result);
    } else {
      EXPECT_EQ(rc, Number(c.failure)) << code;
      EXPECT_EQ(code, c.failure);
    }
    std::string after;
    int next = SafesList(*session, &after);
    EXPECT_EQ(next == 0, c.usable_after) << NewestCode();
    if (next != 0) {
      LogOn(*session);
      next = SafesList(*session, &after);
    }
    EXPECT_EQ(next, 0) << NewestCode();
    EXPECT_EQ(after, "Payroll;");
  }
}

// The relogon: nothing without its option; a password session cannot be logged on again
// without its password (which is never kept); an instance of a session that another instance
// logged on again adopts that logon instead of logging on itself.
TEST_F(RecoveryTest, RelogonAdoptsTheSessionsNewerLogon) {
  CNBGToken first_token;
  std::unique_ptr<CNBCSession> first = LoggedOn("Main", kNBSInstanceRecoveryRelogon, &first_token);
  SNBGSessionInstanceCharacters characters;
  characters.SessionInstanceOptions =
      uint32_t{kNBSInstanceUsesSocketPool} | uint32_t{kNBSInstanceRecoveryRelogon};
  SessionHarness::Session second = harness_.JoinSession(first_token, characters);
  ASSERT_EQ(second.rc, 0) << SessionHarness::LastError();
  SessionHarness::Session plain = harness_.JoinSession(first_token);
  ASSERT_EQ(plain.rc, 0) << SessionHarness::LastError();
  {
    CNBSSessionTransactionsMgr manager(plain.token);
    EXPECT_EQ(manager.RecoveryRelogon(), -1) << "the option is off";
  }
  {
    CNBSSessionTransactionsMgr manager(first_token);
    EXPECT_EQ(manager.RecoveryRelogon(), -1) << "a password logon is not repeated";
  }
  const size_t logons = vault_->SessionCount();
  ASSERT_EQ(RunControlRequest(*vault_, "end-session alice"), "OK 1");
  std::string names;
  EXPECT_EQ(SafesList(*first, &names), Number("QELCM040S"));
  LogOn(*first);  // the session's new logon
  EXPECT_EQ(vault_->SessionCount(), logons);
  CNBSSessionTransactionsMgr manager(second.token);
  EXPECT_EQ(manager.RecoveryRelogon(), 0);
  EXPECT_EQ(vault_->SessionCount(), logons) << "no logon of its own";
  EXPECT_EQ(harness_.Instance(second.token)->GetSyncCount(),
            harness_.Instance(second.token)->GetSession()->GetGeneration());
}

// A session made from a credential file logs on with the file's password, tries the file's
// other password once after a wrong-password reply and keeps in the file the one the vault
// took; when the vault ends its session, the next transaction logs on again from the file and
// answers. A session made without a file has no file to log on with.
TEST_F(RecoveryTest, ACredentialFileSessionLogsOnAgainFromItsFile) {
  const struct {
    const char* label;
    const char* password;
    const char* new_password;
    const char* fault;  // a control request before the logon, or null
  } cases[] = {
      {"one password", kAlicePassword, nullptr, nullptr},
      {"the new password is the vault's", "Wrong-Old-1", kAlicePassword, nullptr},
      // The vault refuses the new password as wrong: the file's password is tried next.
      {"the new password never reached the vault", kAlicePassword, "Never-Sent-2",
       "fail QELTS004E Logon 1"},
  };
  // One file for the user: the session layer binds a user's sessions to one credential file.
  const std::string path = harness_.LogFolder() + "/alice.cred";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::remove(path.c_str());
    WriteCredFile(path, c.password, c.new_password);
    SNBGCreateSessionFromFileParms create;
    create.VaultName = Stringic("Main");
    create.FileName = CNBGWinFSFileName(path.c_str());
    create.InstanceCharacters.SessionInstanceOptions |= kAllRecovery;
    SNBGSessionFactoryResult created;
    ASSERT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()->CreateSessionFromFile(
                  create, created),
              0)
        << SessionHarness::LastError();
    CNBCSession session(created.Token);
    if (c.fault != nullptr) {
      ASSERT_EQ(RunControlRequest(*vault_, c.fault), "OK");
    }
    SNBGLogonFromCredFileParms parms;
    parms.bAutoChangePassword = false;
    parms.bDisconnect = true;  // the session of the case before is still the vault's
    SNBGLogonInfo info;
    ASSERT_EQ(session.LogonFromCredFile(parms, info), 0) << SessionHarness::LastError();
    EXPECT_EQ(FilePasswords(path), std::make_pair(std::string(kAlicePassword), std::string()));

    // The sessions of the cases before are ended as well.
    ASSERT_EQ(RunControlRequest(*vault_, "end-session alice").substr(0, 2), "OK");
    std::string names;
    EXPECT_EQ(SafesList(session, &names), 0) << NewestCode();
    EXPECT_EQ(names, "Payroll;");
    EXPECT_EQ(SafesList(session, &names), 0) << NewestCode();
    EXPECT_EQ(FilePasswords(path), std::make_pair(std::string(kAlicePassword), std::string()));
  }

  // Another user's session made without a file (alice's sessions are bound to hers).
  SessionHarness::Session created = harness_.CreateSession("Main", "bob");
  ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
  CNBCSession plain(created.token);
  SNBGLogonFromCredFileParms parms;
  SNBGLogonInfo info;
  EXPECT_EQ(plain.LogonFromCredFile(parms, info), Number("NBSGN007E"));
}

}  // namespace
