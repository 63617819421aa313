// DorixRoadSupport: for the end-to-end tests of the main road only. A vault emulator on a free
// loopback port with a state folder of its own and a seed, and the real dorix run as a child
// process in a private environment (its own XDG_RUNTIME_DIR and XDG_STATE_HOME), in a chosen
// working folder and with a chosen standard input.
//
//   DorixRoad road(kSeed);                       // the emulator runs; road.port() is its port
//   RunResult r = road.Dorix({"INIT"});          // SESSIONID comes from DORIXSESSIONID
//   r = road.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, road.dir(), "password-file");
//   ...
//   // the destructor TERMs a session still running and stops the emulator
//
// DorixRoadTest is the start every road test shares: the road, the folders "server" (where INIT
// starts the session's server) and "work" (where the statements run, with "work/out"), the
// session's start and its logon.
//
//   class FilesRoadTest : public DorixRoadTest {
//    protected:
//     FilesRoadTest() : DorixRoadTest(kSeed) {}
//   };
//   TEST_F(FilesRoadTest, StoreAndRetrieve) {
//     ASSERT_NO_FATAL_FAILURE(BeginAs("demo", road_.Write("password", "Demo-Pw-1\n")));
//     Ok({"OPENSAFE", "SAFE=Demo"});
//   }
#ifndef TESTS_E2E_DORIXROADSUPPORT_H_
#define TESTS_E2E_DORIXROADSUPPORT_H_

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <linux/capability.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "emulator/process/VaultemuProcess.h"

extern char** environ;

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class DorixRoad {
 public:
  // |emulator_address_space| above 0 caps the emulator's address space at that many bytes.
  explicit DorixRoad(const std::string& seed, std::vector<std::string> emulator_options = {},
                     uint64_t emulator_address_space = 0) {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorixroad-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
      ADD_FAILURE() << "mkdtemp failed";
      return;
    }
    dir_ = pattern;
    for (const char* sub : {"run", "state", "vault"}) {
      mkdir((dir_ + "/" + sub).c_str(), 0700);
    }
    session_id_ = "road" + std::to_string(getpid()) + "x" + std::to_string(++Counter());
    Write("seed", seed);
    std::vector<std::string> args = {"--state", dir_ + "/vault", "--seed", dir_ + "/seed"};
    args.insert(args.end(), emulator_options.begin(), emulator_options.end());
    emulator_ =
        std::make_unique<VaultemuProcess>(VAULTEMU_BINARY, args, emulator_address_space);
    unsigned port = 0;
    if (std::sscanf(emulator_->line().c_str(), "vaultemu listening on %*[0-9.]:%u", &port) != 1) {
      ADD_FAILURE() << "the emulator did not start: " << emulator_->line();
    }
    port_ = port;
  }
  ~DorixRoad() {
    // A session the test left running is ended; one that is gone is not asked (a TERM without
    // a server waits for it for seconds).
    struct stat st;
    if (lstat((dir_ + "/run/dorix/DORIX_PIPE" + session_id_).c_str(), &st) == 0) {
      Dorix({"TERM"});
    }
    emulator_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }
  DorixRoad(const DorixRoad&) = delete;
  DorixRoad& operator=(const DorixRoad&) = delete;

  const std::string& dir() const { return dir_; }
  unsigned port() const { return port_; }
  pid_t emulator_pid() const { return emulator_ ? emulator_->pid() : -1; }
  const std::string& session_id() const { return session_id_; }

  // Writes |text| to |name| under the road's folder (mode 0600) and returns its path.
  std::string Write(const std::string& name, const std::string& text) const {
    const std::string path = dir_ + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
    chmod(path.c_str(), 0600);
    return path;
  }
  std::string Read(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  // Dorix with |args| in |cwd| that must succeed (a test failure naming the statement and its
  // message otherwise); what it printed.
  std::string Ok(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& input = "") {
    const RunResult r = Dorix(args, cwd, input);
    EXPECT_EQ(r.exit_code, 0) << args[0] << ": " << r.err;
    return r.out;
  }

  // Dorix with |args| whose standard output is a terminal (a pseudo-terminal whose output is
  // read back with its line ends as "\n"); standard error is read as by Dorix.
  RunResult DorixOnTerminal(const std::vector<std::string>& args, const std::string& cwd = "") {
    int master = -1;
    int slave = -1;
    RunResult result;
    if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
      ADD_FAILURE() << "no pseudo-terminal";
      return result;
    }
    result = Dorix(args, cwd, "", slave);
    close(slave);
    char buf[4096];
    ssize_t n;
    // The child is gone: what it wrote waits in the terminal; EIO ends it.
    while ((n = read(master, buf, sizeof buf)) > 0) {
      for (ssize_t i = 0; i < n; ++i) {
        if (buf[i] != '\r') {
          result.out += buf[i];
        }
      }
    }
    close(master);
    return result;
  }

  // Runs dorix with |args| in |cwd| ("" the road's folder), its standard input from |input|
  // (a path; "" is /dev/null), its standard output into |out_fd| when one is given.
  RunResult Dorix(const std::vector<std::string>& args, const std::string& cwd = "",
                  const std::string& input = "", int out_fd = -1) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("XDG_STATE_HOME=", 0) != 0 &&
          entry.rfind("DORIXSESSIONID=", 0) != 0) {
        env_text.push_back(entry);
      }
    }
    env_text.push_back("XDG_RUNTIME_DIR=" + dir_ + "/run");
    env_text.push_back("XDG_STATE_HOME=" + dir_ + "/state");
    env_text.push_back("DORIXSESSIONID=" + session_id_);
    std::vector<char*> envp;
    for (std::string& entry : env_text) {
      envp.push_back(entry.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> argv_text = {program_};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& arg : argv_text) {
      argv.push_back(arg.data());
    }
    argv.push_back(nullptr);
    const std::string folder = cwd.empty() ? dir_ : cwd;
    const std::string in_path = input.empty() ? "/dev/null" : input;
    int out[2];
    int err[2];
    RunResult result;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      const int in = open(in_path.c_str(), O_RDONLY);
      if (in < 0 || chdir(folder.c_str()) != 0) {
        _exit(126);
      }
      dup2(in, 0);
      dup2(out_fd >= 0 ? out_fd : out[1], 1);
      dup2(err[1], 2);
      if (keep_to_file_modes_) {
        // Root without the capabilities that pass by the files' modes, in dorix and in the
        // session server it starts: the files' modes hold it as they hold another user.
        for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
          if (geteuid() == 0 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
            _exit(125);
          }
        }
      }
      execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(out[1]);
    close(err[1]);
    // Both streams at once: a full pipe must not stop the child.
    pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_streams = 2;
    while (open_streams > 0 && poll(fds, 2, 60000) > 0) {
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
          char buf[4096];
          const ssize_t n = read(fds[i].fd, buf, sizeof buf);
          if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
          } else {
            close(fds[i].fd);
            fds[i].fd = -1;
            --open_streams;
          }
        }
      }
    }
    for (const pollfd& fd : fds) {
      if (fd.fd >= 0) {
        close(fd.fd);
      }
    }
    int status = 0;
    waitpid(pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  // Runs |program| in place of the build's dorix from now on (a copy laid out otherwise).
  void UseProgram(const std::string& program) { program_ = program; }
  // From now on dorix (and a session server that INIT starts) runs bound by the files' modes
  // even as root, as a user other than a file's owner is.
  void KeepToFileModes(bool keep) { keep_to_file_modes_ = keep; }

 private:
  static int& Counter() {
    static int counter = 0;
    return counter;
  }

  std::string dir_;
  std::string program_ = DORIX_BINARY;
  bool keep_to_file_modes_ = false;
  std::string session_id_;
  std::unique_ptr<VaultemuProcess> emulator_;
  unsigned port_ = 0;
};

// One statement of a table of cases: what it prints when it succeeds, its exit status (0, or 255
// for a failed statement), and a text its failure shows (a message code), or null.
struct RoadCase {
  std::vector<std::string> statement;
  const char* out;
  int exit_code;
  const char* error;
};

class DorixRoadTest : public ::testing::Test {
 protected:
  explicit DorixRoadTest(const std::string& seed, std::vector<std::string> emulator_options = {})
      : road_(seed, std::move(emulator_options)), work_(road_.dir() + "/work") {
    std::filesystem::create_directories(road_.dir() + "/server");
    std::filesystem::create_directories(work_ + "/out");
  }

  // A statement run in "work" that must succeed; what it printed.
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    return road_.Ok(args, work_, input);
  }
  // INIT in "server", then the vault "Demo" defined at the emulator's port.
  void Begin() {
    ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
    const RunResult defined = road_.Dorix(
        {"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())},
        work_);
    ASSERT_EQ(defined.exit_code, 0) << defined.err;
  }
  // Begin, then the logon to "Demo" as |user|, the password read from |password_file|.
  void BeginAs(const std::string& user, const std::string& password_file) {
    ASSERT_NO_FATAL_FAILURE(Begin());
    const RunResult logon =
        road_.Dorix({"LOGON", "VAULT=Demo", "USER=" + user}, work_, password_file);
    ASSERT_EQ(logon.exit_code, 0) << logon.err;
  }

  // Runs each case in "work", in order, on the one session.
  void RunCases(const std::vector<RoadCase>& cases) {
    for (const RoadCase& c : cases) {
      const RunResult r = road_.Dorix(c.statement, work_);
      std::string statement;
      for (const std::string& word : c.statement) {
        statement += word + " ";
      }
      SCOPED_TRACE(statement);
      EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
      if (c.exit_code == 0) {
        EXPECT_EQ(r.out, c.out);
      }
      if (c.error != nullptr) {
        EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
      }
    }
  }

  DorixRoad road_;
  std::string work_;
};

#endif  // TESTS_E2E_DORIXROADSUPPORT_H_
