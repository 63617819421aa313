// A vault defined "BehindFirewall" through the agent: the definition turns HTTP tunnelling on
// for its blocks, and a session logs on and calls a service through the emulator's web front
// end.
#include <gtest/gtest.h>

#include <string>

#include "emulator/frontends/HttpTunnelFrontEnd.h"
#include "tests/harness/SessionHarness.h"

namespace {

TEST(ProxyVaultTest, AVaultBehindAFirewallIsReachedThroughItsWebFrontEnd) {
  SessionHarness harness;
  ASSERT_EQ(harness.StartAgent(), 1) << SessionHarness::LastError();
  VaultEmulator& vault = harness.AddVault("Main");
  ASSERT_TRUE(harness.AddUser("Main", "alice", kAlicePassword));
  HttpTunnelFrontEnd web({.vault_port = vault.port()});
  std::string why;
  ASSERT_TRUE(web.Start(&why)) << why;
  ASSERT_EQ(harness.DefineVaultWith("Firewalled", "127.0.0.1", web.port(),
                                    [](SNBGVaultDetails& details) {
                                      details.bBehindFirewall = true;
                                    }),
            0)
      << SessionHarness::LastError();
  SessionHarness::Session alice = harness.CreateSession("Firewalled", "alice");
  ASSERT_EQ(alice.rc, 0) << SessionHarness::LastError();
  ASSERT_EQ(harness.Logon(alice.token, kAlicePassword), 0) << SessionHarness::LastError();
  const uint64_t before = web.RequestsSeen();
  const CallResult reply = harness.Call(alice.token, kWhoAmI);
  EXPECT_EQ(reply.rc, 0) << reply.error;
  EXPECT_GT(web.RequestsSeen(), before);
  EXPECT_EQ(harness.ServedUsers("Main"), std::vector<std::string>{"alice"});
  EXPECT_EQ(harness.EndSession(alice.token), 0);
  harness.StopAgent();
  web.Stop();
}

}  // namespace
