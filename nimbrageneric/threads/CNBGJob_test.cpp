#include "nimbrageneric/threads/CNBGJob.h"

#include <gtest/gtest.h>

#include <chrono>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"

namespace {

using Clock = std::chrono::steady_clock;

int ElapsedMs(Clock::time_point since) {
  return static_cast<int>(
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since).count());
}

TEST(CNBGJobTest, SleepUnlessSleepsWholeStepsThenTheRest) {
  const struct {
    const char* name;
    int total_ms;
    int step_ms;
    int stop_after_calls;  // the predicate turns true on this call (0: never)
    int expected_calls;
    int min_ms;
    int max_ms;
  } kCases[] = {
      // 2 steps of 50 and a rest of 20: checked before each step and the rest.
      {"never stopped", 120, 50, 0, 3, 120, 400},
      // A long step: a sleep before the first check would take 5 s.
      {"already stopped", 12000, 5000, 1, 1, 0, 2000},
      {"stopped before the second step", 120, 50, 2, 2, 50, 300},
      {"stopped before the rest", 120, 50, 3, 3, 100, 350},
      {"no rest", 100, 50, 0, 2, 100, 350},
      {"shorter than one step", 30, 50, 0, 1, 30, 250},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    int calls = 0;
    const auto start = Clock::now();
    CNBGJob::SleepUnless(c.total_ms, c.step_ms, [&] {
      ++calls;
      return c.stop_after_calls != 0 && calls >= c.stop_after_calls;
    });
    const int elapsed = ElapsedMs(start);
    EXPECT_EQ(calls, c.expected_calls);
    EXPECT_GE(elapsed, c.min_ms);
    EXPECT_LE(elapsed, c.max_ms);
  }
}

class ForceStopJob : public CNBGJob {
 public:
  void SetShouldForceStop() { m_bShouldForceStop = true; }
  void MarkSubmitted() { m_bSubmitted = true; }
};

TEST(CNBGJobTest, BaseDefaultsAndTheirAssertions) {
  ForceStopJob job;
  EXPECT_EQ(job.GetPriority(), 0);
  EXPECT_EQ(job.GetStartTime(), nullptr);
  EXPECT_FALSE(job.IsOnHold());
  EXPECT_FALSE(job.ShouldDeleteAfterRun());
  EXPECT_FALSE(job.IsPoolStopped()) << "no pool before a worker took the job";
  EXPECT_EQ(job.GetError().GetCount(), 0u);

  // Neither raises while the job is left at its defaults.
  job.PostExecute();
  job.ForceStopIfShould();

  job.SetShouldForceStop();
  try {
    job.ForceStopIfShould();
    FAIL() << "a job that sets m_bShouldForceStop must override ForceStopIfShould";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(),
                 "Assertion: When you set m_bShouldForceStop=true, you must implement "
                 "ForceStopIfShould().");
  }

  job.MarkSubmitted();
  try {
    job.PostExecute();
    FAIL() << "a submitted job that no worker ran has no parent thread";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(), "Assertion: CNBGJob::PostExecute with no parent thread");
    EXPECT_EQ(e.GetCode(), 0);
  }
}

}  // namespace
