#include "nimbraserver/TSSVCExecuters/CNBSTSSVCExecuter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbraserver/agent/AgentSessionTestSupport.h"
#include "nimbraserver/agent/CNBSDNSUtils.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/DnsTestPeer.h"
#include "qelglbl/transport/UICallbacks.h"

namespace {

// The manager as the executer sees it: the instance, a client that runs the request function
// as given, and a bundle that a test may open.
class FakeHost : public INBSOperationHost, public INBSExecuterHost {
 public:
  explicit FakeHost(CNBSSessionInstance& instance) : m_instance(instance) {}
  bool IsBundleOpen() const override { return m_bundle != nullptr; }
  void CountLiveOperation(int) override {}
  int RunExecuter(CNBSTSSVC& operation) override {
    std::unique_ptr<CNBSTSSVCExecuter> executer = CreateExecuter(*this, operation);
    kind = executer->GetKind();
    return executer->Run();
  }
  CNBSSessionInstance& GetSessionInstance() override { return m_instance; }
  IMultiplatClient& GetMultiplatClient() override { return m_client; }
  BUNDLEINFO* GetOpenBundle() override { return m_bundle; }
  bool IsInRecovery() const override { return m_inRecovery; }
  void SetInRecovery(bool value) override { m_inRecovery = value; }

  CNBSTSSVCExecuter::Kind kind = CNBSTSSVCExecuter::Kind::kActivePassive;
  BUNDLEINFO* m_bundle = nullptr;

 private:
  CNBSSessionInstance& m_instance;
  CNBSMultiplatClient m_client;
  bool m_inRecovery = false;
};

// What the test stub does: its code, its error text, or an exception.
struct StubPlan {
  int rc = 0;
  const char* error = "";
  bool throw_assertion = false;
  bool throw_other = false;
  int calls = 0;
  CNBSTSSVC* seen_current = nullptr;
  int (*seen_reply_callback)(int, int, const void*, int64_t, void*) = nullptr;
  bool report_progress = false;
  int progress_answer = 0;
  int cancel_answer = 0;
};
thread_local StubPlan* t_plan = nullptr;

int TestStub(UXRSServiceContext* context, void*) {
  StubPlan& plan = *t_plan;
  ++plan.calls;
  plan.seen_current = CNBSTSSVC::GetCurrentOperation();
  plan.seen_reply_callback = GetUICallbacks()->pfnUIOutputFinalizeOneItem;
  if (plan.report_progress) {
    plan.progress_answer = UISetProgressPercent(42);
    plan.cancel_answer = UICancelRequested();
  }
  std::strncpy(context->pBlock->szErrorText, plan.error, 256);
  if (plan.throw_other) {
    throw std::runtime_error("broken");
  }
  return plan.rc;
}

class TestOperation : public CNBSTSSVC {
 public:
  TestOperation(INBSOperationHost& host, const char* name, Comm_server_block* block)
      : CNBSTSSVC(host, Stringic("Payroll"), block) {
    SetRequest(name, &TestStub, &m_args);
  }
  int ProcessOutput() override { return 0; }

 private:
  int m_args = 0;
};

class CNBSTSSVCExecuterTest : public AgentSessionTest {
 protected:
  void SetUp() override {
    AgentSessionTest::SetUp();
    m_saved = *GetUICallbacks();
  }
  void TearDown() override { *GetUICallbacks() = m_saved; }

  std::shared_ptr<CNBSSessionInstance> MakeInstance(const Stringic& vault, bool logged_on) {
    auto session = std::make_shared<CNBSSession>(vault, nullptr, User("alice"), User(""),
                                                 Characters(0), 0);
    m_sessions.push_back(session);
    SNBGSessionInstanceCharacters characters;
    SNBGSessionFactoryResult result;
    session->LockSession();
    auto instance = session->CreateSessionInstance(characters, nullptr, result);
    session->UnlockSession();
    instance->SetLoggedOn(logged_on);
    return instance;
  }

  int RunWith(CNBSSessionInstance& instance, StubPlan& plan, const char* name = "TSSVCTest") {
    FakeHost host(instance);
    TestOperation operation(host, name, instance.GetCommServerBlock().GetLegacyBlock());
    t_plan = &plan;
    const int rc = operation.Execute();
    t_plan = nullptr;
    return rc;
  }

  UICallbacks m_saved{};
  std::vector<std::shared_ptr<CNBSSession>> m_sessions;
};

// Success, a coded vault failure, Rc = 1 and a failure without text, each with what the thread's
// error then says; after every run the current operation is clear and the callback table is as
// it was.
TEST_F(CNBSTSSVCExecuterTest, ResultCodesAndTheThreadsError) {
  auto instance = MakeInstance(Vault(), true);
  const struct {
    const char* name;
    StubPlan plan;
    int expected;
    const char* error_code;  // the newest entry of the thread's error (null: none expected)
  } cases[] = {
      {"success", {0, ""}, 0, nullptr},
      {"vault failure", {-1, "QELSF003E Safe Payroll was not found."},
       CNBGMessages::CodeToNumber("QELSF003E"), "QELSF003E"},
      {"rc 1 kept", {1, ""}, 1, nullptr},
      {"no text", {-1, ""}, CNBGMessages::CodeToNumber("NBSTM003E"), "NBSTM003E"},
      {"client side text", {-1, "out of memory"}, CNBGMessages::CodeToNumber("NBSTM000S"),
       "NBSTM000S"},
  };
  const UICallbacks before = *GetUICallbacks();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CNBGError::Current().Clear();
    StubPlan plan = c.plan;
    EXPECT_EQ(RunWith(*instance, plan), c.expected);
    EXPECT_EQ(plan.calls, 1);
    EXPECT_NE(plan.seen_current, nullptr) << "the operation is current during the request";
    EXPECT_NE(plan.seen_reply_callback, before.pfnUIOutputFinalizeOneItem);
    EXPECT_EQ(CNBSTSSVC::GetCurrentOperation(), nullptr);
    EXPECT_EQ(std::memcmp(GetUICallbacks(), &before, sizeof(before)), 0);
    if (c.error_code != nullptr) {
      EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), CNBGMessages::CodeToNumber(c.error_code));
    }
  }
}

TEST_F(CNBSTSSVCExecuterTest, AnInstanceNotLoggedOnSendsNothing) {
  auto instance = MakeInstance(Vault(), false);
  StubPlan plan;
  EXPECT_EQ(RunWith(*instance, plan), CNBGMessages::CodeToNumber("NBSTM006E"));
  EXPECT_EQ(plan.calls, 0);
}

// An exception that is not a protocol exception leaves the executer, but the run's thread
// state is undone on the way out.
TEST_F(CNBSTSSVCExecuterTest, AnExceptionLeavesNoThreadStateBehind) {
  auto instance = MakeInstance(Vault(), true);
  const UICallbacks before = *GetUICallbacks();
  StubPlan plan;
  plan.throw_other = true;
  EXPECT_THROW(RunWith(*instance, plan), std::runtime_error);
  EXPECT_EQ(plan.calls, 1);
  EXPECT_EQ(CNBSTSSVC::GetCurrentOperation(), nullptr);
  EXPECT_EQ(std::memcmp(GetUICallbacks(), &before, sizeof(before)), 0);
}

// The caller's instance context receives the progress and the cancel question of a run; the
// forwarders leave the table with the run.
TEST_F(CNBSTSSVCExecuterTest, ProgressAndCancelReachTheInstanceContext) {
  struct Callback : INBSCallbackObject {
    int answer = 0;
    std::vector<int32_t> seen;
    int Run(void* arguments) override {
      if (arguments != nullptr) {
        const auto* record = static_cast<const int32_t*>(arguments);
        seen = {record[0], record[1]};
      }
      return answer;
    }
  };
  struct Context : INBSInstanceContext {
    Callback progress;
    Callback cancel;
    INBSCallbackObject* FindCallback(const char* name) override {
      if (std::strcmp(name, "NIMBRAProgressUpdate") == 0) {
        return &progress;
      }
      return std::strcmp(name, "NIMBRAIsProcessStopped") == 0 ? &cancel : nullptr;
    }
  } context;
  context.progress.answer = 5;
  context.cancel.answer = 1;
  auto instance = MakeInstance(Vault(), true);
  instance->SetInstanceContext(&context);
  const UICallbacks before = *GetUICallbacks();
  StubPlan plan;
  plan.report_progress = true;
  EXPECT_EQ(RunWith(*instance, plan), 0);
  EXPECT_EQ(plan.progress_answer, 5);
  EXPECT_EQ(plan.cancel_answer, 1);
  EXPECT_EQ(context.progress.seen, (std::vector<int32_t>{8, 42}));
  EXPECT_EQ(std::memcmp(GetUICallbacks(), &before, sizeof(before)), 0);
  instance->SetInstanceContext(nullptr);
}

// In an open bundle the vault's "chained" answer is success and files the operation with the
// instance's bundle.
TEST_F(CNBSTSSVCExecuterTest, AChainedRequestInABundleIsFiled) {
  auto instance = MakeInstance(Vault(), true);
  FakeHost host(*instance);
  BUNDLEINFO bundle{};
  host.m_bundle = &bundle;
  TestOperation operation(host, "TSSVCTest", instance->GetCommServerBlock().GetLegacyBlock());
  StubPlan plan{-1, "QELCM061W Bundled transaction chained."};
  t_plan = &plan;
  EXPECT_EQ(operation.Execute(), 0);
  t_plan = nullptr;
  ASSERT_EQ(instance->GetBundledOperationCount(), 1);
  EXPECT_EQ(instance->GetBundledOperation(0), &operation);
  instance->ClearBundledOperations();
}

TEST_F(CNBSTSSVCExecuterTest, TheClassificationsOfFailedRequests) {
  const struct {
    const char* code;
    bool comm, session, reset;
  } cases[] = {
      {"QELCM020S", true, false, false}, {"QELTS134I", true, true, false},
      {"QELCM040S", true, true, false},  {"QELTS098I", true, true, false},
      {"QELCM087E", true, false, false}, {"QELCM027S", false, false, true},
      {"QELSF003E", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    const int32_t number = CNBGMessages::CodeToNumber(c.code);
    EXPECT_EQ(NBSIsCommError(number), c.comm);
    EXPECT_EQ(NBSIsCommSessionError(number), c.session);
    EXPECT_EQ(NBSIsSocketResetError(number), c.reset);
  }
}

// The kind follows the vault's availability mode and the instance's routing.
TEST_F(CNBSTSSVCExecuterTest, TheKindFitsTheVault) {
  const std::string conf =
      files_.Write("dist.conf", "Vault=Dist\nAddress=127.0.0.1\nDistributedVaults=YES\n");
  SNBGLoadVaultParms parms;
  parms.VaultName = Stringic("Dist");
  parms.ParmFile = CNBGWinFSFileName(conf.c_str());
  CNBSDNSUtils::SetNameServer("127.0.0.1", testsupport::UnusedLoopbackPort());
  const int loaded = scope_.Vaults().LoadVault(parms);
  CNBSDNSUtils::ClearNameServer();
  ASSERT_EQ(loaded, 0) << LastText();
  const struct {
    const char* vault;
    int routing;
    CNBSTSSVCExecuter::Kind expected;
  } cases[] = {
      {"Main", CNBSSessionInstance::kRouted, CNBSTSSVCExecuter::Kind::kActivePassive},
      {"Dist", CNBSSessionInstance::kDirect, CNBSTSSVCExecuter::Kind::kDirectSession},
      {"Dist", CNBSSessionInstance::kRouted, CNBSTSSVCExecuter::Kind::kRoutedSession},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.vault) + " " + std::to_string(c.routing));
    auto instance = MakeInstance(Stringic(c.vault), true);
    instance->SetRoutingState(c.routing);
    FakeHost host(*instance);
    EXPECT_EQ(ChooseExecuterKind(host), c.expected);
    TestOperation operation(host, "TSSVCTest", nullptr);
    std::unique_ptr<CNBSTSSVCExecuter> executer = CreateExecuter(host, operation);
    ASSERT_NE(executer, nullptr);
    EXPECT_EQ(executer->GetKind(), c.expected);
    EXPECT_EQ(executer->GetRecoveryContext().active_active,
              c.expected != CNBSTSSVCExecuter::Kind::kActivePassive);
  }
}

}  // namespace
