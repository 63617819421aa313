#include "nimbraserver/agent/CNBSVaultMgr.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>
#include <arpa/inet.h>
#include <netinet/in.h>

#include <cstring>
#include <functional>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGErrorTestLog.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/AgentTestFiles.h"
#include "nimbraserver/agent/CNBSAgentTestScope.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "testsupport/LoopbackPort.h"
#include "testsupport/TestText.h"

namespace {

int Number(const char* code) { return CNBGMessages::CodeToNumber(code); }

using testsupport::LastText;

SNBGAddVaultParms Define(const char* name, const char* address, uint32_t port = 1858) {
  SNBGAddVaultParms parms;
  parms.VaultDetails.VaultName = Stringic(name);
  parms.VaultDetails.Port = port;
  if (address != nullptr) {
    parms.Address = CNBGIP(Stringic(address), true);
  }
  return parms;
}

SNBGLoadVaultParms DefineFromFile(const char* name, const std::string& path) {
  SNBGLoadVaultParms parms;
  parms.VaultName = Stringic(name);
  parms.ParmFile = CNBGWinFSFileName(path.c_str());
  return parms;
}

SNBGGetVaultDetailsParms Named(const char* name) {
  SNBGGetVaultDetailsParms parms;
  parms.VaultName = Stringic(name);
  return parms;
}

class CNBSVaultMgrTest : public ::testing::Test {
 protected:
  static SNBGServerInfraGlobal Infra() {
    SNBGServerInfraGlobal infra;
    infra.SocketsPoolSize = 5;
    return infra;
  }
  void SetUp() override { CNBGError::Current().Clear(); }

  AgentTestFiles files;
  CNBSAgentTestScope agent{Infra()};
  CNBSVaultMgr& vaults = agent.Vaults();
  SNBGSessionTransactionGenericResult result;
};

TEST_F(CNBSVaultMgrTest, ANameIsDefinedOnceWhateverItsCase) {
  ASSERT_EQ(vaults.AddVault(Define("Prod", "10.0.0.1", 1999), result), 0) << LastText();
  CNBSSocketPooling* pool = vaults.FindSocketPool("prod");
  ASSERT_NE(pool, nullptr);

  const int warning = vaults.AddVault(Define("PROD", "10.0.0.2", 2000), result);
  EXPECT_EQ(warning, Number("NBSVM005W"));
  EXPECT_GT(warning, 0) << "a warning: the DEFINE executor compares with this number";
  EXPECT_EQ(LastText(), "NBSVM005W Vault [PROD] already exists in the Vaults Manager.");
  const std::string path = files.Write("prod.conf", "Vault=Prod\nAddress=10.0.0.3\n");
  EXPECT_EQ(vaults.LoadVault(DefineFromFile("pRoD", path)), Number("NBSVM005W"));

  // The first definition and its pool are untouched.
  SNBGVaultDetails details;
  ASSERT_EQ(vaults.GetVaultDetails(Named("PROD"), details), 0);
  EXPECT_EQ(details.Port, 1999u);
  EXPECT_EQ(vaults.GetVaultAddressCount("Prod"), 1);
  EXPECT_EQ(vaults.FindSocketPool("PROD"), pool);
  CNBGIP address;
  ASSERT_EQ(vaults.GetConnectAddress("prod", address), 0);
  EXPECT_STREQ(address.GetAddress().Cstr(), "10.0.0.1");
}

TEST_F(CNBSVaultMgrTest, EveryVaultHasAPoolOfTheConfiguredSize) {
  ASSERT_EQ(vaults.AddVault(Define("A", "10.0.0.1"), result), 0);
  ASSERT_EQ(vaults.AddVault(Define("B", "10.0.0.2"), result), 0);
  const std::string path = files.Write("c.conf", "Vault=C\nAddress=10.0.0.3\n");
  ASSERT_EQ(vaults.LoadVault(DefineFromFile("C", path)), 0);
  CNBSSocketPooling* pools[] = {vaults.FindSocketPool("a"), vaults.FindSocketPool("B"),
                                vaults.FindSocketPool("c")};
  for (CNBSSocketPooling* pool : pools) {
    ASSERT_NE(pool, nullptr);
    EXPECT_EQ(pool->GetPoolSize(), 5u);
  }
  EXPECT_NE(pools[0], pools[1]);
  EXPECT_EQ(vaults.FindVaultByAddress("10.0.0.3"), vaults.FindVault("C"));
  EXPECT_EQ(vaults.FindSocketPool("D"), nullptr);
}

// A definition that fails leaves nothing behind, so the corrected one is a first definition.
TEST_F(CNBSVaultMgrTest, AFailedDefinitionLeavesNoVaultAndTheCorrectedOneSucceeds) {
  SNBGAddVaultParms bad_user = Define("Prod", "10.0.0.1");
  bad_user.VaultDetails.ProxyUser = Stringic(std::string(129, 'u').c_str());
  const std::string bad_value = files.Write("bad.conf", "Vault=Prod\nAddress=10.0.0.1\nPort=0\n");
  const std::string bad_check =
      files.Write("check.conf", "Vault=Prod\nAddress=10.0.0.1\nTrustSSC=Yes\n");
  const std::string good = files.Write("good.conf", "Vault=PROD\nAddress=10.0.0.1\n");
  const struct {
    const char* why;
    const char* code;
    std::function<int()> define;
  } failures[] = {
      {"the proxy user fails the record's checks", "NBSVL011E",
       [&] { return vaults.AddVault(bad_user, result); }},
      {"no address", "NBSVM033E", [&] { return vaults.AddVault(Define("Prod", nullptr), result); }},
      {"a value out of range", "NBSPR001E",
       [&] { return vaults.LoadVault(DefineFromFile("Prod", bad_value)); }},
      {"a check after reading", "NBSVM042E",
       [&] { return vaults.LoadVault(DefineFromFile("Prod", bad_check)); }},
      {"a file that is not there", "NBSPR001E",
       [&] { return vaults.LoadVault(DefineFromFile("Prod", files.Path("none.conf"))); }},
  };
  for (const auto& failure : failures) {
    SCOPED_TRACE(failure.why);
    CNBGError::Current().Clear();
    EXPECT_EQ(failure.define(), Number(failure.code)) << LastText();
    EXPECT_EQ(vaults.FindVault("Prod"), nullptr);
    EXPECT_EQ(vaults.FindSocketPool("Prod"), nullptr);
  }
  EXPECT_EQ(vaults.LoadVault(DefineFromFile("Prod", good)), 0) << LastText();
  EXPECT_EQ(vaults.AddVault(Define("Other", "10.0.0.2"), result), 0) << LastText();
  EXPECT_NE(vaults.FindVault("Prod"), nullptr);
}

// A file that names another vault, or that the caller's check refuses, is not registered: the
// reader's warning stays for the caller to show, before NBSVM002E; the same name then takes a
// file that fits.
TEST_F(CNBSVaultMgrTest, AFileThatNamesAnotherVaultOrFailsTheCallersCheckIsNotRegistered) {
  const std::string other_name = files.Write("other.conf", "Vault=Production\nAddress=10.0.0.1\n");
  EXPECT_EQ(vaults.LoadVault(DefineFromFile("Prod", other_name)), Number("NBSVM002E"))
      << LastText();
  EXPECT_EQ(vaults.FindVault("Prod"), nullptr);
  EXPECT_EQ(vaults.FindSocketPool("Prod"), nullptr);
  bool warned = false;
  for (const CNBGError::Entry& entry : CNBGError::Current().GetEntries()) {
    warned = warned || std::strcmp(entry.code, "NBSVM001W") == 0;
  }
  EXPECT_TRUE(warned) << LastText();

  const std::string own_name = files.Write("prod.conf", "Vault=prod\nAddress=10.0.0.1\n");
  int checked = 0;
  EXPECT_EQ(vaults.LoadVault(DefineFromFile("Prod", own_name),
                             [&](const SNBGVaultDetails& details) {
                               ++checked;
                               EXPECT_STREQ(details.VaultName.Cstr(), "prod");
                               return -7;
                             }),
            -7);
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(vaults.FindVault("Prod"), nullptr);
  EXPECT_EQ(vaults.LoadVault(DefineFromFile("Prod", own_name),
                             [](const SNBGVaultDetails&) { return 0; }),
            0)
      << LastText();
  EXPECT_NE(vaults.FindVault("Prod"), nullptr);
  EXPECT_NE(vaults.FindSocketPool("Prod"), nullptr);
}

TEST_F(CNBSVaultMgrTest, EmptyAndUnknownNamesAreRefused) {
  SNBGVaultCommunicationErrorOutput state;
  EXPECT_EQ(vaults.AddVault(Define("", "10.0.0.1"), result), Number("NBSVM035E"));
  EXPECT_EQ(vaults.LoadVault(DefineFromFile("", files.Path("x.conf"))), Number("NBSVM035E"));
  EXPECT_EQ(vaults.GetVaultCommunicationError(Named(""), state), Number("NBSVM035E"));

  SNBGVaultDetails details;
  SNBGIpAddressesList list;
  SNBGVaultActiveAddress active;
  CNBGIP address;
  const std::function<int()> lookups[] = {
      [&] { return vaults.GetVaultDetails(Named("Ghost"), details); },
      [&] { return vaults.GetVaultAddresses(Named("Ghost"), list); },
      [&] { return vaults.GetVaultActiveAddress(Named("Ghost"), active); },
      [&] { return vaults.GetVaultCommunicationError(Named("Ghost"), state); },
      [&] { return vaults.SetVaultAddresses(Define("Ghost", "10.0.0.1"), result); },
      [&] { return vaults.SwitchVaultAddress("Ghost", address, 0); },
  };
  for (const auto& lookup : lookups) {
    CNBGError::Current().Clear();
    EXPECT_EQ(lookup(), Number("NBSVM006E"));
    EXPECT_EQ(LastText(), "NBSVM006E Vault [Ghost] does not exist.");
  }
}

TEST_F(CNBSVaultMgrTest, AddressesStateAndActiveAddressOfADefinedVault) {
  const std::string path =
      files.Write("two.conf", "Vault=Two\nAddress=10.0.0.1,10.0.0.2\nPort=1999\n");
  ASSERT_EQ(vaults.LoadVault(DefineFromFile("Two", path)), 0);
  SNBGIpAddressesList list;
  list.IPs.push_back(new CNBGIP(Stringic("10.9.9.9"), true));
  ASSERT_EQ(vaults.GetVaultAddresses(Named("two"), list), 0);
  ASSERT_EQ(list.IPs.size(), 3u) << "appended after what the list held";
  EXPECT_STREQ(list.IPs[2]->GetAddress().Cstr(), "10.0.0.2");

  SNBGVaultActiveAddress active;
  ASSERT_EQ(vaults.GetVaultActiveAddress(Named("Two"), active), 0);
  EXPECT_STREQ(active.Address.GetAddress().Cstr(), "10.0.0.1");
  CNBGIP address;
  EXPECT_EQ(vaults.SwitchVaultAddress("Two", address, 0), 0);
  SNBGVaultDetails details;
  ASSERT_EQ(vaults.GetVaultDetailsAndConnectAddress("Two", details, address), 0);
  EXPECT_EQ(details.Port, 1999u);
  EXPECT_STREQ(address.GetAddress().Cstr(), "10.0.0.2");

  // Replacing the address needs a vault of exactly one.
  EXPECT_EQ(vaults.SetVaultAddresses(Define("Two", "10.0.0.7"), result), Number("NBSVM040E"));
  EXPECT_EQ(LastText(), "NBSVM040E Address cannot be set for this Vault. (Code 1)");
}

TEST_F(CNBSVaultMgrTest, ReplacingTheAddressClosesThePooledConnectionsToTheOldOne) {
  ASSERT_EQ(vaults.AddVault(Define("One", "10.0.0.1"), result), 0);
  CNBSSocketPooling* pool = vaults.FindSocketPool("One");
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  int32_t position = -1;
  QelSocket socket = 0;
  ASSERT_EQ(pool->GetFreeSocket(position, socket), 0);
  socket = fds[0];
  ASSERT_EQ(pool->ReleaseSocket(position, socket), 0);

  ASSERT_EQ(vaults.SetVaultAddresses(Define("One", "10.0.0.9"), result), 0);
  CNBGIP address;
  ASSERT_EQ(vaults.GetConnectAddress("One", address), 0);
  EXPECT_STREQ(address.GetAddress().Cstr(), "10.0.0.9");
  EXPECT_EQ(::fcntl(fds[0], F_GETFD), -1) << "the idle connection to the old address is closed";
  ::close(fds[1]);
}

TEST_F(CNBSVaultMgrTest, ReadingAFileDefinesNothing) {
  const std::string good = files.Write("good.conf", "Vault=FromFile\nAddress=10.0.0.1\nPort=7\n");
  const std::string bad = files.Write("bad.conf", "Vault=FromFile\n");
  SNBGGetVaultFromConfFileParms parms;
  parms.ParmFile = CNBGWinFSFileName(good.c_str());
  SNBGVaultDetails details;
  ASSERT_EQ(vaults.GetVaultFromConfFile(parms, details), 0);
  EXPECT_STREQ(details.VaultName.Cstr(), "FromFile");
  EXPECT_EQ(details.Port, 7u);
  parms.ParmFile = CNBGWinFSFileName(bad.c_str());
  EXPECT_LT(vaults.GetVaultFromConfFile(parms, details), 0);
  EXPECT_EQ(vaults.FindVault("FromFile"), nullptr);
  EXPECT_EQ(vaults.FindVault(""), nullptr);
}

VaultStateNotice g_notice;
int g_notices = 0;
void OnVaultState(const VaultStateNotice& notice) {
  g_notice = notice;
  ++g_notices;
}

TEST(CNBSVaultMgrStateTest, TheCallbackHearsOfEachChangeOfTheCommunicationErrorState) {
  AgentTestFiles quiet;
  CNBSAgentTestScope agent(SNBGServerInfraGlobal(), &OnVaultState);
  CNBSVaultMgr& vaults = agent.Vaults();
  SNBGSessionTransactionGenericResult result;
  ASSERT_EQ(vaults.AddVault(Define("Prod", "10.0.0.1"), result), 0);
  CNBSVault* vault = vaults.FindVault("Prod");
  g_notices = 0;
  vault->SetCommErrorState(1);
  vault->SetCommErrorState(1);  // no change, no notice
  SNBGVaultCommunicationErrorOutput state;
  ASSERT_EQ(vaults.GetVaultCommunicationError(Named("prod"), state), 0);
  EXPECT_EQ(state.CommunicationError, 1);
  vault->SetCommErrorState(0);
  EXPECT_EQ(g_notices, 2);
  EXPECT_FALSE(g_notice.CommError);
  EXPECT_FALSE(g_notice.AddressSwitched) << "a change of the error state switches no address";
}

TEST(CNBSVaultMgrStateTest, AVaultKeepsItsSuffixListForTheCacheTime) {
  AgentTestFiles quiet;
  for (const int32_t cache_time : {600, -1}) {
    SCOPED_TRACE(cache_time);
    SNBGServerInfraGlobal infra;
    infra.VirusSafeSuffixesCacheTime = cache_time;
    CNBSAgentTestScope agent(infra);
    SNBGSessionTransactionGenericResult result;
    ASSERT_EQ(agent.Vaults().AddVault(Define("Prod", "10.0.0.1"), result), 0);
    CNBSVault* vault = agent.Vaults().FindVault("Prod");
    const SNBSVirusSafeSuffix* entries = nullptr;
    int32_t count = 0;
    EXPECT_FALSE(vault->GetVirusSafeSuffixes(entries, count)) << "nothing stored yet";
    EXPECT_EQ(count, -1);
    auto stored = std::make_unique<SNBSVirusSafeSuffix[]>(2);
    const SNBSVirusSafeSuffix* data = stored.get();
    vault->SetVirusSafeSuffixes(std::move(stored), 2);
    const bool fresh = cache_time > 0;
    EXPECT_EQ(vault->GetVirusSafeSuffixes(entries, count), fresh);
    EXPECT_EQ(entries, fresh ? data : nullptr);
    EXPECT_EQ(count, fresh ? 2 : -1);
  }
}

int g_fetches = 0;
int g_fetchResult = 0;
int FakeSuffixesFetch(void*, Comm_server_block*, std::unique_ptr<SNBSVirusSafeSuffix[]>& out,
                      int32_t& out_count) {
  ++g_fetches;
  if (g_fetchResult != 0) {
    out_count = -1;
    return g_fetchResult;
  }
  out = std::make_unique<SNBSVirusSafeSuffix[]>(1);
  std::strcpy(out[0].Suffix, "txt");
  out_count = 1;
  return 0;
}

// The manager fetches a vault's suffixes once and serves them from the vault after that; a
// failed fetch is NBSVM023E with the vault's name, and the next call asks again.
TEST(CNBSVaultMgrStateTest, SuffixesAreFetchedOncePerVault) {
  AgentTestFiles quiet;
  SNBGServerInfraGlobal infra;
  infra.VirusSafeSuffixesCacheTime = 600;
  CNBSAgentTestScope agent(infra);
  SNBGSessionTransactionGenericResult result;
  ASSERT_EQ(agent.Vaults().AddVault(Define("Prod", "10.0.0.1"), result), 0);
  ASSERT_EQ(agent.Vaults().AddVault(Define("Test", "10.0.0.2"), result), 0);
  CNBSVaultMgr::SetVirusSafeSuffixesFetch(&FakeSuffixesFetch);
  Comm_server_block block;
  g_fetches = 0;
  g_fetchResult = -1;
  const SNBSVirusSafeSuffix* entries = nullptr;
  int32_t count = 0;
  EXPECT_EQ(agent.Vaults().GetVirusSafeSuffixes("Prod", nullptr, &block, entries, count),
            CNBGMessages::CodeToNumber("NBSVM023E"));
  EXPECT_NE(std::string(CNBGError::Current().GetLastErrorText().Cstr()).find("[Prod]"),
            std::string::npos);
  EXPECT_EQ(entries, nullptr);
  EXPECT_EQ(count, -1);
  g_fetchResult = 0;
  for (const char* name : {"Prod", "Prod", "Test"}) {
    SCOPED_TRACE(name);
    ASSERT_EQ(agent.Vaults().GetVirusSafeSuffixes(name, nullptr, &block, entries, count), 0);
    ASSERT_EQ(count, 1);
    EXPECT_STREQ(entries[0].Suffix, "txt");
  }
  EXPECT_EQ(g_fetches, 3) << "one failed, then one per vault";
  CNBSVaultMgr::SetVirusSafeSuffixesFetch(nullptr);
}

bool SomethingListensOn(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  ::close(fd);
  return connected;
}

// The first vault with a TLS port gets the one tunnel of the process, listening on 127.0.0.1 at
// the vault's port by the time the registration returns, and told to the protocol client; a
// second such vault gets none; without background jobs there is none at all; the agent's end
// ends it and frees the port.
TEST(CNBSVaultMgrAgentTest, RegisteringNeedsARunningAgentAndStartsOneTunnel) {
  AgentTestFiles quiet;
  {
    CNBSAgentTestScope agent;
    SNBGSessionTransactionGenericResult result;
    agent.SetInitialized(false);
    EXPECT_LT(agent.Vaults().AddVault(Define("Prod", "10.0.0.1"), result), 0);
    EXPECT_EQ(agent.Vaults().FindVault("Prod"), nullptr);
  }
  for (const bool no_jobs : {false, true}) {
    SCOPED_TRACE(no_jobs ? "no background jobs" : "background jobs");
    const uint16_t first_port = testsupport::UnusedLoopbackPort();
    const uint16_t second_port = testsupport::UnusedLoopbackPort();
    {
      // Declared first: the tunnel's thread logs until the agent has ended it.
      CapturedLog log;
      SNBGServerInfraGlobal infra;
      infra.NoBackgroundJobs = no_jobs;
      CNBSAgentTestScope agent(infra);
      if (!no_jobs) {
        agent.StartPool();
      }
      SNBGSessionTransactionGenericResult result;
      SNBGAddVaultParms first = Define("T1", "127.0.0.1", first_port);
      first.VaultDetails.TLSPort = 1859;
      SNBGAddVaultParms second = Define("T2", "127.0.0.1", second_port);
      second.VaultDetails.TLSPort = 1860;
      ASSERT_EQ(agent.Vaults().AddVault(first, result), 0);
      EXPECT_EQ(SomethingListensOn(first_port), !no_jobs);
      EXPECT_EQ(GetLocalTunnelPort(), no_jobs ? 0 : first_port);
      ASSERT_EQ(agent.Vaults().AddVault(second, result), 0);
      EXPECT_FALSE(SomethingListensOn(second_port)) << "a second tunnel";
      int twice = 0;
      for (const LoggedLine& line : CapturedLog::Copy()) {
        twice += line.text.find("TLS Tunnel creation was called twice") != std::string::npos;
      }
      EXPECT_EQ(twice, no_jobs ? 0 : 1);
    }
    EXPECT_FALSE(SomethingListensOn(first_port)) << "the tunnel outlived its agent";
    EXPECT_EQ(GetLocalTunnelPort(), 0);
  }
}

// A tunnel whose port another process holds is known as such (for the logon's message), is
// started again by a logon of its own vault once the port is free (not by another vault's), and
// its stop has given the port up by the time it returns.
TEST(CNBSVaultMgrAgentTest, ATunnelThatCouldNotListenIsStartedAgainAndItsStopFreesThePort) {
  AgentTestFiles quiet;
  CapturedLog log;
  CNBSAgentTestScope agent;
  agent.StartPool();
  uint16_t port = 0;
  const int holder = testsupport::ListenOn("127.0.0.1", 0, &port);
  ASSERT_GE(holder, 0);
  SNBGSessionTransactionGenericResult result;
  SNBGAddVaultParms vault = Define("T1", "127.0.0.1", port);
  vault.VaultDetails.TLSPort = 1859;
  ASSERT_EQ(agent.Vaults().AddVault(vault, result), 0);
  CNBSVaultAgentMgr* manager = CNBSVaultAgentMgr::GetInstance();
  EXPECT_TRUE(manager->IsTunnelPortTaken(Stringic("t1")));
  EXPECT_FALSE(manager->IsTunnelPortTaken(Stringic("T2")));
  ::close(holder);
  manager->RetryTlsTunnel(Stringic("T2"));
  EXPECT_EQ(GetLocalTunnelPort(), 0) << "another vault's logon started the tunnel";
  manager->RetryTlsTunnel(Stringic("t1"));
  EXPECT_EQ(GetLocalTunnelPort(), port);
  EXPECT_TRUE(SomethingListensOn(port));
  EXPECT_FALSE(manager->IsTunnelPortTaken(Stringic("T1")));
  manager->StopTlsTunnel();
  EXPECT_FALSE(SomethingListensOn(port)) << "the stop returned before the port was free";
}

}  // namespace
