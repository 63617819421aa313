// The recovery walk of the executers with their registered behaviours: one table of failures
// (what the vault answers run by run), instance options and what the manager's recovery steps
// answer, with the outcome (the result code, how often the request ran, which recovery steps
// ran) and the registration order per executer kind.
#include "nimbraserver/RecoveryBehaviors/NBSRecoveryBehaviors.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/TSSVCExecuters/CNBSTSSVCExecuter.h"
#include "nimbraserver/agent/AgentSessionTestSupport.h"
#include "nimbraserver/agent/CNBSDNSUtils.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/DnsTestPeer.h"
#include "qelglbl/transport/UICallbacks.h"
#include "records/SNBGSafeRequestRecords.h"
#include "records/SNBGSafeResultRecords.h"
#include "testsupport/TestText.h"

namespace {

using testsupport::Number;

// What the manager's recovery steps answer, and the steps that ran, in order.
struct HostPlan {
  int relogon = -1;
  int safe_open = 0;
  bool needs_confirm = false;
  int unlock = 0;
  bool promoted = false;
  std::vector<std::string> steps{};
};

class RecoveryHost : public INBSOperationHost, public INBSExecuterHost {
 public:
  RecoveryHost(CNBSSessionInstance& instance, HostPlan& plan)
      : m_instance(instance), m_plan(plan) {}
  bool IsBundleOpen() const override { return false; }
  void CountLiveOperation(int) override {}
  int RunExecuter(CNBSTSSVC& operation) override {
    std::unique_ptr<CNBSTSSVCExecuter> executer = CreateExecuter(*this, operation);
    return executer->Run();
  }
  CNBSSessionInstance& GetSessionInstance() override { return m_instance; }
  IMultiplatClient& GetMultiplatClient() override { return m_client; }
  BUNDLEINFO* GetOpenBundle() override { return nullptr; }
  bool IsInRecovery() const override { return m_inRecovery; }
  void SetInRecovery(bool value) override { m_inRecovery = value; }

  int RecoveryRelogon() override { return Step("relogon", m_plan.relogon); }
  bool DoesSafeOpenNeedConfirm(const Stringic&) override { return m_plan.needs_confirm; }
  int RecoverySafeOpen(const SNBGSafeOpenParms& request, SNBGSafe&, bool bypass) override {
    return Step(std::string("safe-open ") + request.SafeName.Cstr() + (bypass ? " bypass" : ""),
                m_plan.safe_open);
  }
  int RecoveryUserUnlock() override { return Step("unlock", m_plan.unlock); }
  bool CheckVaultPromotion() override { return m_plan.promoted; }
  void PromoteSessionsToMaster(bool) override { m_plan.steps.push_back("promote"); }

 private:
  int Step(const std::string& name, int rc) {
    m_plan.steps.push_back(name);
    return rc;
  }
  CNBSSessionInstance& m_instance;
  HostPlan& m_plan;
  CNBSMultiplatClient m_client;
  bool m_inRecovery = false;
};

// The vault's answer per run of the request; the last one repeats.
struct Answer {
  int rc;
  const char* error;
};
thread_local const std::vector<Answer>* t_answers = nullptr;
thread_local int t_calls = 0;

int ScriptedStub(UXRSServiceContext* context, void*) {
  const std::vector<Answer>& answers = *t_answers;
  const Answer& a = answers[std::min<size_t>(static_cast<size_t>(t_calls), answers.size() - 1)];
  ++t_calls;
  std::strncpy(context->pBlock->szErrorText, a.error, 256);
  return a.rc;
}

class ScriptedOperation : public CNBSTSSVC {
 public:
  ScriptedOperation(INBSOperationHost& host, const char* name, const char* safe,
                    Comm_server_block* block)
      : CNBSTSSVC(host, Stringic(safe), block) {
    SetRequest(name, &ScriptedStub, &m_args);
  }
  int ProcessOutput() override { return 0; }

 private:
  int m_args = 0;
};

class RecoveryWalkTest : public AgentSessionTest {
 protected:
  void SetUp() override {
    AgentSessionTest::SetUp();
    m_saved = *GetUICallbacks();
  }
  void TearDown() override { *GetUICallbacks() = m_saved; }

  std::shared_ptr<CNBSSessionInstance> MakeInstance(const Stringic& vault,
                                                    uint32_t instance_options,
                                                    uint32_t session_options = 0) {
    auto session = std::make_shared<CNBSSession>(vault, nullptr, User("alice"), User(""),
                                                 Characters(session_options), 0);
    m_sessions.push_back(session);
    SNBGSessionInstanceCharacters characters;
    characters.SessionInstanceOptions = instance_options;
    SNBGSessionFactoryResult result;
    session->LockSession();
    auto instance = session->CreateSessionInstance(characters, nullptr, result);
    session->UnlockSession();
    instance->SetLoggedOn(true);
    return instance;
  }
  void LoadDistributedVault() {
    const std::string conf =
        files_.Write("dist.conf", "Vault=Dist\nAddress=127.0.0.1\nDistributedVaults=YES\n");
    SNBGLoadVaultParms parms;
    parms.VaultName = Stringic("Dist");
    parms.ParmFile = CNBGWinFSFileName(conf.c_str());
    CNBSDNSUtils::SetNameServer("127.0.0.1", testsupport::UnusedLoopbackPort());
    const int loaded = scope_.Vaults().LoadVault(parms);
    CNBSDNSUtils::ClearNameServer();
    ASSERT_EQ(loaded, 0) << LastText();
  }

  UICallbacks m_saved{};
  std::vector<std::shared_ptr<CNBSSession>> m_sessions;
};

std::vector<std::string> Names(const CNBSTSSVCExecuter& executer) {
  std::vector<std::string> names;
  for (const auto& behavior : executer.GetBehaviors()) {
    names.emplace_back(behavior->ClassName() + 6);  // without "class "
  }
  return names;
}

TEST_F(RecoveryWalkTest, EachKindRegistersItsBehavioursInOrder) {
  LoadDistributedVault();
  const std::vector<std::string> plain = {"RecoverZeroSocketsBehavior", "RecoverSessionBehavior",
                                          "RecoverSafeBehavior", "RecoverUserUnlockBehavior"};
  const struct {
    const char* vault;
    int routing;
    uint32_t session_options;
    std::vector<std::string> expected;
  } cases[] = {
      {"Main", CNBSSessionInstance::kDecide, 0, plain},
      {"Dist", CNBSSessionInstance::kDirect, 0, plain},
      {"Dist", CNBSSessionInstance::kRouted, 0,
       {"RecoverVaultPromotedBehavior", "RecoverSessionBehavior", "RecoverSafeBehavior",
        "RecoverUserUnlockBehavior", "RecoverVaultMovedToSatelliteBehavior"}},
      {"Dist", CNBSSessionInstance::kRouted, kNBSSessionNoRoutedRecovery, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vault) + " " + std::to_string(c.routing));
    auto instance = MakeInstance(Stringic(c.vault), 0, c.session_options);
    instance->SetRoutingState(c.routing);
    HostPlan plan;
    RecoveryHost host(*instance, plan);
    ScriptedOperation operation(host, "TSSVCSafeList", "", nullptr);
    std::unique_ptr<CNBSTSSVCExecuter> executer = CreateExecuter(host, operation);
    ASSERT_NE(executer, nullptr);
    EXPECT_EQ(Names(*executer), c.expected);
  }
}

// Failures on an active-passive vault, the instance options that switch behaviours on, what
// the recovery steps answer, and the outcome.
TEST_F(RecoveryWalkTest, FailuresAndTheirOutcome) {
  constexpr uint32_t kSafe = kNBSInstanceRecoverSafe;
  constexpr uint32_t kUnlock = kNBSInstanceRecoverUserUnlock;
  const Answer ok{0, ""};
  const Answer stale{-1, "QELPE266E Stale pooled socket."};
  const Answer dropped{-1, "QELCM040S The session was dropped."};
  const Answer unknown{-1, "QELTS134I The session is not known."};
  const Answer closed{-1, "QELTS023E Safe Payroll is not open."};
  const Answer locked{-1, "QELTS093E User alice is locked. Please unlock or relogon."};
  const Answer timeout{-1, "QELCM012S Timeout."};
  struct Case {
    const char* name;
    const char* operation;
    const char* safe;
    uint32_t options;
    std::vector<Answer> answers;
    HostPlan plan;
    const char* expected;  // the result's code, null: success
    int calls;
    std::vector<std::string> steps;
  };
  const Case cases[] = {
      {"stale sockets: new connections, repeated", "TSSVCSafeList", "", 0, {stale, ok}, {},
       nullptr, 2, {}},
      {"stale sockets, then the session lost: relogon next in the same walk", "TSSVCSafeList",
       "", 0, {stale, dropped, ok}, {.relogon = 0}, nullptr, 3, {"relogon"}},
      {"session lost, relogon fails, no agent: the first failure", "TSSVCSafeList", "", 0,
       {dropped, ok}, {.relogon = -1}, "QELCM040S", 1, {"relogon"}},
      {"session lost on a list: relogon and repeat", "TSSVCSafeList", "", 0, {dropped, ok},
       {.relogon = 0}, nullptr, 2, {"relogon"}},
      {"session lost on a store: relogon, never run twice", "TSSVCFileStore", "Payroll", 0,
       {dropped, ok}, {.relogon = 0}, "QELCM040S", 1, {"relogon"}},
      {"session lost on a password change: relogon, never run twice", "TSSVCUserSetPass", "", 0,
       {dropped, ok}, {.relogon = 0}, "QELCM040S", 1, {"relogon"}},
      {"the vault refused the session on a delete: repeated", "TSSVCFileDelete", "", 0,
       {unknown, ok}, {.relogon = 0}, nullptr, 2, {"relogon"}},
      {"relogon, then the safe reopened, repeated", "TSSVCFilesList", "Payroll", kSafe,
       {dropped, ok}, {.relogon = 0}, nullptr, 2, {"relogon", "safe-open Payroll"}},
      {"relogon, the safe does not reopen: stop", "TSSVCFilesList", "Payroll", kSafe,
       {dropped, ok}, {.relogon = 0, .safe_open = -1}, "QELCM040S", 1,
       {"relogon", "safe-open Payroll"}},
      {"the session lost again after its recovery: not recovered twice", "TSSVCSafeList", "",
       0, {dropped}, {.relogon = 0}, "QELCM040S", 2, {"relogon"}},
      {"closed safe reopened at the vault, repeated", "TSSVCFilesList", "Payroll", kSafe,
       {closed, ok}, {}, nullptr, 2, {"safe-open Payroll bypass"}},
      {"closed safe, safe recovery off", "TSSVCFilesList", "Payroll", 0, {closed, ok}, {},
       "QELTS023E", 1, {}},
      {"closed safe without a safe name", "TSSVCSafeList", "", kSafe, {closed, ok}, {},
       "QELTS023E", 1, {}},
      {"closed safe that needs a confirmation: never reopened", "TSSVCFilesList", "Payroll",
       kSafe, {closed, ok}, {.needs_confirm = true}, "QELTS023E", 1, {}},
      {"locked user unlocked, repeated", "TSSVCSafeList", "", kUnlock, {locked, ok}, {}, nullptr,
       2, {"unlock"}},
      {"locked user, unlock fails", "TSSVCSafeList", "", kUnlock, {locked, ok}, {.unlock = -1},
       "QELTS093E", 1, {"unlock"}},
      {"locked user, unlock recovery off", "TSSVCSafeList", "", 0, {locked, ok}, {}, "QELTS093E",
       1, {}},
      {"timeout with a single address is not recoverable", "TSSVCSafeList", "",
       kNBSInstanceTimeoutNotRecoverable, {timeout, ok}, {.relogon = 0}, "QELCM012S", 1, {}},
      {"timeout otherwise recovers the session", "TSSVCSafeList", "", 0, {timeout, ok},
       {.relogon = 0}, nullptr, 2, {"relogon"}},
      {"stale sockets with zero-sockets recovery off", "TSSVCSafeList", "",
       kNBSInstanceNoZeroSocketsRecovery, {stale, ok}, {}, "QELPE266E", 1, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CNBGError::Current().Clear();
    auto instance = MakeInstance(Vault(), c.options);
    HostPlan plan = c.plan;
    RecoveryHost host(*instance, plan);
    ScriptedOperation operation(host, c.operation, c.safe,
                                instance->GetCommServerBlock().GetLegacyBlock());
    t_answers = &c.answers;
    t_calls = 0;
    const int rc = operation.Execute();
    t_answers = nullptr;
    EXPECT_EQ(rc, c.expected == nullptr ? 0 : Number(c.expected));
    if (c.expected != nullptr) {
      EXPECT_EQ(CNBGError::Current().GetLastErrorNumberOf("QEL"), Number(c.expected))
          << "the caller sees the first run's failure";
    }
    EXPECT_EQ(t_calls, c.calls);
    EXPECT_EQ(plan.steps, c.steps);
    EXPECT_FALSE(host.IsInRecovery());
  }
}

// A routed transaction after the satellite was promoted follows the promotion and runs again;
// a store whose connection broke is not run again, though the promotion is followed.
TEST_F(RecoveryWalkTest, APromotedSatelliteIsFollowed) {
  LoadDistributedVault();
  const struct {
    const char* operation;
    int calls;
    bool success;
  } cases[] = {{"TSSVCSafeList", 2, true}, {"TSSVCFileStore", 1, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    auto instance = MakeInstance(Stringic("Dist"), 0);
    instance->SetRoutingState(CNBSSessionInstance::kRouted);
    HostPlan plan;
    plan.promoted = true;
    RecoveryHost host(*instance, plan);
    ScriptedOperation operation(host, c.operation, "",
                                instance->GetCommServerBlock().GetLegacyBlock());
    const std::vector<Answer> answers = {{-1, "QELCM020S Connection broken."}, {0, ""}};
    t_answers = &answers;
    t_calls = 0;
    const int rc = operation.Execute();
    t_answers = nullptr;
    EXPECT_EQ(rc == 0, c.success);
    EXPECT_EQ(t_calls, c.calls);
    ASSERT_FALSE(plan.steps.empty());
    EXPECT_EQ(plan.steps.front(), "promote");
  }
}

}  // namespace
