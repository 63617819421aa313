#include "dorix/SessionSubsystems.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <vector>
#include <sstream>
#include <string>
#include <thread>

#include "dorix/ChannelTestSupport.h"
#include "dorix/SessionLogs.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/accesscontrol/CNBACRulesXmlParser.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/threads/CNBGCrashHandlerStore.h"
#include "nimbrageneric/threads/CNBGJob.h"
#include "nimbrageneric/threads/CNBGThreadPool.h"

namespace {

using channeltest::ScopedChannelEnv;

std::string ReadFile(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

class SessionSubsystemsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    unsetenv("NBAdvancedFIPSCryptography");
    CNBGCryptoSvcs::EnableFIPSFromEnvironment(false);
  }
  std::string ErrorLog(const char* session_id) const {
    return ReadFile(env_.Root() + "/state/dorix/" + session_id + "/Nimbra.Error.log");
  }

  ScopedChannelEnv env_;
};

TEST_F(SessionSubsystemsTest, StartsEveryStepAndEndUndoesThem) {
  SessionSubsystems subsystems;
  std::string error;
  ASSERT_EQ(subsystems.Start("sub1", &error), 0) << error;
  EXPECT_EQ(CNBGCrashHandlerStore::Get(), &SessionSubsystems::CrashHandler);
  EXPECT_TRUE(SNBGI18NGlobal::IsStarted());
  EXPECT_NE(CNBGCryptoSvcs::GetRandomGenerator(), nullptr);
  EXPECT_FALSE(CNBGCryptoSvcs::IsFIPSMode());
  // The XML and access-control libraries serve the whole session: a rule parses.
  ASSERT_NE(CNBACRulesXmlParser::GetInstance(), nullptr);
  const MuscleString rule = BuildAccessLevelRuleXml(7);
  int64_t level = -1;
  char rule_error[261] = {};
  EXPECT_EQ(CNBACRulesXmlParser::GetInstance()->GetAccessLevel(rule.Cstr(), &level, rule_error,
                                                                sizeof rule_error),
            0)
      << rule_error;
  EXPECT_EQ(level, 7);

  subsystems.End();
  EXPECT_EQ(CNBACRulesXmlParser::GetInstance(), nullptr);
  EXPECT_EQ(CNBGCrashHandlerStore::Get(), nullptr);
  EXPECT_FALSE(SNBGI18NGlobal::IsStarted());
  EXPECT_EQ(CNBGCryptoSvcs::GetRandomGenerator(), nullptr);
}

// There is no FIPS provider here: asking for FIPS mode through the environment must stop the
// start with its coded message, never fall back to the default provider.
TEST_F(SessionSubsystemsTest, FipsAskedByTheEnvironmentWithoutAProviderFailsTheStart) {
  setenv("NBAdvancedFIPSCryptography", "1", 1);
  SessionSubsystems subsystems;
  std::string error;
  EXPECT_EQ(subsystems.Start("sub2", &error), -1);
  EXPECT_EQ(error.rfind("GXRPT011E Error during VaultProtocol initialization.", 0), 0u) << error;
  EXPECT_NE(error.find("tscrypto_init failed"), std::string::npos) << error;
  // Nothing stays started.
  EXPECT_EQ(CNBGCryptoSvcs::GetRandomGenerator(), nullptr);
  EXPECT_FALSE(SNBGI18NGlobal::IsStarted());
  EXPECT_EQ(CNBGCrashHandlerStore::Get(), nullptr);
  EXPECT_NE(ErrorLog("sub2").find("GXRPT011E"), std::string::npos) << ErrorLog("sub2");

  // Without the variable the same start succeeds.
  unsetenv("NBAdvancedFIPSCryptography");
  EXPECT_EQ(subsystems.Start("sub2", &error), 0) << error;
}

class NullWriteJob : public CNBGJob {
 public:
  void Execute() override { *s_null = 1; }
  static int* volatile s_null;
};
int* volatile NullWriteJob::s_null = nullptr;

// A fault in a pool job of a started server leaves its stack in the server's error log, and the
// process ends by the signal.
TEST_F(SessionSubsystemsTest, AFaultInAPoolJobIsWrittenToTheErrorLog) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The stack explorer also writes every line to standard error; the log is what counts.
    freopen("/dev/null", "w", stderr);
    SessionSubsystems subsystems;
    std::string error;
    if (subsystems.Start("crash1", &error) != 0) {
      _exit(3);
    }
    CNBGThreadPool pool;
    pool.Initialize(1, false, 1, false);
    NullWriteJob job;
    pool.Submit(&job);
    std::this_thread::sleep_for(std::chrono::seconds(10));
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(WTERMSIG(status), SIGSEGV);
  const std::string log = ErrorLog("crash1");
  EXPECT_NE(log.find("STACKINFO: Exception code 0000000B at address "), std::string::npos) << log;
  EXPECT_NE(log.find("occurred in CNBGTHREAD component"), std::string::npos) << log;
}

std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* dir = opendir(folder.c_str())) {
    while (const dirent* entry = readdir(dir)) {
      if (entry->d_name[0] != '.') {
        names.emplace_back(entry->d_name);
      }
    }
    closedir(dir);
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A long script writes a line to the activity log for every step of every statement: the
// server's log rotates into "./old" once it holds its limit, and starts a new file.
TEST_F(SessionSubsystemsTest, TheActivityLogRotatesAtItsSizeLimit) {
  SessionSubsystems subsystems;
  std::string error;
  ASSERT_EQ(subsystems.Start("rot1", &error), 0) << error;
  const std::string folder = subsystems.log_folder();
  const std::string line(900, 'a');
  const uint64_t limit = static_cast<uint64_t>(kSessionLogMaxMiB) << 20;
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  for (uint64_t written = 0; written < limit + (limit / 8); written += line.size()) {
    logs->SetLineInfo("Nimb", "class SessionServer", __FILE__, __LINE__);
    logs->Log(2, "%s", line.c_str());
  }
  const std::vector<std::string> old = FilesIn(folder + "/old");
  ASSERT_EQ(old.size(), 1u) << "one rotation into the old folder";
  EXPECT_EQ(old[0].rfind("Nimbra.Activity.log.", 0), 0u) << old[0];
  struct stat rotated;
  struct stat current;
  ASSERT_EQ(stat((folder + "/old/" + old[0]).c_str(), &rotated), 0);
  ASSERT_EQ(stat((folder + "/Nimbra.Activity.log").c_str(), &current), 0);
  EXPECT_GE(static_cast<uint64_t>(rotated.st_size), limit);
  EXPECT_LT(static_cast<uint64_t>(rotated.st_size), limit + 2 * line.size())
      << "the file rotates after the line that reached the limit";
  EXPECT_LT(static_cast<uint64_t>(current.st_size), limit / 2) << "a new file was started";
  subsystems.End();
}

// Of the rotated files of each log the newest stay; the names sort by their time. Anything in
// the folder that is not a rotated log stays as it is.
TEST(SessionLogsTest, PruneRotatedKeepsTheNewestOfEachLogAndNothingElseGoes) {
  ScopedChannelEnv env;
  const std::string old = env.Root() + "/old";
  ASSERT_EQ(mkdir(old.c_str(), 0700), 0);
  const char* const kFiles[] = {
      "Nimbra.Activity.log.2026-12-15__00-09-28.log",  // the oldest two activity files go
      "Nimbra.Activity.log.2026-12-15__23-59-59.log",
      "Nimbra.Activity.log.2026-12-16__00-00-00.log",
      "Nimbra.Activity.log.2026-12-16__10-00-00.log",
      "Nimbra.Activity.log.2026-12-17__08-30-00.log",
      "Nimbra.Activity.log.2027-01-01__00-00-00.log",
      "Nimbra.Error.log.2020-01-01__00-00-00.log",  // two error files: both within the limit
      "Nimbra.Error.log.2021-01-01__00-00-00.log",
      "Nimbra.Activity.log.2000-01-01__00-00-0x.log",  // not a time: not ours
      "notes.txt",
      ".2000-01-01__00-00-00.log",  // no log name before the time
  };
  for (const char* name : kFiles) {
    std::ofstream(old + "/" + name) << "x";
  }
  // A folder named like a rotated file is not a file the logs made.
  ASSERT_EQ(mkdir((old + "/Nimbra.Debug.log.1999-01-01__00-00-00.log").c_str(), 0700), 0);
  EXPECT_EQ(SessionLogs::PruneRotated(old, 4), 2u);
  const std::vector<std::string> expected = {
      ".2000-01-01__00-00-00.log",
      "Nimbra.Activity.log.2000-01-01__00-00-0x.log",
      "Nimbra.Activity.log.2026-12-16__00-00-00.log",
      "Nimbra.Activity.log.2026-12-16__10-00-00.log",
      "Nimbra.Activity.log.2026-12-17__08-30-00.log",
      "Nimbra.Activity.log.2027-01-01__00-00-00.log",
      "Nimbra.Debug.log.1999-01-01__00-00-00.log",
      "Nimbra.Error.log.2020-01-01__00-00-00.log",
      "Nimbra.Error.log.2021-01-01__00-00-00.log",
      "notes.txt",
  };
  std::vector<std::string> left = FilesIn(old);
  left.insert(left.begin(), ".2000-01-01__00-00-00.log");  // FilesIn skips dot files
  EXPECT_EQ(left, expected);
  EXPECT_EQ(SessionLogs::PruneRotated(old, 4), 0u) << "nothing more to prune";

  // The watch prunes once the folder changed, that is after a rotation moved a file in.
  RotatedLogsWatch watch(old);
  watch.Check();
  std::ofstream(old + "/Nimbra.Error.log.2022-01-01__00-00-00.log") << "x";
  std::ofstream(old + "/Nimbra.Error.log.2023-01-01__00-00-00.log") << "x";
  std::ofstream(old + "/Nimbra.Error.log.2024-01-01__00-00-00.log") << "x";
  watch.Check();
  EXPECT_EQ(kKeptRotatedLogs, 4u);
  std::ifstream gone(old + "/Nimbra.Error.log.2020-01-01__00-00-00.log");
  EXPECT_FALSE(gone.good()) << "the oldest error file beyond the four kept";
  std::ifstream kept(old + "/Nimbra.Error.log.2021-01-01__00-00-00.log");
  EXPECT_TRUE(kept.good());
}

// A server started several times within one second rotates its logs each time: the logs number
// those archives "_1", "_2", ... "_10", and they are pruned as the others, oldest first by number
// (not by the text, where "_10" comes before "_2").
TEST(SessionLogsTest, ArchivesOfOneSecondArePrunedOldestFirst) {
  ScopedChannelEnv env;
  const std::string old = env.Root() + "/old";
  ASSERT_EQ(mkdir(old.c_str(), 0700), 0);
  const std::string second = "Nimbra.Activity.log.2026-12-19__15-14-08";
  std::ofstream(old + "/Nimbra.Activity.log.2026-12-19__15-14-07_3.log") << "x";
  std::ofstream(old + "/" + second + ".log") << "x";
  for (int n = 1; n <= 11; ++n) {
    std::ofstream(old + "/" + second + "_" + std::to_string(n) + ".log") << "x";
  }
  for (const char* other : {"Nimbra.Activity.log.2026-12-19__15-14-08_.log",
                            "Nimbra.Activity.log.2026-12-19__15-14-08_01.log",
                            "Nimbra.Activity.log.2026-12-19__15-14-08_x1.log"}) {
    std::ofstream(old + "/" + other) << "x";  // not names a rotation writes: they stay
  }
  EXPECT_EQ(SessionLogs::PruneRotated(old, 4), 9u);
  const std::vector<std::string> expected = {
      "Nimbra.Activity.log.2026-12-19__15-14-08_.log",
      "Nimbra.Activity.log.2026-12-19__15-14-08_01.log",
      second + "_10.log",
      second + "_11.log",
      second + "_8.log",
      second + "_9.log",
      "Nimbra.Activity.log.2026-12-19__15-14-08_x1.log",
  };
  EXPECT_EQ(FilesIn(old), expected);
}

}  // namespace
