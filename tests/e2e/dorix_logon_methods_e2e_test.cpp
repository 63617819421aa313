// The logon methods of "LOGON" end to end through the real dorix and vaultemu binaries: a RADIUS
// user whose vault asks challenge rounds, each answered by the next RADIUS logon of the user
// with the answer read from a file or the standard input, never from the command line.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

constexpr char kSeed[] = "user admin password=Admin-Pw-1 users-admin\n";
// The secrets of the logons below: the RADIUS passwords and the challenge answers.
constexpr const char* kSecrets[] = {"Radius-Pw", "First-Code-71", "Second-Code-72",
                                    "Wrong-Code-79"};

// The users the vault knows besides the seed's: RADIUS users with two rounds and with none.
// Written afresh for each test (the emulator copies it when it starts) and removed after it.
std::string UsersFile() {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("dorix-logon-methods-" + std::to_string(getpid()) + ".users"))
                               .string();
  std::ofstream(path) << "@radius rita Radius-Pw First-Code-71 Second-Code-72\n"
                      << "@radius rob Robs-Radius-Pw\n";
  chmod(path.c_str(), 0600);
  return path;
}

class LogonMethodsRoadTest : public DorixRoadTest {
 protected:
  LogonMethodsRoadTest() : DorixRoadTest(kSeed, {"--users-file", UsersFile()}) {}
  ~LogonMethodsRoadTest() override {
    std::error_code ignored;
    std::filesystem::remove(UsersFile(), ignored);
  }

  // INIT, and "Demo" defined on a pre-authenticated session whose self-signed vault
  // certificate is trusted, RADIUS included (RADIUS sends its password only over such a one).
  void BeginSecured() {
    ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
    const RunResult defined = road_.Dorix(
        {"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port()),
         "PREAUTHSECUREDSESSION=YES", "TRUSTSSC=YES", "ALLOWSSCFOR3PARTYAUTH=YES"},
        work_);
    ASSERT_EQ(defined.exit_code, 0) << defined.err;
  }
};

TEST_F(LogonMethodsRoadTest, RadiusChallengesAreAnsweredByTheNextLogon) {
  ASSERT_NO_FATAL_FAILURE(BeginSecured());
  const std::string password = road_.Write("rita-password", "Radius-Pw\n");
  const std::string first = road_.Write("code-1", "First-Code-71\n");
  const std::string wrong = road_.Write("code-wrong", "Wrong-Code-79\n");
  const std::string second = road_.Write("code-2", "Second-Code-72\n");
  const std::string rob = road_.Write("rob-password", "Robs-Radius-Pw\n");
  const std::vector<std::string> rita = {"LOGON", "VAULT=Demo", "USER=rita", "RADIUS=YES"};
  const auto with = [](std::vector<std::string> statement, const std::string& extra) {
    statement.push_back(extra);
    return statement;
  };
  // In order: the statement, its standard input ("" none), its exit status and the text its
  // output or its failure shows.
  const struct {
    std::vector<std::string> statement;
    std::string input;
    int exit_code;
    const char* shown;
  } kCases[] = {
      // Without RADIUS=YES the vault's method is not the one asked.
      {{"LOGON", "VAULT=Demo", "USER=rita"}, password, 255, "QELTS816E"},
      // The password from the standard input; the vault asks its first round.
      {rita, password, 255, "QELTS542I Code 1 of 2"},
      {with(rita, "PASSWORD=@file:" + first), "", 255, "QELTS542I Code 2 of 2"},
      // A wrong answer: the same round is asked again.
      {with(rita, "PASSWORD=@file:" + wrong), "", 255, "QELTS542I Wrong answer. Code 2 of 2"},
      {with(rita, "PASSWORD=@-"), second, 0, ""},
      {{"SAFESLIST", "OUTPUT (NAME)"}, "", 0, nullptr},
      {{"LOGOFF"}, "", 0, ""},
      // The answer of a challenge no longer pending is no password.
      {with(rita, "PASSWORD=@file:" + second), "", 255, "QELTS810E"},
      // A RADIUS user without challenge rounds logs on at once.
      {{"LOGON", "VAULT=Demo", "USER=rob", "RADIUS=YES"}, rob, 0, ""},
      {{"LOGOFF"}, "", 0, ""},
  };
  for (const auto& c : kCases) {
    std::string statement;
    for (const std::string& word : c.statement) {
      statement += word + " ";
    }
    SCOPED_TRACE(statement);
    const RunResult r = road_.Dorix(c.statement, work_, c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.shown != nullptr) {
      const std::string& where = c.exit_code == 0 ? r.out : r.err;
      EXPECT_NE(where.find(c.shown), std::string::npos) << where;
    }
    // No secret of the logon is printed back.
    for (const char* secret : kSecrets) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << r.out;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << r.err;
    }
  }
  // Nor written to the logs and files of the session's server and of dorix.
  size_t files = 0;
  for (const char* folder : {"/state", "/server", "/work", "/run"}) {
    const std::filesystem::path root = road_.dir() + folder;
    if (!std::filesystem::exists(root)) {
      continue;
    }
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
      if (!entry.is_regular_file()) {
        continue;
      }
      ++files;
      const std::string text = road_.Read(entry.path().string());
      for (const char* secret : kSecrets) {
        EXPECT_EQ(text.find(secret), std::string::npos) << entry.path();
      }
    }
  }
  EXPECT_GT(files, 0u);
}

}  // namespace
