#include "nimbraserver/agent/CNBSAgentJobs.h"

#include <gtest/gtest.h>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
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

}  // namespace
