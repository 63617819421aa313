#include "records/SNBGInfraRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

class InfraRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }
};

TEST_F(InfraRecordsTest, ServerDefaults) {
  SNBGServerInfraGlobal infra;
  EXPECT_EQ(infra.LogsFolder.Length(), 0u);
  EXPECT_EQ(infra.TempFolder.Length(), 0u);
  EXPECT_EQ(infra.SocketsPoolSize, 1024u);
  EXPECT_EQ(infra.ImAliveInterval, 540);
  EXPECT_EQ(infra.GarbageCollectorInterval, 840);
  EXPECT_FALSE(infra.SkipMDCFilesFlatGC);
  EXPECT_EQ(infra.MaxSessionIdleTime, 1800);
  EXPECT_STREQ(infra.ErrorLogFileName.Cstr(), "Nimbra.Error.log");
  EXPECT_STREQ(infra.ActivityLogFileName.Cstr(), "Nimbra.Activity.log");
  EXPECT_STREQ(infra.DebugLogFileName.Cstr(), "Nimbra.Debug.log");
  EXPECT_EQ(infra.DebugLogEnabled, 1u);
  EXPECT_EQ(infra.VirusSafeSuffixesCacheTime, 600);
  EXPECT_EQ(infra.DefaultSessionCharacters.SessionOptions, 552u);
  EXPECT_EQ(infra.LogRetention.m_uMaxAgeMinutes, 0u);
  EXPECT_EQ(infra.LogRetention.m_uMaxSizeMB, 0u);
  EXPECT_TRUE(infra.LogRetention.m_bMoveOldFiles);
  EXPECT_STREQ(infra.LogFieldSeparator.Cstr(), "|");
  EXPECT_FALSE(infra.NoBackgroundJobs);
  EXPECT_EQ(infra.IdleLogFileCloseTime, 300);
  EXPECT_TRUE(infra.RunGarbageCollectorJob);
  EXPECT_TRUE(infra.RunPeriodicPasswordChangeJob);
  EXPECT_EQ(infra.PeriodicPasswordChangeInterval, 86400);
  EXPECT_FALSE(infra.FIPSMode) << "no FIPS provider on this platform";
  EXPECT_EQ(infra.ICUDataFolder.Length(), 0u);
  EXPECT_EQ(infra.OperativeCodePage.Length(), 0u);
  EXPECT_STREQ(infra.CrashReportFolder.Cstr(), "/var/tmp/");
  EXPECT_EQ(infra.CrashHandlerContext, nullptr);
  EXPECT_FALSE(infra.RunSwitchVaultJob);
  EXPECT_EQ(infra.SwitchVaultInterval, 30);
  EXPECT_EQ(infra.GetStructVersion(), 1);
}

TEST_F(InfraRecordsTest, ResetAndCopy) {
  int context = 0;
  SNBGServerInfraGlobal infra;
  infra.TempFolder.AssignChars("/tmp");
  infra.ErrorLogFileName.AssignChars("");
  infra.DefaultSessionCharacters.SessionOptions = 32;
  infra.LogRetention.m_uMaxSizeMB = 10;
  infra.LogFieldSeparator.AssignChars("#x");
  infra.CrashHandlerContext = &context;
  infra.NoBackgroundJobs = true;

  SNBGServerInfraGlobal copy(infra);
  EXPECT_TRUE(copy.IsEqual(infra));
  EXPECT_EQ(copy.CrashHandlerContext, &context);
  EXPECT_EQ(copy.DefaultSessionCharacters.SessionOptions, 32u);
  EXPECT_EQ(copy.LogRetention.m_uMaxSizeMB, 10u);
  EXPECT_FALSE(copy.IsEqual(SNBGServerInfraGlobal()));

  infra.Reset();
  EXPECT_TRUE(infra.IsEqual(SNBGServerInfraGlobal()));
  EXPECT_STREQ(infra.ErrorLogFileName.Cstr(), "Nimbra.Error.log");
  EXPECT_EQ(infra.DefaultSessionCharacters.SessionOptions, 552u);
  EXPECT_EQ(infra.CrashHandlerContext, nullptr);
}

TEST_F(InfraRecordsTest, FoldersCompareAsLocalPathsAndTextsByteForByte) {
  SNBGServerInfraGlobal a;
  SNBGServerInfraGlobal b;
  // Local paths on Linux: case counts and a backslash is no separator.
  a.LogsFolder.AssignChars("/var/log/dorix");
  b.LogsFolder.AssignChars("/var/log/dorix");
  EXPECT_TRUE(a.IsEqual(b));
  b.LogsFolder.AssignChars("/var/Log/dorix");
  EXPECT_FALSE(a.IsEqual(b));
  b.LogsFolder.AssignChars("\\var\\log\\dorix");
  EXPECT_FALSE(a.IsEqual(b));
  b.LogsFolder.AssignRange(a.LogsFolder);
  a.LogFieldSeparator.AssignChars("x");
  b.LogFieldSeparator.AssignChars("X");
  EXPECT_FALSE(a.IsEqual(b));
}

TEST_F(InfraRecordsTest, ClientDefaultsAndDump) {
  SNBGClientInfraGlobal client;
  client.uiVLineMaxListenerThreadsCount = 3;
  client.bEnableAsmSessionsLinger = true;
  client.Reset();
  EXPECT_TRUE(client.IsEqual(SNBGClientInfraGlobal()));
  MuscleString text;
  uint64_t len = 0;
  ASSERT_EQ(client.DumpXml(text, len, 0, 0, false, false), 0);
  const std::string dump(text.Cstr(), text.Length());
  EXPECT_NE(dump.find("\"ClientInfraGlobal\""), std::string::npos);
  EXPECT_NE(dump.find("<Field Name=\"bEnableAsmSessionsLinger\" Type=\"bool\">0</Field>"),
            std::string::npos);
  EXPECT_NE(dump.find("<Field Name=\"uiLingerGarbageCollectorJobIntervalInSecs\" Type=\"unsigned "
                      "int\">900</Field>"),
            std::string::npos);
  EXPECT_NE(dump.find("<Field Name=\"uiVLineMaxListenerThreadsCount\" Type=\"unsigned "
                      "int\">0</Field>"),
            std::string::npos);

  SNBGServerInfraGlobal server;
  MuscleString none;
  EXPECT_EQ(server.DumpXml(none, len, 0, 0, false, false), -1)
      << "the server settings have no dump";
}

}  // namespace
