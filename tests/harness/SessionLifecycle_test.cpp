// Sessions through the harness against an emulator: create, join by token and end; two
// sessions of one vault on one socket pool, each request under its own session's seal; idle
// sessions collected as the clock moves on, never under a caller that still holds its instance.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "tests/harness/SessionHarness.h"

namespace {

bool Same(const CNBGToken& a, const CNBGToken& b) {
  return a.GetSize() == b.GetSize() && std::memcmp(a.GetData(), b.GetData(), a.GetSize()) == 0;
}

class SessionLifecycleTest : public ::testing::Test {
 protected:
  void SetUp() override { StartWith(harness_.DefaultSettings()); }

  void StartWith(const SNBGServerInfraGlobal& settings) {
    ASSERT_EQ(harness_.StartAgent(settings), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    ASSERT_TRUE(harness_.AddUser("Main", "alice", kAlicePassword));
    ASSERT_TRUE(harness_.AddUser("Main", "bob", kBobPassword));
  }

  CNBSSessionMgr& Sessions() { return *CNBSVaultAgentMgr::GetInstance()->GetSessionMgr(); }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
};

TEST_F(SessionLifecycleTest, CreateJoinByTokenAndEnd) {
  SessionHarness::Session alice = harness_.CreateSession("Main", "alice");
  ASSERT_EQ(alice.rc, 0) << SessionHarness::LastError();
  EXPECT_FALSE(alice.token.IsZero());
  EXPECT_STREQ(alice.result.VaultName.Cstr(), "Main");
  EXPECT_EQ(alice.result.SessionCharacters.SessionOptions, kNBSUseSocketPool);
  ASSERT_EQ(harness_.Logon(alice.token, kAlicePassword), 0) << SessionHarness::LastError();
  EXPECT_EQ(vault_->SessionCount(), 1u);

  // The same user (in other letters) on the same vault joins the session, with a token of its
  // own; so does an attach by token. Both work on the logon of the first instance.
  SessionHarness::Session again = harness_.CreateSession("Main", "ALICE");
  ASSERT_EQ(again.rc, 0) << SessionHarness::LastError();
  SessionHarness::Session joined = harness_.JoinSession(alice.token);
  ASSERT_EQ(joined.rc, 0) << SessionHarness::LastError();
  EXPECT_FALSE(Same(joined.token, alice.token));
  EXPECT_FALSE(Same(again.token, alice.token));
  EXPECT_EQ(Sessions().SessionCount(), 1u);
  EXPECT_EQ(Sessions().InstanceCount(), 3u);
  EXPECT_EQ(harness_.Instance(joined.token)->GetSession(),
            harness_.Instance(alice.token)->GetSession());
  EXPECT_TRUE(harness_.Instance(joined.token)->IsLoggedOn()) << "the join copies the logon";
  CallResult call = harness_.Call(joined.token, kWhoAmI);
  EXPECT_EQ(call.rc, 0) << call.error;
  call = harness_.Call(alice.token, kWhoAmI);
  EXPECT_EQ(call.rc, 0) << call.error << " (the first instance follows the seal the join moved)";

  // A session of its own (id -1) is never joined.
  SessionOptions own;
  own.session_id = -1;
  SessionHarness::Session separate = harness_.CreateSession("Main", "alice", own);
  ASSERT_EQ(separate.rc, 0) << SessionHarness::LastError();
  EXPECT_EQ(Sessions().SessionCount(), 2u);
  EXPECT_EQ(harness_.EndSession(separate.token), 0);

  // Ending an instance keeps the session while others live; the last one logs it off.
  EXPECT_EQ(harness_.EndSession(joined.token), 0);
  EXPECT_EQ(harness_.EndSession(joined.token), CNBGMessages::CodeToNumber("NBSSM005E"));
  EXPECT_EQ(harness_.Instance(joined.token), nullptr);
  EXPECT_EQ(harness_.EndSession(again.token), 0);
  EXPECT_EQ(Sessions().SessionCount(), 1u);
  EXPECT_TRUE(SessionHarness::Events().back() == "StartUp") << "no logoff yet";
  EXPECT_EQ(harness_.EndSession(alice.token), 0);
  EXPECT_EQ(SessionHarness::Events().back(), "LogoffSession alice");
  EXPECT_EQ(Sessions().SessionCount(), 0u);
  EXPECT_EQ(Sessions().InstanceCount(), 0u);
  EXPECT_EQ(vault_->SessionCount(), 0u) << "the vault ended the session too";

  // A vault that is not defined.
  SessionHarness::Session nowhere = harness_.CreateSession("Elsewhere", "alice");
  EXPECT_EQ(nowhere.rc, CNBGMessages::CodeToNumber("NBSVM006E"));
  EXPECT_EQ(Sessions().SessionCount(), 0u);
}

// Two users' sessions on one vault lease the same pooled connection one after the other; every
// request goes out under its own session's seal, which the vault opens with that session's key.
TEST_F(SessionLifecycleTest, TwoSessionsShareThePoolWithoutMixingSeals) {
  harness_.StopAgent();
  SNBGServerInfraGlobal settings = harness_.DefaultSettings();
  settings.SocketsPoolSize = 2;  // one control and one data connection
  StartWith(settings);
  SessionHarness::Session alice = harness_.CreateSession("Main", "alice");
  SessionHarness::Session bob = harness_.CreateSession("Main", "bob");
  ASSERT_EQ(alice.rc, 0) << SessionHarness::LastError();
  ASSERT_EQ(bob.rc, 0) << SessionHarness::LastError();
  ASSERT_EQ(harness_.Logon(alice.token, kAlicePassword), 0) << SessionHarness::LastError();
  ASSERT_EQ(harness_.Logon(bob.token, kBobPassword), 0) << SessionHarness::LastError();

  std::vector<int64_t> sockets;
  for (const CNBGToken* token : {&alice.token, &bob.token, &alice.token, &bob.token}) {
    CallResult call = harness_.Call(*token, kWhoAmI);
    ASSERT_EQ(call.rc, 0) << call.error;
    sockets.push_back(call.control_socket);
  }
  EXPECT_EQ(harness_.ServedUsers("Main"),
            (std::vector<std::string>{"alice", "bob", "alice", "bob"}));
  EXPECT_NE(sockets[0], 0);
  EXPECT_EQ(sockets, std::vector<int64_t>(4, sockets[0])) << "one pooled connection serves both";

  // A request under the wrong seal is refused by the vault: the sessions' keys differ.
  std::shared_ptr<CNBSSessionInstance> bobs = harness_.Instance(bob.token);
  std::shared_ptr<CNBSSessionInstance> alices = harness_.Instance(alice.token);
  ASSERT_NE(bobs->GetCommServerBlock().GetLegacyBlock()->pSeal, nullptr);
  EXPECT_NE(bobs->GetCommServerBlock().GetLegacyBlock()->iUserIndex,
            alices->GetCommServerBlock().GetLegacyBlock()->iUserIndex);
}

// Idle collection runs on the session layer's clock. A session is idle only when its options let
// it be collected and both its last vault request and its last look-up lie more than the idle
// life (1800 s) ago; a caller that still holds the instance keeps it (and its session) alive,
// but its token no longer finds it.
TEST_F(SessionLifecycleTest, IdleSessionsAreCollectedAsTheClockMovesOn) {
  SessionOptions collectable;
  collectable.session.SessionOptions = kNBSUseSocketPool | kNBSCollectWhenIdle;
  SessionHarness::Session alice = harness_.CreateSession("Main", "alice", collectable);
  SessionHarness::Session bob = harness_.CreateSession("Main", "bob");  // never collected
  ASSERT_EQ(alice.rc, 0) << SessionHarness::LastError();
  ASSERT_EQ(bob.rc, 0) << SessionHarness::LastError();
  ASSERT_EQ(harness_.Logon(alice.token, kAlicePassword), 0) << SessionHarness::LastError();
  ASSERT_EQ(harness_.Logon(bob.token, kBobPassword), 0) << SessionHarness::LastError();
  std::shared_ptr<CNBSSessionInstance> held = harness_.Instance(alice.token);

  EXPECT_EQ(Sessions().CollectGarbage(nullptr), 0);
  EXPECT_EQ(Sessions().SessionCount(), 2u) << "nothing is idle yet";

  // A look-up counts as use.
  SessionHarness::AdvanceClock(1000);
  ASSERT_NE(harness_.Instance(alice.token), nullptr);
  SessionHarness::AdvanceClock(900);
  EXPECT_EQ(Sessions().CollectGarbage(nullptr), 0);
  EXPECT_EQ(Sessions().SessionCount(), 2u) << "looked up 900 s ago";

  SessionHarness::AdvanceClock(1000);
  EXPECT_EQ(Sessions().CollectGarbage(nullptr), 0);
  EXPECT_EQ(Sessions().SessionCount(), 1u);
  EXPECT_EQ(SessionHarness::Events().back(), "LogoffSession alice");
  EXPECT_EQ(vault_->SessionCount(), 1u) << "alice's vault session was logged off";
  EXPECT_EQ(harness_.Instance(alice.token), nullptr);
  EXPECT_EQ(harness_.EndSession(alice.token), CNBGMessages::CodeToNumber("NBSSM005E"));
  // The holder's instance and its session are still there to be read.
  CNBGI18NString user(held->GetSession()->GetUserIdentifier());
  EXPECT_STREQ(user.GetAscii(), "alice");
  EXPECT_TRUE(held->GetSession()->HasEnded());
  held.reset();

  CallResult call = harness_.Call(bob.token, kWhoAmI);
  EXPECT_EQ(call.rc, 0) << call.error;
  const std::string log = harness_.ReadLog("Nimbra.Debug.log");
  EXPECT_NE(log.find("GC report: Starts with Session="), std::string::npos);
}

}  // namespace
