#include "dorix/SessionSubsystems.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "dorix/ChannelTestSupport.h"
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

}  // namespace
