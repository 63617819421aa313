#include "nimbrageneric/core/CryptoDebugLog.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGLogger.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CryptoTraceHook.h"
#include "nimbrageneric/core/LogTestSupport.h"

namespace {

NBGCryptoTraceCallback g_installed = nullptr;
int g_installedMode = -1;
void FakeInstaller(NBGCryptoTraceCallback callback, int mode) {
  g_installed = callback;
  g_installedMode = mode;
}

// Sets or unsets CryptoDebugLogFilePath for one test.
class CryptoDebugLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_installed = nullptr;
    g_installedMode = -1;
    NBGSetCryptoTraceInstaller(&FakeInstaller);
    CNBGLogsMgr::GetInstance()->SetFlushEveryLine(true);
  }
  void TearDown() override {
    CloseCryptoDebugLog(&m_holder);
    unsetenv("CryptoDebugLogFilePath");
    NBGSetCryptoTraceInstaller(nullptr);
    CNBGLogsMgr::GetInstance()->SetFlushEveryLine(false);
  }

  // The running test program's name, which names the folder of its crypto log.
  static std::string ProgramName() {
    char path[4096] = {};
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    std::string name(path, length > 0 ? static_cast<size_t>(length) : 0);
    return name.substr(name.find_last_of('/') + 1);
  }

  logtest::TempDir m_dir;
  CNBGLogger* m_holder = nullptr;
};

TEST_F(CryptoDebugLogTest, UnsetVariableDoesNothing) {
  unsetenv("CryptoDebugLogFilePath");
  EXPECT_EQ(OpenCryptoDebugLog(&m_holder, SNBGLogRetentionParms()), 0);
  EXPECT_EQ(m_holder, nullptr);
  EXPECT_EQ(g_installed, nullptr);
  setenv("CryptoDebugLogFilePath", "", 1);
  EXPECT_EQ(OpenCryptoDebugLog(&m_holder, SNBGLogRetentionParms()), 0);
  EXPECT_EQ(m_holder, nullptr);
}

TEST_F(CryptoDebugLogTest, TraceGoesToCryptoLogUnderTheProgramFolder) {
  setenv("CryptoDebugLogFilePath", m_dir.Path().c_str(), 1);
  ASSERT_EQ(OpenCryptoDebugLog(&m_holder, SNBGLogRetentionParms()), 0);
  ASSERT_NE(m_holder, nullptr);
  EXPECT_EQ(g_installed, &CryptoTraceToLog);
  EXPECT_EQ(g_installedMode, 0);
  // A second open keeps the logger it has.
  CNBGLogger* first = m_holder;
  EXPECT_EQ(OpenCryptoDebugLog(&m_holder, SNBGLogRetentionParms()), 0);
  EXPECT_EQ(m_holder, first);

  g_installed("EVP init done");
  CNBGLogsMgr::GetInstance()->Log(1, "an error line is not crypto trace");
  std::vector<std::string> lines = logtest::ReadLines(m_dir / ProgramName() + "/Crypto.log");
  struct stat folder {};
  ASSERT_EQ(stat((m_dir / ProgramName()).c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u) << "the program's log folder is the user's alone";
  ASSERT_EQ(lines.size(), 1u);
  // Flags 13 with "#": time, ids and an empty class name, no location.
  EXPECT_TRUE(std::regex_match(
      lines[0], std::regex(R"(\[\d\d/\d\d/\d{4} # [\d:.]{15}\] # \{pid=[ \d]{5,}\} # )"
                           R"(\{tid=[ \d]{9,}\} #  {35} #  ::  # EVP init done)")))
      << lines[0];
}

TEST_F(CryptoDebugLogTest, FolderThatCannotBeMadeFallsBackToCryptoLogs) {
  logtest::WriteFile(m_dir / "file", "x");
  setenv("CryptoDebugLogFilePath", (m_dir / "file").c_str(), 1);  // no folder under a file
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof(cwd)), nullptr);
  ASSERT_EQ(chdir(m_dir.Path().c_str()), 0);
  mkdir("CryptoLogs", 0700);  // the working folder has one, so it is used
  int result = OpenCryptoDebugLog(&m_holder, SNBGLogRetentionParms());
  CryptoTraceToLog("trace");
  CloseCryptoDebugLog(&m_holder);
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(result, 0);
  std::string name = std::to_string(getpid()) + "Crypto.log";
  EXPECT_EQ(logtest::ListFiles(m_dir / "CryptoLogs"), (std::vector<std::string>{name, "old"}));
}

TEST(CryptoTraceHookTest, RequestBeforeTheInstallerIsKept) {
  NBGSetCryptoTraceInstaller(nullptr);
  g_installed = nullptr;
  NBGInstallCryptoTrace(&CryptoTraceToLog, 1);
  EXPECT_EQ(g_installed, nullptr);
  NBGSetCryptoTraceInstaller(&FakeInstaller);
  EXPECT_EQ(g_installed, &CryptoTraceToLog);
  EXPECT_EQ(g_installedMode, 1);
  NBGSetCryptoTraceInstaller(nullptr);
}

}  // namespace
