// The logon methods of "LOGON" end to end through the real dorix and vaultemu binaries: a RADIUS
// user whose vault asks challenge rounds, each answered by the next RADIUS logon of the user
// with the answer read from a file or the standard input, never from the command line; and the
// NT-authentication logon with the ticket of the machine's agent, asked through its pipe.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Qelui/Authentication/AgentAuth.h"
#include "crypto/tscrypto_asymkey.h"
#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_rng.h"
#include "emulator/auth/NTAuthTestAgent.h"
#include "tests/e2e/DorixRoadSupport.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr char kSeed[] = "user admin password=Admin-Pw-1 users-admin\n";
// The secrets of the logons below: the RADIUS passwords and the challenge answers.
constexpr const char* kSecrets[] = {"Radius-Pw", "First-Code-71", "Second-Code-72",
                                    "Wrong-Code-79"};

// This process's user: the NT-authentication agent's tickets name the user that asks for them.
std::string OsUser() {
  const passwd* pw = getpwuid(getuid());
  return pw != nullptr ? pw->pw_name : "";
}

// A file of the test under the temporary folder, written afresh for each test (the emulator
// copies what it reads when it starts) and removed after it.
std::string TestFile(const std::string& leaf, const std::string& text) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("dorix-logon-methods-" + std::to_string(getpid()) + "." + leaf))
                               .string();
  std::ofstream(path) << text;
  chmod(path.c_str(), 0600);
  return path;
}

// The users the vault knows besides the seed's: RADIUS users with two rounds and with none,
// and NT-authentication users.
std::string UsersFile() {
  return TestFile("users", "@radius rita Radius-Pw First-Code-71 Second-Code-72\n"
                           "@radius rob Robs-Radius-Pw\n"
                           "@ntauth " + OsUser() + "\n"
                           "@ntauth nora\n");
}

// The key the NT-authentication agent seals its tickets for the vault with.
constexpr uint8_t kTicketKeyByte = 0x5A;
std::string TicketKeyFile() {
  std::string hex;
  for (size_t i = 0; i < NTAuthTestAgent::kTicketKeySize; ++i) {
    hex += "5a";
  }
  return TestFile("ticket-key", hex + "\n");
}

class LogonMethodsRoadTest : public DorixRoadTest {
 protected:
  LogonMethodsRoadTest()
      : DorixRoadTest(kSeed, {"--users-file", UsersFile(), "--nt-ticket-key", TicketKeyFile()}) {
  }
  ~LogonMethodsRoadTest() override {
    std::error_code ignored;
    std::filesystem::remove(UsersFile(), ignored);
    std::filesystem::remove(TicketKeyFile(), ignored);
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
      {with(rita, "PASSWORD=@file:" + second), "", 255, "QELTS004E"},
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

// The session's server asks the NT-authentication agent on this machine (here a test agent in
// this process, on the pipe of the server's pipe folder) for a ticket, which the vault opens
// with the key it shares with the agent; the ticket names the user that runs the server.
TEST_F(LogonMethodsRoadTest, NtAuthenticationLogsOnTheUserTheAgentVouchesFor) {
  const std::string me = OsUser();
  ASSERT_FALSE(me.empty());
  tscrypto_shutdown();
  ASSERT_EQ(tscrypto_init(0), 0);
  ASSERT_EQ(tscrypto_register_builtin_algs(), 0);
  tscrypto_rng* rng = nullptr;
  ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng), 0);
  tscrypto_asymkey* agent_key = nullptr;
  ASSERT_EQ(tscrypto_asymkey_generate(TSCRYPTO_ASYM_RSA2048, TSCRYPTO_RNG_OPENSSL, nullptr,
                                      nullptr, &agent_key),
            0);
  const std::string key_file = road_.dir() + "/agent.key";
  std::string why;
  ASSERT_TRUE(NTAuthTestAgent::WriteKeyFile(agent_key, key_file, &why)) << why;
  // The pipe in the folder the session's server will look in.
  const char* old_runtime = getenv("XDG_RUNTIME_DIR");
  const std::string saved_runtime = old_runtime != nullptr ? old_runtime : "";
  setenv("XDG_RUNTIME_DIR", (road_.dir() + "/run").c_str(), 1);
  char pipe_path[108] = {};
  const bool have_path =
      NTAuthPipePath("\\\\localhost\\pipe\\Tessaly_NT_Authentication_Pipe", pipe_path,
                     sizeof(pipe_path));
  if (old_runtime != nullptr) {
    setenv("XDG_RUNTIME_DIR", saved_runtime.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_TRUE(have_path);
  NTAuthTestAgent agent;
  ASSERT_TRUE(agent.Start(pipe_path, agent_key,
                          std::vector<uint8_t>(NTAuthTestAgent::kTicketKeySize, kTicketKeyByte),
                          rng, 0600, &why))
      << why;

  ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
  const RunResult defined = road_.Dorix(
      {"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port()),
       "NTAUTHAGENTNAME=localhost", "NTAUTHAGENTKEYFILENAME=" + key_file},
      work_);
  ASSERT_EQ(defined.exit_code, 0) << defined.err;
  const struct {
    std::vector<std::string> statement;
    int exit_code;
    const char* error;
  } kCases[] = {
      // No password is asked or sent: the agent vouches for the user.
      {{"LOGON", "VAULT=Demo", "USER=" + me, "NTAUTH=YES"}, 0, nullptr},
      {{"SAFESLIST", "OUTPUT (NAME)"}, 0, nullptr},
      {{"LOGOFF"}, 0, nullptr},
      // The ticket names this process's user, not nora.
      {{"LOGON", "VAULT=Demo", "USER=nora", "NTAUTH=YES"}, 255, "QELTS004E"},
      // NT authentication changes no password.
      {{"LOGON", "VAULT=Demo", "USER=" + me, "NTAUTH=YES", "NEWPASSWORD=New-Pw-1"},
       255,
       "NBSTM025E"},
  };
  for (const auto& c : kCases) {
    std::string statement;
    for (const std::string& word : c.statement) {
      statement += word + " ";
    }
    SCOPED_TRACE(statement);
    const RunResult r = road_.Dorix(c.statement, work_);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.error != nullptr) {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
  }
  EXPECT_GE(agent.tickets_issued(), 2u);
  // Without the agent the logon fails before anything reaches the vault.
  agent.Stop();
  const RunResult no_agent =
      road_.Dorix({"LOGON", "VAULT=Demo", "USER=" + me, "NTAUTH=YES"}, work_);
  EXPECT_EQ(no_agent.exit_code, 255);
  EXPECT_NE(no_agent.err.find("NBSTM063E"), std::string::npos) << no_agent.err;
  tscrypto_asymkey_free(&agent_key);
  tscrypto_rng_free(&rng);
  tscrypto_shutdown();
}

}  // namespace
