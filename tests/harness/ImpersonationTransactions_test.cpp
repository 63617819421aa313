// The impersonation transactions through the client session, its local bridge and the session
// transactions manager, against an emulator: the ticket and the token a user's session gets for
// itself, which never reach the session's logs; an agent session (from its credential file)
// that opens a child session of that user with the ticket or the token, the vault then serving
// the child as the user; and the refusals, which leave both sessions as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "client/CNBCSession.h"
#include "emulator/faults/EmuControl.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/RecoveryBehaviors/NBSRecoveryBehaviors.h"
#include "nimbraserver/agent/INBSessionFactory.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/CredFileSupport.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"

namespace {

// alice is the agent (the credential file of tests/harness/CredFileSupport.h is hers); bob and
// carol are the users impersonated.
constexpr char kAgentPassword[] = "Ag3nt-Pw-harness";
constexpr char kBobPassword[] = "B0b-Pw-harness";

std::string Bytes(const CNBGDestructableBuffer& buffer) {
  return buffer.GetSize() == 0
             ? std::string()
             : std::string(reinterpret_cast<const char*>(buffer.GetData()), buffer.GetSize());
}

std::string Hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (const char c : bytes) {
    text += kDigits[(static_cast<unsigned char>(c) >> 4) & 0xF];
    text += kDigits[static_cast<unsigned char>(c) & 0xF];
  }
  return text;
}

class ImpersonationTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice users-admin password=") +
                                      kAgentPassword + "\nuser bob password=" + kBobPassword +
                                      "\nuser carol password=" + kBobPassword + "\n",
                                  &why))
        << why;
  }

  std::unique_ptr<CNBCSession> LogOn(const char* user, const char* password) {
    SessionHarness::Session created = harness_.CreateSession("Main", user);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    auto session = std::make_unique<CNBCSession>(created.token);
    EXPECT_EQ(LogOnAndOpen(*session, password, {}), 0) << LastErrorText();
    return session;
  }

  // Adds the users of |users_line| to the vault (a users file of its own in the log folder)
  // and defines the vault "Secure", which takes secrets only on a pre-authenticated session.
  void AddUsersAndDefineSecureVault(const char* file_name, const std::string& users_line) {
    std::string why;
    ASSERT_TRUE(harness_.AddUsersLine(*vault_, file_name, users_line, &why)) << why;
    ASSERT_EQ(harness_.DefinePreAuthenticatedVault("Secure", vault_->port()), 0)
        << SessionHarness::LastError();
  }

  // The agent session of alice, made and logged on from her credential file.
  std::unique_ptr<CNBCSession> AgentSession(const char* vault = "Main") {
    const std::string path = harness_.LogFolder() + "/alice.cred";
    WriteCredFile(path, kAgentPassword, nullptr);
    SNBGCreateSessionFromFileParms create;
    create.VaultName = Stringic(vault);
    create.FileName = CNBGWinFSFileName(path.c_str());
    SNBGSessionFactoryResult created;
    EXPECT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()
                  ->CreateAgentSessionFromFile(create, created),
              0)
        << LastErrorText();
    agent_token_ = created.Token;
    auto session = std::make_unique<CNBCSession>(created.Token);
    SNBGLogonFromCredFileParms parms;
    parms.bAutoChangePassword = false;
    SNBGLogonInfo info;
    EXPECT_EQ(session->LogonFromCredFile(parms, info), 0) << LastErrorText();
    return session;
  }

  // A child session of |user| under the agent session; its token in |out_token|.
  std::unique_ptr<CNBCSession> ChildSession(const char* user, CNBGToken& out_token,
                                            uint32_t instance_options = 0) {
    SNBGCreateChildSessionParms create;
    create.InstanceCharacters.SessionInstanceOptions |= instance_options;
    create.AgentToken = agent_token_;
    create.UserIdentifier.AssignUTF8(user);
    SNBGSessionFactoryResult created;
    EXPECT_EQ(CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()->CreateChildSession(
                  create, created),
              0)
        << LastErrorText();
    out_token = created.Token;
    return std::make_unique<CNBCSession>(created.Token);
  }

  // The logon-as of |child| with the token |token|.
  static int TokenLogonAs(CNBCSession& child, const char* token) {
    SNBGLogonAsParms parms;
    parms.FirstSecretI18N.AssignUTF8(token);
    parms.bToken = true;
    parms.bDisconnect = true;
    SNBGLogonInfo info;
    return child.LogonAs(parms, info);
  }

  // The user the vault served the next request of |token| for.
  std::string ServedAs(const CNBGToken& token) {
    const CallResult call = harness_.Call(token, "0=HarnessWhoAmIServ\xFD");
    if (call.rc != 0) {
      return "<failed: " + call.error + ">";
    }
    const std::vector<std::string> users = harness_.ServedUsers("Main");
    return users.empty() ? "<none>" : users.back();
  }

  // The child session |child| (token |token|) was opened for |user|: it is logged on, the vault
  // serves its requests as |user|, and it reads the user's own details.
  void ExpectServedAs(CNBCSession& child, const CNBGToken& token, const SNBGLogonInfo& info,
                      const char* user) {
    EXPECT_EQ(std::string(CNBGI18NString(info.UserName).GetAscii()), user);
    EXPECT_TRUE(harness_.Instance(token)->IsLoggedOn());
    EXPECT_EQ(ServedAs(token), user);
    SNBGUserParms who;
    who.Name = Stringic(user);
    SNBGUserDetailsEX details;
    EXPECT_EQ(child.UserDetails(who, details), 0) << LastErrorText();
  }

  // |rc| is a refusal whose error names |code|, and the child session of |token| stays logged
  // off.
  void ExpectRefused(int rc, const char* code, const CNBGToken& token) {
    EXPECT_LT(rc, 0);
    EXPECT_NE(LastErrorText().find(code), std::string::npos) << LastErrorText();
    EXPECT_FALSE(harness_.Instance(token)->IsLoggedOn());
  }

  // Every log file of the agent, one after the other.
  std::string AllLogs() const {
    std::string text;
    for (const char* name : {"Nimbra.Activity.log", "Nimbra.Error.log", "Nimbra.Debug.log",
                             "Nimbra.Trace.log"}) {
      text += harness_.ReadLog(name);
    }
    return text;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  CNBGToken agent_token_;
};

// The vault issues a fresh ticket (16 bytes) and a token (a signed text for the session's user)
// with a 32-byte key each time it is asked; neither reaches a log of the session server.
TEST_F(ImpersonationTransactionsTest, TicketAndTokenForTheSessionsOwnUser) {
  std::unique_ptr<CNBCSession> alice = LogOn("bob", kBobPassword);
  SNBGUserGetImpersonationTicketParms none;
  SNBGImpersonationTicket first;
  SNBGImpersonationTicket second;
  ASSERT_EQ(alice->UserGetImpersonationTicket(none, first), 0) << LastErrorText();
  ASSERT_EQ(alice->UserGetImpersonationTicket(none, second), 0) << LastErrorText();
  EXPECT_EQ(first.Ticket.GetSize(), 16u);
  EXPECT_EQ(first.SymEncryptionKey.GetSize(), 32u);
  EXPECT_NE(Bytes(first.Ticket), Bytes(second.Ticket));

  SNBGImpersonationToken token;
  ASSERT_EQ(alice->UserGetImpersonationToken(none, token), 0) << LastErrorText();
  const std::string text(reinterpret_cast<const char*>(token.AuthenticationToken.GetData()));
  // A JSON Web Token: header, payload and signature.
  ASSERT_EQ(std::count(text.begin(), text.end(), '.'), 2) << text;
  EXPECT_EQ(token.SymEncryptionKey.GetSize(), 32u);

  const std::string logs = AllLogs();
  ASSERT_NE(logs.find("GetImpersonationTokenServ"), std::string::npos) << logs.substr(0, 2000);
  EXPECT_EQ(logs.find(text.substr(text.rfind('.') + 1)), std::string::npos);
  EXPECT_EQ(logs.find(Hex(Bytes(first.Ticket))), std::string::npos);
}

// The agent opens a child session of bob with bob's ticket, or with his token: the vault serves
// the child as bob, the agent's own session stays alice's. A proof of another user, or an
// agent without the right to impersonate, is refused: the child stays logged off and the agent
// works on.
TEST_F(ImpersonationTransactionsTest, PartialImpersonationsByTicketAndByToken) {
  std::unique_ptr<CNBCSession> bob = LogOn("bob", kBobPassword);
  std::unique_ptr<CNBCSession> carol = LogOn("carol", kBobPassword);
  SNBGUserGetImpersonationTicketParms none;
  SNBGImpersonationTicket bob_ticket, carol_ticket;
  SNBGImpersonationToken bob_token, carol_token;
  ASSERT_EQ(bob->UserGetImpersonationTicket(none, bob_ticket), 0) << LastErrorText();
  ASSERT_EQ(carol->UserGetImpersonationTicket(none, carol_ticket), 0) << LastErrorText();
  ASSERT_EQ(bob->UserGetImpersonationToken(none, bob_token), 0) << LastErrorText();
  ASSERT_EQ(carol->UserGetImpersonationToken(none, carol_token), 0) << LastErrorText();

  std::unique_ptr<CNBCSession> agent = AgentSession();
  ASSERT_EQ(ServedAs(agent_token_), "alice");
  const struct {
    const char* name;
    std::function<int(CNBCSession&, SNBGLogonInfo&)> impersonate;
    const char* code;  // null: bob's session
  } kCases[] = {
      {"bob's ticket",
       [&](CNBCSession& child, SNBGLogonInfo& info) {
         return child.PartialImpersonate(bob_ticket, info);
       },
       nullptr},
      {"bob's token",
       [&](CNBCSession& child, SNBGLogonInfo& info) {
         return child.TokenImpersonate(bob_token, info);
       },
       nullptr},
      {"carol's ticket for bob",
       [&](CNBCSession& child, SNBGLogonInfo& info) {
         return child.PartialImpersonate(carol_ticket, info);
       },
       "QELTS945E"},
      {"carol's token for bob",
       [&](CNBCSession& child, SNBGLogonInfo& info) {
         return child.TokenImpersonate(carol_token, info);
       },
       "QELTS945E"},
      {"no ticket at all",
       [&](CNBCSession& child, SNBGLogonInfo& info) {
         return child.PartialImpersonate(SNBGImpersonationTicket(), info);
       },
       "QELTS945E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CNBGToken child_token;
    std::unique_ptr<CNBCSession> child = ChildSession("bob", child_token);
    SNBGLogonInfo info;
    const int rc = c.impersonate(*child, info);
    if (c.code == nullptr) {
      ASSERT_EQ(rc, 0) << LastErrorText();
      EXPECT_EQ(info.PartialImpersonationSymEncryptionKey.GetSize(), 32u);
      ExpectServedAs(*child, child_token, info, "bob");
    } else {
      ExpectRefused(rc, c.code, child_token);
    }
    EXPECT_EQ(ServedAs(agent_token_), "alice");
  }
  // The request log shows neither proof.
  const std::string logs = AllLogs();
  ASSERT_NE(logs.find("PartImpersonateServ"), std::string::npos);
  EXPECT_EQ(logs.find(Hex(Bytes(bob_ticket.Ticket))), std::string::npos);
  const std::string token_text(reinterpret_cast<const char*>(bob_token.AuthenticationToken.GetData()));
  EXPECT_EQ(logs.find(Hex(token_text.substr(0, 32))), std::string::npos);
}

// Only a user with the right may impersonate: bob as agent is refused.
TEST_F(ImpersonationTransactionsTest, AnAgentWithoutTheRightIsRefused) {
  std::unique_ptr<CNBCSession> bob = LogOn("bob", kBobPassword);
  SNBGUserGetImpersonationTicketParms none;
  SNBGImpersonationTicket ticket;
  ASSERT_EQ(bob->UserGetImpersonationTicket(none, ticket), 0) << LastErrorText();
  vault_->catalogue().Transact([](CatalogueTransaction& t) {
    t.Prepare("UPDATE users SET authorizations = 0 WHERE name = 'alice'").Run();
  });
  std::unique_ptr<CNBCSession> agent = AgentSession();
  CNBGToken child_token;
  std::unique_ptr<CNBCSession> child = ChildSession("bob", child_token);
  SNBGLogonInfo info;
  EXPECT_NE(child->PartialImpersonate(ticket, info), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
  EXPECT_FALSE(harness_.Instance(child_token)->IsLoggedOn());
  EXPECT_EQ(ServedAs(agent_token_), "alice");
}

// The agent's child session logs on as bob with bob's own password (a session of its own for
// him); a wrong password, or another user's, is refused and leaves the child logged off and the
// agent working on. No password reaches a log.
TEST_F(ImpersonationTransactionsTest, LogonAsTheChildsUser) {
  std::unique_ptr<CNBCSession> agent = AgentSession();
  ASSERT_EQ(ServedAs(agent_token_), "alice");
  const struct {
    const char* name;
    const char* password;
    const char* code;  // null: bob's session
  } kCases[] = {
      {"bob's password", kBobPassword, nullptr},
      {"a wrong password", "Wr0ng-Pw-harness", "QELTS"},
      {"alice's password", kAgentPassword, "QELTS"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    CNBGToken child_token;
    std::unique_ptr<CNBCSession> child = ChildSession("bob", child_token);
    SNBGLogonAsParms parms;
    parms.FirstSecretI18N.AssignUTF8(c.password);
    parms.bDisconnect = true;
    SNBGLogonInfo info;
    const int rc = child->LogonAs(parms, info);
    if (c.code == nullptr) {
      ASSERT_EQ(rc, 0) << LastErrorText();
      ExpectServedAs(*child, child_token, info, "bob");
    } else {
      ExpectRefused(rc, c.code, child_token);
    }
    EXPECT_EQ(ServedAs(agent_token_), "alice");
  }
  const std::string logs = AllLogs();
  ASSERT_NE(logs.find("TSSVCFullImpersonateEx"), std::string::npos) << logs.substr(0, 2000);
  EXPECT_EQ(logs.find(kBobPassword), std::string::npos);
  EXPECT_EQ(logs.find("Wr0ng-Pw-harness"), std::string::npos);
}

// A logon-as rides on the agent's session: its frame and the token of a token logon travel
// under the agent session's seal, so a vault that is not pre-authenticated takes it too; the
// child then has a session of its own, and the agent's goes on.
TEST_F(ImpersonationTransactionsTest, ALogonAsRidesOnTheAgentsSession) {
  constexpr char kToken[] = "tina-token-harness-19c4";
  std::string why;
  ASSERT_TRUE(harness_.AddUsersLine(*vault_, "token-users.txt",
                                    std::string("@token tina ") + kToken, &why))
      << why;
  std::unique_ptr<CNBCSession> agent = AgentSession();
  CNBGToken child_token;
  std::unique_ptr<CNBCSession> child = ChildSession("tina", child_token);
  ASSERT_EQ(TokenLogonAs(*child, kToken), 0) << LastErrorText();
  EXPECT_TRUE(harness_.Instance(child_token)->IsLoggedOn());
  EXPECT_EQ(ServedAs(child_token), "tina");
  EXPECT_EQ(ServedAs(agent_token_), "alice");
  EXPECT_EQ(AllLogs().find(kToken), std::string::npos);
}

// The agent impersonates bob fully: a session of bob's own, proved with the agent session's
// seal. The vault serves the child as bob and the agent as alice. An agent without the right to
// impersonate, or a user the vault does not know, is refused: the child stays logged off, the
// agent's session works on as it was, and the routing states are back to deciding per request.
TEST_F(ImpersonationTransactionsTest, FullImpersonationByTheAgentsSeal) {
  const struct {
    const char* name;
    const char* user;
    bool right;
    const char* code;  // null: the user's session
  } kCases[] = {
      {"bob, by an agent with the right", "bob", true, nullptr},
      {"bob, by an agent without the right", "bob", false, "QELTS825E"},
      {"a user the vault does not know", "nobody", true, "QELTS811E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    vault_->catalogue().Transact([&](CatalogueTransaction& t) {
      t.Prepare("UPDATE users SET authorizations = ?1 WHERE name = 'alice'")
          .Bind(1, static_cast<int64_t>(c.right ? 1 : 0))
          .Run();
    });
    std::unique_ptr<CNBCSession> agent = AgentSession();
    ASSERT_EQ(ServedAs(agent_token_), "alice");
    CNBGToken child_token;
    std::unique_ptr<CNBCSession> child = ChildSession(c.user, child_token);
    SNBGImpersonateParms parms;
    parms.bDisconnect = true;
    SNBGLogonInfo info;
    const int rc = child->Impersonate(parms, info);
    if (c.code == nullptr) {
      ASSERT_EQ(rc, 0) << LastErrorText();
      ExpectServedAs(*child, child_token, info, c.user);
    } else {
      ExpectRefused(rc, c.code, child_token);
    }
    EXPECT_EQ(harness_.Instance(child_token)->GetRoutingState(), 0);
    EXPECT_EQ(ServedAs(agent_token_), "alice");
  }
  const std::string logs = AllLogs();
  ASSERT_NE(logs.find("TSSVCFullImpersonateEx"), std::string::npos) << logs.substr(0, 2000);
  EXPECT_EQ(logs.find(kAgentPassword), std::string::npos);
}

// A child session impersonated fully relogs on by impersonation after the vault forgot its
// session: the next statement works as bob, and the agent stays alice.
TEST_F(ImpersonationTransactionsTest, AFullyImpersonatedSessionLogsOnAgainByImpersonation) {
  std::unique_ptr<CNBCSession> agent = AgentSession();
  CNBGToken child_token;
  std::unique_ptr<CNBCSession> child =
      ChildSession("bob", child_token, kNBSInstanceRecoveryRelogon);
  SNBGImpersonateParms parms;
  parms.bDisconnect = true;
  SNBGLogonInfo info;
  ASSERT_EQ(child->Impersonate(parms, info), 0) << LastErrorText();
  ASSERT_EQ(ServedAs(child_token), "bob");

  ASSERT_EQ(RunControlRequest(*vault_, "end-session bob").substr(0, 2), "OK");
  SNBGSafesList safes;
  EXPECT_EQ(child->SafesList(SNBGSafesListParms(), safes), 0) << LastErrorText();
  EXPECT_EQ(ServedAs(child_token), "bob");
  EXPECT_EQ(ServedAs(agent_token_), "alice");
  EXPECT_NE(AllLogs().find("call impersonate"), std::string::npos);
}

// A child logged on as its user with the user's token relogs on with the same token after the
// vault forgot the session: the next statement works as that user. The token travels only on
// a pre-authenticated session, and reaches no log.
TEST_F(ImpersonationTransactionsTest, ATokenLogonAsSessionLogsOnAgainWithItsToken) {
  constexpr char kToken[] = "tom-token-harness-7f3a";
  ASSERT_NO_FATAL_FAILURE(
      AddUsersAndDefineSecureVault("users.txt", std::string("@token tom ") + kToken));
  std::unique_ptr<CNBCSession> agent = AgentSession("Secure");
  CNBGToken child_token;
  std::unique_ptr<CNBCSession> child =
      ChildSession("tom", child_token, kNBSInstanceRecoveryRelogon);
  ASSERT_EQ(TokenLogonAs(*child, kToken), 0) << LastErrorText();
  EXPECT_EQ(ServedAs(child_token), "tom");
  EXPECT_EQ(child->GetSessionState(), 2) << "a token logon";

  ASSERT_EQ(RunControlRequest(*vault_, "end-session tom").substr(0, 2), "OK");
  SNBGSafesList safes;
  EXPECT_EQ(child->SafesList(SNBGSafesListParms(), safes), 0) << LastErrorText();
  EXPECT_EQ(ServedAs(child_token), "tom");
  EXPECT_EQ(ServedAs(agent_token_), "alice");
  EXPECT_NE(AllLogs().find("Trying to recover token session"), std::string::npos);
  EXPECT_EQ(AllLogs().find(kToken), std::string::npos);
}

// A RADIUS logon-as that the vault answers with a challenge fails softly with QELTS542I and
// the vault's message; the child keeps the challenge's state, and its next RADIUS logon-as
// answers it on that state. The last answer logs the child on as rita; no secret reaches a
// log.
TEST_F(ImpersonationTransactionsTest, ARadiusLogonAsIsAnsweredByTheNextLogonAs) {
  ASSERT_NO_FATAL_FAILURE(AddUsersAndDefineSecureVault(
      "radius-users.txt", "@radius rita Radius-Pw-harness First-Code-harness"));
  std::unique_ptr<CNBCSession> agent = AgentSession("Secure");
  CNBGToken child_token;
  std::unique_ptr<CNBCSession> child = ChildSession("rita", child_token);
  // In order on the one child: the secret sent, the vault's challenge ("" once logged on).
  const struct {
    const char* secret;
    const char* challenge;
  } kRounds[] = {
      {"Radius-Pw-harness", "Code 1 of 1"},
      {"Wrong-Code-harness", "Wrong answer. Code 1 of 1"},
      {"First-Code-harness", ""},
  };
  std::string previous_state;
  for (const auto& round : kRounds) {
    SCOPED_TRACE(round.secret);
    SNBGLogonAsParms parms;
    parms.FirstSecretI18N.AssignUTF8(round.secret);
    parms.bRadius = true;
    parms.bDisconnect = true;
    SNBGLogonInfo info;
    const int rc = child->LogonAs(parms, info);
    const std::string state = harness_.Instance(child_token)->GetRadiusChallengeState().Cstr();
    if (round.challenge[0] == '\0') {
      ASSERT_EQ(rc, 0) << LastErrorText();
      EXPECT_TRUE(harness_.Instance(child_token)->IsLoggedOn());
      EXPECT_EQ(state, "") << "an answered challenge is forgotten";
      EXPECT_EQ(ServedAs(child_token), "rita");
      continue;
    }
    EXPECT_EQ(rc, CNBGMessages::CodeToNumber("QELTS542I")) << LastErrorText();
    EXPECT_EQ(LastErrorText(), std::string("QELTS542I ") + round.challenge);
    EXPECT_EQ(std::string(info.RadiusChallangeMsg.Cstr()), round.challenge);
    EXPECT_FALSE(harness_.Instance(child_token)->IsLoggedOn());
    EXPECT_EQ(state.rfind("emu-radius-", 0), 0u) << state;
    EXPECT_NE(state, previous_state) << "each challenge has a state of its own";
    previous_state = state;
  }
  EXPECT_EQ(ServedAs(agent_token_), "alice");
  const std::string logs = AllLogs();
  for (const auto& round : kRounds) {
    EXPECT_EQ(logs.find(round.secret), std::string::npos) << round.secret;
  }
}

}  // namespace
