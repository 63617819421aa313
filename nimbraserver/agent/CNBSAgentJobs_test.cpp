#include "nimbraserver/agent/CNBSAgentJobs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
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
// its interval.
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

// The wait of a job: the whole interval when nothing stops it, back at once when the pool stops
// it with force during the wait, and no wait at all once the stop has come.
TEST(CNBSAgentJobsTest, WaitForStopKeepsTheIntervalAndEndsOnTheStop) {
  AgentTestFiles quiet;
  CNBSKeepAliveJob job(3600);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(job.WaitForStop(40)) << "no stop came: the interval ran out";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(40));

  std::atomic<bool> waiting{false};
  auto stopped = std::async(std::launch::async, [&] {
    waiting = true;
    return job.WaitForStop(3600 * 1000);
  });
  while (!waiting) {
    std::this_thread::yield();
  }
  job.ForceStopIfShould();
  ASSERT_EQ(stopped.wait_for(std::chrono::seconds(30)), std::future_status::ready)
      << "an hour's wait must end on the stop";
  EXPECT_TRUE(stopped.get());
  EXPECT_TRUE(job.WaitForStop(3600 * 1000)) << "a stop that came before the wait ends it too";
}

// The agent's pool stops with force: every job waiting out an hour's interval ends with it.
TEST(CNBSAgentJobsTest, AForcedPoolStopEndsJobsInTheMiddleOfTheirInterval) {
  AgentTestFiles quiet;
  CNBSKeepAliveJob keep_alive(3600);
  CNBSSessionGarbageCollectorJob collector(3600);
  CNBSPeriodicPasswordChangeJob password_change(3600);
  CNBGJob* jobs[] = {&keep_alive, &collector, &password_change};
  CNBGThreadPool pool;
  pool.Initialize(3, false, 5, false);
  for (CNBGJob* job : jobs) {
    ASSERT_EQ(pool.Submit(job), 0);
  }
  for (CNBGJob* job : jobs) {
    while (!job->IsRunning()) {
      std::this_thread::yield();
    }
  }
  EXPECT_EQ(pool.Stop(true), 0);
  EXPECT_EQ(pool.WaitForJobs(30000), 0);
  pool.End();
}

}  // namespace
