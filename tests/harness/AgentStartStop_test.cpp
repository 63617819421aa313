// The agent's start and stop through the harness: the fixed order of both, the counted second
// start, a start that fails part-way, and nothing left behind.
#include <dirent.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/threads/CNBGThreadPool.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "tests/harness/SessionHarness.h"

namespace {

size_t CountEntries(const char* folder) {
  size_t n = 0;
  if (DIR* dir = opendir(folder)) {
    while (readdir(dir) != nullptr) {
      ++n;
    }
    closedir(dir);
  }
  return n;
}

// Fails unless every text of |texts| is in |log|, each after the one before.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t at = 0;
  for (const std::string& text : texts) {
    const size_t found = log.find(text, at);
    ASSERT_NE(found, std::string::npos) << "\"" << text << "\" missing or out of order in\n" << log;
    at = found + text.size();
  }
}

TEST(AgentStartStopTest, StartAndStopRunInTheirFixedOrderAndLeaveNoThreadOrDescriptor) {
  const size_t threads_before = CountEntries("/proc/self/task");
  const size_t fds_before = CountEntries("/proc/self/fd");
  {
    SessionHarness harness;
    SNBGServerInfraGlobal settings = harness.DefaultSettings();
    settings.NoBackgroundJobs = false;
    ASSERT_EQ(harness.StartAgent(settings), 1) << SessionHarness::LastError();
    CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
    EXPECT_TRUE(CNBSVaultAgentMgr::IsInitialized());
    ASSERT_NE(agent->GetThreadPool(), nullptr);
    EXPECT_EQ(agent->GetThreadPool()->GetThreadCount(), 5);
    EXPECT_NE(agent->GetVaultMgr(), nullptr);
    EXPECT_NE(agent->GetSessionMgr(), nullptr);
    EXPECT_NE(agent->GetVaultTransactionsMgr(), nullptr);
    EXPECT_EQ(agent->GetServerInfra().DefaultSessionCharacters.SessionOptions, kNBSUseSocketPool);
    ASSERT_EQ(harness.StopAgent(), 0);
    EXPECT_FALSE(CNBSVaultAgentMgr::IsInitialized());
    EXPECT_FALSE(SNBGI18NGlobal::IsStarted());
    EXPECT_EQ(CNBGCryptoSvcs::GetRandomGenerator(), nullptr);
    EXPECT_EQ(SessionHarness::Events(), (std::vector<std::string>{"StartUp", "ShutDown"}));

    const std::string log = harness.ReadLog("Nimbra.Debug.log");
    ExpectInOrder(log, {
                           "Logs initialized",
                           "NIMBRA Server is starting...",
                           "GXRPT008I VaultProtocol logger initialization has completed",
                           "Initialized cryptographic library (0)",
                           "Keep Alive Job was started successfully (Interval = 540 seconds).",
                           "Session Garbage Collector Job was started successfully",
                           "Session Periodic Password Change Job was started successfully",
                           "Switch Vault Job was started successfully (Interval = 30 seconds).",
                           "NIMBRA Server has started.",
                           "NIMBRA Server is shutting down...",
                           "Session Garbage Collector Job ended successfully.",
                           "Session Periodic Password Change Job ended successfully.",
                           "Keep Alive Job ended successfully.",
                           "Session Manager was ended.",
                           "Switch Vault Job ended successfully.",
                           "Terminating MultiplatClient Components...",
                           "MultiplatClient components terminated successfully.",
                           "NIMBRA Server terminated.",
                           "before unregister activity log.",
                           "after unregister activity log.",
                       });
    // The error and activity logs take their masks only.
    EXPECT_NE(harness.ReadLog("Nimbra.Activity.log").find("NIMBRA Server has started."),
              std::string::npos);
    EXPECT_EQ(harness.ReadLog("Nimbra.Error.log").find("NIMBRA Server"), std::string::npos);
  }
  EXPECT_EQ(CountEntries("/proc/self/task"), threads_before);
  EXPECT_EQ(CountEntries("/proc/self/fd"), fds_before);
}

TEST(AgentStartStopTest, WithoutBackgroundJobsNoPoolRuns) {
  SessionHarness harness;
  ASSERT_EQ(harness.StartAgent(), 1) << SessionHarness::LastError();
  EXPECT_EQ(CNBSVaultAgentMgr::GetInstance()->GetThreadPool(), nullptr);
  ASSERT_EQ(harness.StopAgent(), 0);
  EXPECT_EQ(harness.ReadLog("Nimbra.Debug.log").find("Keep Alive Job"), std::string::npos);
}

// A second start while the agent runs is refused as a start: it only counts, and only the last
// stop ends the agent.
TEST(AgentStartStopTest, ASecondStartOnlyCountsAndOnlyTheLastStopEnds) {
  SessionHarness harness;
  ASSERT_EQ(harness.StartAgent(), 1) << SessionHarness::LastError();
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  CNBSSessionMgr* sessions = agent->GetSessionMgr();
  SNBGServerInfraGlobal other = harness.DefaultSettings();
  other.SocketsPoolSize = 99;
  EXPECT_EQ(CNBSVaultAgentMgr::Initialize(other, nullptr, nullptr), 2);
  EXPECT_EQ(CNBSVaultAgentMgr::GetInstance(), agent);
  EXPECT_EQ(agent->GetSessionMgr(), sessions) << "a counted start makes no new managers";
  EXPECT_EQ(agent->GetServerInfra().SocketsPoolSize, 4u) << "its settings are ignored";
  EXPECT_EQ(SessionHarness::Events(), std::vector<std::string>{"StartUp"});

  EXPECT_EQ(agent->Terminate(), 2);
  EXPECT_TRUE(CNBSVaultAgentMgr::IsInitialized());
  EXPECT_EQ(agent->Terminate(), 0);
  EXPECT_FALSE(CNBSVaultAgentMgr::IsInitialized());
  EXPECT_THROW(CNBSVaultAgentMgr::GetInstance(), CNBGExceptionAssertion);
  const std::string log = harness.ReadLog("Nimbra.Debug.log");
  ExpectInOrder(log, {"Artificial Init", "Artificial Init, refcount is 2 inited 1",
                      "NIMBRA Server terminated."});
}

// A start that fails part-way leaves nothing started and no agent: the next start begins
// afresh instead of only counting.
TEST(AgentStartStopTest, AStartThatFailsUndoesItsStepsAndTheNextOneStartsAfresh) {
  SessionHarness harness;
  const struct {
    const char* why;
    void (*change)(SNBGServerInfraGlobal& settings);
    const char* code;  // nullptr: no catalogue code, the reason is the text
    const char* text;
  } cases[] = {
      // This platform has no FIPS provider.
      {"FIPS mode asked for", [](SNBGServerInfraGlobal& s) { s.FIPSMode = true; }, "GXRPT011E",
       "GXRPT011E Error during VaultProtocol initialization. ("},
      // A log folder that is a file: the log files cannot be opened.
      {"log folder is a file",
       [](SNBGServerInfraGlobal& s) { s.LogsFolder = CNBGWinFSFileName("/dev/null"); }, nullptr,
       "Init Logs has failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    SNBGServerInfraGlobal settings = harness.DefaultSettings();
    c.change(settings);
    const int rc = harness.StartAgent(settings);
    EXPECT_LT(rc, 0);
    if (c.code != nullptr) {
      EXPECT_EQ(rc, CNBGMessages::CodeToNumber(c.code));
    }
    EXPECT_EQ(SessionHarness::LastError().rfind(c.text, 0), 0u) << SessionHarness::LastError();
    EXPECT_THROW(CNBSVaultAgentMgr::GetInstance(), CNBGExceptionAssertion);
    EXPECT_FALSE(SNBGI18NGlobal::IsStarted());
    EXPECT_EQ(CNBGCryptoSvcs::GetRandomGenerator(), nullptr);
  }
  EXPECT_EQ(harness.StartAgent(), 1) << SessionHarness::LastError();
  EXPECT_EQ(harness.StopAgent(), 0);
}

}  // namespace
