// Test helpers of the session tests: an agent with one vault defined on loopback, and names.
//
//   class MyTest : public AgentSessionTest {};
//   TEST_F(MyTest, Works) {
//     auto session = std::make_shared<CNBSSession>(Vault(), nullptr, User("alice"), User(""),
//                                                  Characters(0x20), 0);
//   }
#ifndef NIMBRASERVER_AGENT_AGENTSESSIONTESTSUPPORT_H_
#define NIMBRASERVER_AGENT_AGENTSESSIONTESTSUPPORT_H_

#include <gtest/gtest.h>

#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbraserver/agent/AgentTestFiles.h"
#include "nimbraserver/agent/CNBSAgentTestScope.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"

class AgentSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(CNBGCryptoSvcs::GetInstance(), nullptr);
    SNBGAddVaultParms parms;
    parms.VaultDetails.VaultName = Vault();
    parms.VaultDetails.Port = 1858;
    parms.Address = CNBGIP(Stringic("127.0.0.1"), true);
    SNBGSessionTransactionGenericResult result;
    ASSERT_EQ(scope_.Vaults().AddVault(parms, result), 0);
    CNBGError::Current().Clear();
  }

  static SNBGServerInfraGlobal Infra() {
    SNBGServerInfraGlobal infra;
    infra.SocketsPoolSize = 4;
    infra.DefaultSessionCharacters.SessionOptions = 32;
    return infra;
  }
  static Stringic Vault() { return Stringic("Main"); }
  static CNBGI18NString User(const char* name) {
    CNBGI18NString user;
    user.AssignUTF8(name);
    return user;
  }
  static SNBGSessionCharacters Characters(uint32_t options) {
    SNBGSessionCharacters characters;
    characters.SessionOptions = options;
    return characters;
  }
  static std::string LastText() { return CNBGError::Current().GetLastErrorText().Cstr(); }

  AgentTestFiles files_;
  CNBSAgentTestScope scope_{Infra()};
};

#endif  // NIMBRASERVER_AGENT_AGENTSESSIONTESTSUPPORT_H_
