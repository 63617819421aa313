#include "nimbraserver/agent/CNBSVaultDistributedVaultsConnectionMgr.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/agent/AgentTestFiles.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/DnsTestPeer.h"
#include "testsupport/TestText.h"

namespace {

std::string Text(const CNBGIP& address) { return address.GetAddress().Cstr(); }

using testsupport::LastText;

class CNBSVaultDistributedVaultsConnectionMgrTest : public ::testing::Test {
 protected:
  void SetUp() override { CNBGError::Current().Clear(); }

  bool StartDns(const std::vector<std::string>& records) {
    if (dns_.Start(records)) {
      return true;
    }
    why_ = "no DNS server for the test: " + dns_.Why();
    return false;
  }

  // A vault parameter file with DistributedVaults=YES naming |srv_name|, loaded.
  std::unique_ptr<CNBSVault> Load(const std::string& vault, const std::string& srv_name) {
    const std::string path = files_.Write(
        vault + ".conf", "Vault=" + vault + "\nAddress=" + srv_name + "\nDistributedVaults=YES\n");
    auto loaded =
        std::make_unique<CNBSVault>(Stringic(vault.c_str()), CNBGWinFSFileName(path.c_str()));
    EXPECT_EQ(loaded->LoadConfFile(destructablestring()), 0) << LastText();
    EXPECT_NE(dynamic_cast<CNBSVaultDistributedVaultsConnectionMgr*>(loaded->GetConnectionMgr()),
              nullptr);
    return loaded;
  }

  static std::vector<std::string> List(CNBSVault& vault) {
    std::vector<CNBGIP*> addresses;
    EXPECT_EQ(vault.GetAddresses(addresses), 0);
    std::vector<std::string> texts;
    for (CNBGIP* address : addresses) {
      texts.push_back(Text(*address));
      delete address;
    }
    return texts;
  }

  AgentTestFiles files_;
  DnsTestPeer dns_{files_.Path("dns.conf")};
  std::string why_;
};

// Each vault keeps its own SRV name: refreshing one never hands it the other's servers.
TEST_F(CNBSVaultDistributedVaultsConnectionMgrTest, TwoVaultsWithDifferentSrvNamesKeepTheirServers) {
  if (!StartDns({"_vault._tcp.one.test,one-a.test,1858,1,1",
                 "_vault._tcp.one.test,one-b.test,1858,2,1",
                 "_vault._tcp.two.test,two-a.test,1858,1,1"})) {
    NB_PEER_UNAVAILABLE("dnsmasq", DnsTestPeer::Installed(), why_);
  }
  auto one = Load("One", "_vault._tcp.one.test");
  auto two = Load("Two", "_vault._tcp.two.test");
  for (int pass = 0; pass < 2; ++pass) {
    SCOPED_TRACE(pass == 0 ? "at definition" : "after a refresh of both");
    EXPECT_EQ(List(*one), (std::vector<std::string>{"one-a.test", "one-b.test"}));
    EXPECT_EQ(List(*two), (std::vector<std::string>{"two-a.test"}));
    ASSERT_EQ(one->InitConnectionMgr(), 0);
    ASSERT_EQ(two->InitConnectionMgr(), 0);
  }
  CNBGIP address;
  EXPECT_EQ(one->GetConnectAddress(address), 0);
  EXPECT_EQ(Text(address), "one-a.test");
  EXPECT_EQ(two->GetConnectAddress(address), 0);
  EXPECT_EQ(Text(address), "two-a.test");
}

// Failover walks the list from its most preferred address; a failback stops when it comes back
// to the address that was active.
TEST_F(CNBSVaultDistributedVaultsConnectionMgrTest, FailoverWalksFromTheMostPreferredAddress) {
  if (!StartDns({"_vault._tcp.walk.test,a.test,1858,1,1", "_vault._tcp.walk.test,b.test,1858,2,1",
                 "_vault._tcp.walk.test,c.test,1858,3,1"})) {
    NB_PEER_UNAVAILABLE("dnsmasq", DnsTestPeer::Installed(), why_);
  }
  auto vault = Load("Walk", "_vault._tcp.walk.test");
  ICNBSVaultConnectionMgr& mgr = *vault->GetConnectionMgr();
  CNBGIP address;
  ASSERT_EQ(mgr.Init(), 0);
  EXPECT_EQ(mgr.SwitchAddress(address, 0), 0);
  EXPECT_EQ(mgr.SwitchAddress(address, 0), 0);
  EXPECT_EQ(Text(address), "b.test");
  mgr.SetLastVaultAddress();  // a logon answered on B
  EXPECT_EQ(mgr.GetCurrentAddress(address), 0);
  EXPECT_EQ(Text(address), "b.test");

  ASSERT_EQ(mgr.Init(), 0);
  const struct {
    const char* address;
    int result;
  } pass[] = {{"a.test", 0}, {"b.test", 0}, {"c.test", 1}};
  for (const auto& step : pass) {
    EXPECT_EQ(mgr.SwitchAddress(address, 0), step.result);
    EXPECT_EQ(Text(address), step.address);
  }
  ASSERT_EQ(mgr.Init(), 0);
  EXPECT_EQ(mgr.SwitchAddress(address, 1), 0);
  EXPECT_EQ(mgr.SwitchAddress(address, 1), 1) << "the failback is back at the active address";
  EXPECT_EQ(Text(address), "b.test");
  EXPECT_EQ(mgr.GetAlternateAddress(address), 0);
  EXPECT_EQ(Text(address), "b.test");
  EXPECT_EQ(mgr.SetAddress(CNBGIP(Stringic("10.0.0.1"), false)), -1);
}

// Every Init asks the server afresh; when the server is down the last good list stays in use.
TEST_F(CNBSVaultDistributedVaultsConnectionMgrTest, RefreshFollowsTheRecordsAndKeepsThemWhenDnsIsDown) {
  if (!StartDns({"_vault._tcp.live.test,first.test,1858,10,1",
                 "_vault._tcp.live.test,second.test,1858,20,1"})) {
    NB_PEER_UNAVAILABLE("dnsmasq", DnsTestPeer::Installed(), why_);
  }
  auto vault = Load("Live", "_vault._tcp.live.test");
  EXPECT_EQ(List(*vault), (std::vector<std::string>{"first.test", "second.test"}));

  ASSERT_TRUE(dns_.Restart({"_vault._tcp.live.test,second.test,1858,20,1",
                            "_vault._tcp.live.test,new.test,1858,5,1"}))
      << dns_.Why();
  ASSERT_EQ(vault->InitConnectionMgr(), 0);
  const std::vector<std::string> refreshed = {"new.test", "second.test"};
  EXPECT_EQ(List(*vault), refreshed);

  dns_.Stop();
  EXPECT_EQ(vault->InitConnectionMgr(), 0) << "a good list was fetched before";
  EXPECT_EQ(List(*vault), refreshed);
  CNBGIP address;
  EXPECT_EQ(vault->GetConnectionMgr()->SwitchAddress(address, 0), 0);
  EXPECT_EQ(Text(address), "new.test");
}

// No answer at definition: the configured name is the only address and the vault cannot be
// logged on to; no query is sent again for the next 20 seconds, even once DNS is back.
TEST_F(CNBSVaultDistributedVaultsConnectionMgrTest, NoAnswerAtDefinitionUsesTheConfiguredName) {
  CNBSDNSUtils::SetNameServer("127.0.0.1", testsupport::UnusedLoopbackPort());
  auto vault = Load("Dark", "_vault._tcp.dark.test");
  EXPECT_EQ(List(*vault), std::vector<std::string>{"_vault._tcp.dark.test"});
  EXPECT_EQ(vault->InitConnectionMgr(), -1);
  if (!StartDns({"_vault._tcp.dark.test,up.test,1858,1,1"})) {
    NB_PEER_UNAVAILABLE("dnsmasq", DnsTestPeer::Installed(), why_);
  }
  EXPECT_EQ(vault->InitConnectionMgr(), -1) << "within the pause after the failure";
  EXPECT_EQ(List(*vault), std::vector<std::string>{"_vault._tcp.dark.test"});
}

}  // namespace
