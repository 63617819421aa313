#include "nimbraserver/agent/CNBSAgentJobs.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/threads/CNBGThreadPool.h"
#include "nimbraserver/agent/AgentTestFiles.h"

namespace {

// A zero interval becomes the default of a fresh settings record, with the job's warning; any
// other interval stays; the switch-vault job takes its interval as it comes.
TEST(CNBSAgentJobsTest, CheckIntervalReplacesOnlyZeroWithTheDefaultAndWarns) {
  AgentTestFiles quiet;
  const struct {
    const char* job;
    int32_t (*check)(int32_t);
    int32_t given;
    int32_t expected;
    const char* warning;  // nullptr: none
  } cases[] = {
      {"keep-alive", &CNBSKeepAliveJob::CheckInterval, 0, 540, "NBSGN011W"},
      {"keep-alive", &CNBSKeepAliveJob::CheckInterval, 540, 540, nullptr},
      {"collector", &CNBSSessionGarbageCollectorJob::CheckInterval, 0, 840, "NBSGN012W"},
      {"collector", &CNBSSessionGarbageCollectorJob::CheckInterval, 840, 840, nullptr},
      {"password change", &CNBSPeriodicPasswordChangeJob::CheckInterval, 0, 86400, "NBSSM007W"},
      {"password change", &CNBSPeriodicPasswordChangeJob::CheckInterval, 7, 7, nullptr},
      {"switch vault", &CNBSDistributedVaultsSwitchVaultJob::CheckInterval, 0, 0, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.job) + " " + std::to_string(c.given));
    CNBGError::Current().Clear();
    EXPECT_EQ(c.check(c.given), c.expected);
    if (c.warning == nullptr) {
      EXPECT_EQ(CNBGError::Current().GetCount(), 0u);
    } else {
      EXPECT_EQ(CNBGError::Current().GetLastErrorNumber(), CNBGMessages::CodeToNumber(c.warning));
      EXPECT_NE(std::string(CNBGError::Current().GetLastErrorText().Cstr())
                    .find("[" + std::to_string(c.expected) + "]"),
                std::string::npos);
    }
  }
  CNBSKeepAliveJob job(33);
  EXPECT_EQ(job.GetInterval(), 33);
  EXPECT_FALSE(job.ShouldDeleteAfterRun()) << "the agent deletes its jobs";
}

// The switch job's interval is class-wide: the constructor sets it, SetInterval replaces it
// unless given 0, and the take-from-vault flag stays set until a per-session step clears it.
TEST(CNBSAgentJobsTest, TheSwitchJobsIntervalIsClassWide) {
  AgentTestFiles quiet;
  CNBSDistributedVaultsSwitchVaultJob::ResetClassState(30);
  EXPECT_TRUE(CNBSDistributedVaultsSwitchVaultJob::IsTakingIntervalFromVault());
  const struct {
    int32_t given;
    int32_t in_force;
  } steps[] = {{1800, 1800}, {0, 1800}, {60, 60}, {0, 60}};
  for (const auto& step : steps) {
    CNBSDistributedVaultsSwitchVaultJob::SetInterval(step.given);
    EXPECT_EQ(CNBSDistributedVaultsSwitchVaultJob::GetCurrentInterval(), step.in_force)
        << step.given;
  }
  {
    CNBSDistributedVaultsSwitchVaultJob job(45);
    EXPECT_EQ(CNBSDistributedVaultsSwitchVaultJob::GetCurrentInterval(), 45);
  }
  EXPECT_EQ(CNBSDistributedVaultsSwitchVaultJob::GetCurrentInterval(), 45)
      << "the value outlives the job";
  EXPECT_TRUE(CNBSDistributedVaultsSwitchVaultJob::IsTakingIntervalFromVault());
}

// A switch job waiting out a long interval ends as soon as the pool stops, without waiting for
// its interval (nor for a poll step).
TEST(CNBSAgentJobsTest, TheSwitchJobEndsAtOnceWhenThePoolStops) {
  AgentTestFiles quiet;
  CNBSDistributedVaultsSwitchVaultJob::ResetClassState(3600);
  CNBSDistributedVaultsSwitchVaultJob job(3600);
  CNBGThreadPool pool;
  ASSERT_EQ(pool.Initialize(1, false, 5, false), 0);
  ASSERT_EQ(pool.Submit(&job), 0);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!job.IsRunning() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(job.IsRunning());
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto stop = std::chrono::steady_clock::now();
  ASSERT_EQ(pool.Stop(true), 0);
  ASSERT_EQ(pool.WaitForJobs(5000), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - stop, std::chrono::milliseconds(250));
  pool.End();
  EXPECT_FALSE(job.IsRunning());
  CNBSDistributedVaultsSwitchVaultJob::ResetClassState(30);
}

}  // namespace
