#include "client/CNBCInfra.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "records/SNBGRecord.h"

namespace {

class CNBCInfraTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "nbclient-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    settings_.LogsFolder = CNBGWinFSFileName(folder_.c_str());
    settings_.NoBackgroundJobs = true;
  }
  void TearDown() override {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::string folder_;
  SNBGServerInfraGlobal settings_;
};

TEST_F(CNBCInfraTest, StartsAndStopsTheAgentOnceAndRefusesASecondStart) {
  CNBCInfra infra;
  EXPECT_EQ(infra.StopServer(), CNBGMessages::CodeToNumber("NBSSR001E")) << "nothing started";
  ASSERT_EQ(infra.StartServer(settings_, nullptr), 0)
      << CNBGError::Current().GetLastErrorText().Cstr();
  EXPECT_TRUE(infra.IsStarted());
  EXPECT_TRUE(CNBSVaultAgentMgr::IsInitialized());
  // A second start would leave the agent counted twice and never ended by this object.
  EXPECT_EQ(infra.StartServer(settings_, nullptr), CNBGMessages::CodeToNumber("NBSAS012E"));
  EXPECT_EQ(CNBSVaultAgentMgr::GetInstance()->GetRefCount(), 1u);
  EXPECT_EQ(infra.StopServer(), 0);
  EXPECT_FALSE(CNBSVaultAgentMgr::IsInitialized());
}

TEST_F(CNBCInfraTest, TheDestructorEndsWhatTheObjectStarted) {
  {
    CNBCInfra infra;
    ASSERT_EQ(infra.StartServer(settings_, nullptr), 0);
  }
  EXPECT_FALSE(CNBSVaultAgentMgr::IsInitialized());
}

// The client infrastructure is the one place that turns the records' legacy switch on: from
// then on the readers also fill the narrow companions of Unicode members.
TEST(CNBCInfraRecords, TheInfrastructureTurnsTheLegacySwitchOn) {
  SetRecordsUnicodeOnly(true);
  CNBCInfra infra;
  EXPECT_FALSE(SNBGRecordsUnicodeOnly());
  SetRecordsUnicodeOnly(true);
}

}  // namespace
