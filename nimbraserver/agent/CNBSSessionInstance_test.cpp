#include "nimbraserver/agent/CNBSSessionInstance.h"

#include <gtest/gtest.h>

#include <thread>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/AgentSessionTestSupport.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/DnsTestPeer.h"

namespace {

class CNBSSessionInstanceTest : public AgentSessionTest {
 protected:
  std::shared_ptr<CNBSSessionInstance> Instance(const Stringic& vault, uint32_t instance_options) {
    auto session = std::make_shared<CNBSSession>(vault, nullptr, User("alice"), User(""),
                                                 Characters(kNBSUseSocketPool), 0);
    sessions_.push_back(session);
    SNBGSessionInstanceCharacters characters;
    characters.SessionInstanceOptions = instance_options;
    SNBGSessionFactoryResult result;
    session->LockSession();
    auto instance = session->CreateSessionInstance(characters, nullptr, result);
    session->UnlockSession();
    return instance;
  }

  std::vector<std::shared_ptr<CNBSSession>> sessions_;
};

// State 1 and 2 decide alone; state 0 routes only a routed session of a distributed vault, and
// only with the option 0x400.
TEST_F(CNBSSessionInstanceTest, RoutingDecision) {
  const std::string conf =
      files_.Write("dist.conf", "Vault=Dist\nAddress=127.0.0.1\nDistributedVaults=YES\n");
  SNBGLoadVaultParms parms;
  parms.VaultName = Stringic("Dist");
  parms.ParmFile = CNBGWinFSFileName(conf.c_str());
  // No DNS server answers: the configured name becomes the vault's one address at once, without
  // waiting on the system's resolver.
  CNBSDNSUtils::SetNameServer("127.0.0.1", testsupport::UnusedLoopbackPort());
  const int loaded = scope_.Vaults().LoadVault(parms);
  CNBSDNSUtils::ClearNameServer();
  ASSERT_EQ(loaded, 0) << LastText();
  const struct {
    const char* vault;
    int state;
    uint32_t options;
    bool session_routed;
    bool expected;
  } cases[] = {
      {"Dist", CNBSSessionInstance::kDirect, kNBSInstanceRouteWhenRouted, true, false},
      {"Main", CNBSSessionInstance::kRouted, 0, false, true},
      {"Dist", CNBSSessionInstance::kDecide, 0, true, false},
      {"Dist", CNBSSessionInstance::kDecide, kNBSInstanceRouteWhenRouted, true, true},
      {"Dist", CNBSSessionInstance::kDecide, kNBSInstanceRouteWhenRouted, false, false},
      {"Main", CNBSSessionInstance::kDecide, kNBSInstanceRouteWhenRouted, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vault) + " state " + std::to_string(c.state) + " options " +
                 std::to_string(c.options));
    auto instance = Instance(Stringic(c.vault), c.options);
    instance->GetSession()->SetRoutedFlag(c.session_routed);
    instance->SetRoutingState(c.state);
    EXPECT_EQ(instance->IsRouted(), c.expected);
    EXPECT_EQ(&instance->GetCommServerBlock(), &instance->GetCommServerBlockOfKind(c.expected));
  }
}

TEST_F(CNBSSessionInstanceTest, TheLockLetsOneHolderInAndFailsAtOnce) {
  auto instance = Instance(Vault(), 0);
  ASSERT_EQ(instance->Lock(), 0);
  int other = 0;
  std::thread([&] { other = instance->Lock(); }).join();
  EXPECT_EQ(other, CNBGMessages::CodeToNumber("NBSSI001E"));
  EXPECT_EQ(instance->Lock(), CNBGMessages::CodeToNumber("NBSSI001E")) << "not re-entrant";
  EXPECT_NE(LastText().find("[tid="), std::string::npos) << LastText();
  EXPECT_EQ(instance->Unlock(), 0);
  EXPECT_EQ(instance->Lock(), 0) << "free again after the one unlock";
  instance->Unlock();
}

TEST_F(CNBSSessionInstanceTest, IgnoredMessagesBundleAndCharacteristics) {
  auto instance = Instance(Vault(), 0);
  EXPECT_FALSE(instance->IsMessageIgnored(MuscleString("ITATS001E")));
  instance->AddIgnoredMessage(MuscleString("ITATS001E;ITATS002E"));
  EXPECT_TRUE(instance->IsMessageIgnored(MuscleString("ITATS001E")));
  EXPECT_TRUE(instance->IsMessageIgnored(MuscleString("ITATS002E")));
  EXPECT_FALSE(instance->IsMessageIgnored(MuscleString("ITATS003E")));
  instance->ClearIgnoredMessages();
  EXPECT_FALSE(instance->IsMessageIgnored(MuscleString("ITATS001E")));

  auto* operation = reinterpret_cast<CNBSTSSVC*>(0x10);
  instance->AddBundledOperation(operation);
  EXPECT_EQ(instance->GetBundledOperation(0), operation);
  EXPECT_EQ(instance->GetBundledOperation(1), nullptr);
  EXPECT_EQ(instance->GetBundledOperation(-1), nullptr);
  instance->ClearBundledOperations();

  SNBGSessionInstanceCharacters characters;
  characters.SessionInstanceOptions = kNBSInstanceUsesSocketPool;
  characters.MaxServiceDuration = 90;
  instance->SetCharacters(characters);
  EXPECT_TRUE(instance->GetCommServerBlockOfKind(false).GetPoolUse());
  EXPECT_FALSE(instance->GetCommServerBlockOfKind(true).GetPoolUse()) << "routed never pools";
  EXPECT_EQ(instance->GetCommServerBlockOfKind(true).GetMaxServiceDuration(), 90);
  characters.SessionInstanceOptions = 0;
  instance->SetCharacters(characters);
  EXPECT_FALSE(instance->GetCommServerBlockOfKind(false).GetPoolUse());

  EXPECT_EQ(instance->SyncWithSession(false), -1) << "not logged on";
  EXPECT_EQ(instance->SyncWithSession(true), 0);
  EXPECT_TRUE(instance->IsAgentLoggedOn()) << "no companion";
}

}  // namespace
