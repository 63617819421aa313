#include "nimbraserver/agent/CNBSVaultAgentMgr.h"

#include <gtest/gtest.h>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbraserver/agent/CNBSAgentTestScope.h"

namespace {

TEST(CNBSVaultAgentMgrTest, GettersRefuseAnAgentThatIsNotRunning) {
  EXPECT_FALSE(CNBSVaultAgentMgr::IsInitialized());
  try {
    CNBSVaultAgentMgr::GetInstance();
    FAIL() << "no agent exists";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(), "Infra not initialized");
    EXPECT_STREQ(e.GetClassName().Cstr(), "static CNBSVaultAgentMgr");
  }

  SNBGServerInfraGlobal infra;
  infra.SocketsPoolSize = 7;
  CNBSAgentTestScope scope(infra);
  EXPECT_TRUE(CNBSVaultAgentMgr::IsInitialized());
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  EXPECT_EQ(agent->GetServerInfra().SocketsPoolSize, 7u);
  EXPECT_EQ(agent->GetVaultMgr(), &scope.Vaults());
  EXPECT_FALSE(agent->IsGlobalRecoveryDisabled());

  // The final teardown clears the flag first: the settings are gone for the session layer.
  scope.SetInitialized(false);
  EXPECT_FALSE(CNBSVaultAgentMgr::IsInitialized());
  try {
    agent->GetServerInfra();
    FAIL() << "the agent is not initialised";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(), "Infrastructure not initialized");
  }
}

}  // namespace
