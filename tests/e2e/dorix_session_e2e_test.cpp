// End to end through the real dorix binary: INIT starts a detached session server, statements
// reach it over the channel, TERM ends it. Every test runs with its own XDG_RUNTIME_DIR,
// XDG_STATE_HOME and HOME in a temporary folder, and kills any server it leaves behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "dorix/ChannelSocket.h"
#include "dorix/ServerRecords.h"
#include "dorix/SessionChannel.h"

extern char** environ;

namespace {

struct RunResult {
  int exit_code = -1;
  std::string out;
  std::string err;
};

class DorixSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "dorixe2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    ASSERT_EQ(mkdir((root_ + "/run").c_str(), 0700), 0);
  }

  void TearDown() override {
    // TERM what a test left running; a server that does not answer is killed by its pid.
    for (const std::string& id : started_) {
      if (Dorix({"TERM", "SESSIONID=" + id}).exit_code != 0) {
        KillServer(id);
      }
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string ChannelFolder() const { return root_ + "/run/dorix"; }
  std::string SocketPath(const std::string& id) const {
    return ChannelFolder() + "/DORIX_PIPE" + id;
  }

  // A dorix started in the test's environment, with its output streams.
  struct Running {
    pid_t pid = -1;
    int out = -1;
    int err = -1;
  };

  // Starts dorix with |args| in the test's environment, plus |extra_env| ("NAME=value").
  Running Start(const std::vector<std::string>& args,
                const std::vector<std::string>& extra_env = {}) {
    std::vector<std::string> env_text;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("XDG_STATE_HOME=", 0) != 0 &&
          entry.rfind("HOME=", 0) != 0 && entry.rfind("DORIXSESSIONID=", 0) != 0) {
        env_text.push_back(entry);
      }
    }
    env_text.push_back("XDG_RUNTIME_DIR=" + root_ + "/run");
    env_text.push_back("XDG_STATE_HOME=" + root_ + "/state");
    env_text.push_back("HOME=" + root_ + "/home");
    env_text.insert(env_text.end(), extra_env.begin(), extra_env.end());
    std::vector<std::string> argv_text = {program_};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<char*> argv;
    std::vector<char*> envp;
    for (std::string& a : argv_text) {
      argv.push_back(a.data());
    }
    for (std::string& e : env_text) {
      envp.push_back(e.data());
    }
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    int out[2];
    int err[2];
    Running running;
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return running;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      execve(program_.c_str(), argv.data(), envp.data());
      _exit(126);
    }
    close(out[1]);
    close(err[1]);
    running.pid = pid;
    running.out = out[0];
    running.err = err[0];
    return running;
  }

  // Reads what |running| prints until it ends; gives up on it after 30 seconds.
  RunResult Finish(Running running) {
    RunResult result;
    pollfd fds[2] = {{running.out, POLLIN, 0}, {running.err, POLLIN, 0}};
    std::string* sinks[2] = {&result.out, &result.err};
    int open_count = 2;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (open_count > 0 && std::chrono::steady_clock::now() < deadline) {
      if (poll(fds, 2, 200) <= 0) {
        continue;
      }
      for (int i = 0; i < 2; ++i) {
        if (fds[i].fd >= 0 && (fds[i].revents & (POLLIN | POLLHUP)) != 0) {
          char buf[4096];
          const ssize_t n = read(fds[i].fd, buf, sizeof buf);
          if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
          } else {
            close(fds[i].fd);
            fds[i].fd = -1;
            --open_count;
          }
        }
      }
    }
    if (open_count > 0) {
      kill(running.pid, SIGKILL);
      ADD_FAILURE() << "dorix did not finish in time (or left its output streams open)";
    }
    for (pollfd& p : fds) {
      if (p.fd >= 0) {
        close(p.fd);
      }
    }
    int status = 0;
    waitpid(running.pid, &status, 0);
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
  }

  // Runs dorix with |args| in the test's environment; gives up on it after 30 seconds.
  RunResult Dorix(const std::vector<std::string>& args,
                  const std::vector<std::string>& extra_env = {}) {
    return Finish(Start(args, extra_env));
  }

  RunResult Init(const std::string& id) {
    RunResult r = Dorix({"INIT", "SESSIONID=" + id});
    if (r.exit_code == 0) {
      started_.push_back(id);
    }
    return r;
  }

  void KillServer(const std::string& id) {
    int fd = -1;
    if (connect_channel(SocketPath(id), &fd) != ConnectResult::kConnected) {
      return;
    }
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.pid > 0) {
      kill(cred.pid, SIGKILL);
    }
    close(fd);
  }

  std::string root_;
  std::vector<std::string> started_;
  std::string program_ = DORIX_BINARY;  // the dorix that Start runs
};

// The program holds the client role only; the server is a program and a module beside it. A
// copy of the program without them still runs client statements, and refuses to serve or to
// start a session with a reason that names what is missing.
TEST_F(DorixSessionTest, AProgramWithoutItsServerRunsClientStatementsOnly) {
  // dorix without the server's program beside it, and the two without the server's module.
  const struct {
    const char* folder;
    bool with_server_program;
    const char* named;  // what the failure names
  } kCases[] = {
      {"alone", false, "dorix-server"},
      {"no-module", true, "libdorixsession.so"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.folder);
    const std::string bin = root_ + "/" + c.folder;
    ASSERT_EQ(mkdir(bin.c_str(), 0700), 0);
    program_ = bin + "/dorix";
    std::filesystem::copy_file(DORIX_BINARY, program_);
    if (c.with_server_program) {
      std::filesystem::copy_file(DORIX_SERVER_BINARY, bin + "/dorix-server");
    }
    const RunResult version = Dorix({"VERSION"});
    EXPECT_EQ(version.exit_code, 0) << version.err;
    EXPECT_EQ(version.out.rfind("dorix version ", 0), 0u) << version.out;
    const RunResult serve = Dorix({"STARTSESSION", "SESSIONID=alone"});
    EXPECT_EQ(serve.exit_code, 255);
    EXPECT_EQ(serve.err.rfind("The session server cannot start: ", 0), 0u) << serve.err;
    EXPECT_NE(serve.err.find(c.named), std::string::npos) << serve.err;
    const RunResult init = Dorix({"INIT", "SESSIONID=alone"});
    EXPECT_EQ(init.exit_code, 255);
    EXPECT_NE(init.err.find(c.named), std::string::npos) << init.err;
  }
}

// The usual forms of a command-line program: "--version" and "-v" print what VERSION prints,
// "help LOGON" what "LOGON ?" prints, each with status 0.
TEST_F(DorixSessionTest, TheVersionAndHelpFormsOfOtherProgramsWork) {
  const RunResult version = Dorix({"VERSION"});
  ASSERT_EQ(version.exit_code, 0) << version.err;
  ASSERT_EQ(version.out.rfind("dorix version ", 0), 0u) << version.out;
  const RunResult logon_help = Dorix({"LOGON", "?"});
  ASSERT_EQ(logon_help.exit_code, 0) << logon_help.err;
  const struct {
    std::vector<std::string> args;
    const std::string& expected;
  } kCases[] = {
      {{"--version"}, version.out},
      {{"-v"}, version.out},
      {{"help", "LOGON"}, logon_help.out},
      {{"HELP", "logon"}, logon_help.out},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.args[0]);
    const RunResult r = Dorix(c.args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, c.expected);
    EXPECT_EQ(r.err, "");
  }
}

// A plug-in loaded into the session server's program takes the crypto providers from the
// program's exported entry points: they reach the providers of the server module, which hash
// correctly.
TEST_F(DorixSessionTest, ExportedProviderEntryPointsReachTheModulesProviders) {
  program_ = DORIX_SERVER_BINARY;
  const std::string probe_out = root_ + "/probe.txt";
  const RunResult r = Dorix({"VERSION"}, {std::string("LD_PRELOAD=") + PROVIDER_PROBE,
                                          "DORIX_PROVIDER_PROBE_OUT=" + probe_out});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  std::ifstream file(probe_out);
  std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_EQ(text, "0 SHA1 a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST_F(DorixSessionTest, InitForwardTerm) {
  RunResult init = Init("e2e1");
  ASSERT_EQ(init.exit_code, 0) << init.err;
  EXPECT_EQ(init.out, "");

  struct stat st;
  ASSERT_EQ(lstat(ChannelFolder().c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(st.st_uid, geteuid());
  ASSERT_EQ(lstat(SocketPath("e2e1").c_str(), &st), 0);
  EXPECT_TRUE(S_ISSOCK(st.st_mode));

  // The statement travels to the server, which answers; no LOGON opened a vault session, so
  // the answer is a failure, printed on standard error, and the exit status is 255.
  RunResult forwarded = Dorix({"logoff", "SESSIONID=e2e1"});
  EXPECT_EQ(forwarded.exit_code, 255);
  EXPECT_NE(forwarded.err.find("NBSTM006E"), std::string::npos) << forwarded.err;
  EXPECT_EQ(forwarded.out, "");

  RunResult term = Dorix({"TERM", "SESSIONID=e2e1"});
  EXPECT_EQ(term.exit_code, 0) << term.err;
  started_.clear();
  EXPECT_NE(lstat(SocketPath("e2e1").c_str(), &st), 0) << "the socket outlived its server";

  // The session's logs, in a private folder of their own; complete once the server has ended.
  const std::string logs = root_ + "/state/dorix/e2e1";
  ASSERT_EQ(lstat(logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  std::ifstream activity(logs + "/Nimbra.Activity.log");
  std::stringstream lines;
  lines << activity.rdbuf();
  EXPECT_NE(lines.str().find("Executing statement LOGOFF"), std::string::npos) << lines.str();
  EXPECT_NE(lines.str().find("Session server ending"), std::string::npos) << lines.str();

  // The id is free again at once.
  RunResult again = Init("e2e1");
  EXPECT_EQ(again.exit_code, 0) << again.err;
}

// A name in the channel folder that leads to another session's socket (a link, or a second name
// of the socket) reaches no server: a statement or TERM for session x never runs in session y.
// The socket's own mode is the channel's whatever the umask the session was started under.
TEST_F(DorixSessionTest, ALinkToAnotherSessionsChannelReachesNoServer) {
  const mode_t umask_before = umask(0);
  const RunResult init = Init("e2e19");
  umask(umask_before);
  ASSERT_EQ(init.exit_code, 0) << init.err;
  struct stat st;
  ASSERT_EQ(lstat(SocketPath("e2e19").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const struct {
    const char* what;
    bool symbolic;
  } kCases[] = {{"a symbolic link", true}, {"a second name", false}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string other = SocketPath("e2e20");
    ASSERT_EQ(c.symbolic ? symlink("DORIX_PIPEe2e19", other.c_str())
                         : link(SocketPath("e2e19").c_str(), other.c_str()),
              0)
        << strerror(errno);
    for (const char* statement : {"TIME", "TERM"}) {
      SCOPED_TRACE(statement);
      const RunResult r = Dorix({statement, "SESSIONID=e2e20"});
      EXPECT_EQ(r.exit_code, 255) << r.out;
      EXPECT_NE(r.err.find("the channel " + other + " is not the session's own socket"),
                std::string::npos)
          << r.err;
      EXPECT_NE(r.err.find("the statement was not sent"), std::string::npos) << r.err;
    }
    ASSERT_EQ(unlink(other.c_str()), 0);
    // Session e2e19 still serves.
    const RunResult own = Dorix({"TIME", "SESSIONID=e2e19", "OUTPUT (TIME, RAW)"});
    EXPECT_EQ(own.exit_code, 0) << own.err;
  }
}

TEST_F(DorixSessionTest, SecondInitOfALiveIdIsRefused) {
  ASSERT_EQ(Init("e2e2").exit_code, 0);
  RunResult second = Dorix({"INIT", "SESSIONID=e2e2"});
  EXPECT_EQ(second.exit_code, 255);
  EXPECT_NE(second.err.find("already in use"), std::string::npos) << second.err;
  // The first server still serves.
  EXPECT_EQ(Dorix({"TERM", "SESSIONID=e2e2"}).exit_code, 0);
  started_.clear();
}

// Two INITs of one id at once start one server, one round after another, each right after the
// TERM of the round before (while that server may still be ending); and no session leaves its
// lock file in the channel folder once its server has ended, whatever ids a job starts.
TEST_F(DorixSessionTest, ServersOfAnIdExcludeEachOtherAndLeaveNoLockFileBehind) {
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    Running first = Start({"INIT", "SESSIONID=e2e11"});
    Running second = Start({"INIT", "SESSIONID=e2e11"});
    const RunResult results[] = {Finish(first), Finish(second)};
    int started = 0;
    for (const RunResult& r : results) {
      if (r.exit_code == 0) {
        ++started;
      } else {
        EXPECT_EQ(r.exit_code, 255);
        EXPECT_NE(r.err.find("already in use"), std::string::npos) << r.err;
      }
    }
    EXPECT_EQ(started, 1) << "two servers of one id, or none";
    EXPECT_EQ(Dorix({"TERM", "SESSIONID=e2e11"}).exit_code, 0);
  }
  for (const char* id : {"e2e12", "e2e13", "e2e14"}) {
    ASSERT_EQ(Init(id).exit_code, 0);
    EXPECT_EQ(Dorix({"TERM", std::string("SESSIONID=") + id}).exit_code, 0);
  }
  started_.clear();
  // A server removes its lock file as it ends, a moment after it answered TERM.
  std::vector<std::string> left;
  for (int i = 0; i < 500; ++i) {
    left.clear();
    for (const auto& entry : std::filesystem::directory_iterator(ChannelFolder())) {
      left.push_back(entry.path().filename().string());
    }
    if (left.empty()) {
      break;
    }
    usleep(20 * 1000);
  }
  EXPECT_TRUE(left.empty()) << "left in the channel folder: " << left.front();
}

// A server of the id that answered TERM and is still ending holds the id's lock (here the test
// holds it as such a server does, past the new server's 5 seconds of waiting for it): INIT
// waits for its new server to be up and says that it could not start, instead of reporting a
// session whose server then gives up and leaves every statement without a server. Once the
// ending server is gone, INIT starts the session.
TEST_F(DorixSessionTest, InitAfterAServerThatDoesNotFinishEndingFailsAndSaysWhy) {
  ASSERT_EQ(Init("e2e16").exit_code, 0);
  ASSERT_EQ(Dorix({"TERM", "SESSIONID=e2e16"}).exit_code, 0);
  started_.clear();
  const int ending =
      open_channel_lock(channel_lock_path(SocketPath("e2e16")), std::chrono::milliseconds(5000));
  ASSERT_GE(ending, 0) << strerror(errno);
  release_channel_claim(ending);
  const RunResult init = Init("e2e16");
  const RunResult statement = Dorix({"TIME", "SESSIONID=e2e16", "OUTPUT (TIME, RAW)"});
  EXPECT_EQ(init.exit_code, statement.exit_code)
      << "INIT: " << init.err << "TIME: " << statement.err;
  EXPECT_EQ(init.exit_code, 255);
  EXPECT_NE(init.err.find("already in use"), std::string::npos) << init.err;
  close(ending);
  ASSERT_EQ(Init("e2e16").exit_code, 0);
  EXPECT_EQ(Dorix({"TIME", "SESSIONID=e2e16", "OUTPUT (TIME, RAW)"}).exit_code, 0);
}

TEST_F(DorixSessionTest, ClientRefusesAChannelFolderThatIsNotPrivate) {
  ASSERT_EQ(Init("e2e3").exit_code, 0);
  ASSERT_EQ(chmod(ChannelFolder().c_str(), 0755), 0);
  RunResult loose = Dorix({"LOGOFF", "SESSIONID=e2e3"});
  EXPECT_EQ(loose.exit_code, 255);
  EXPECT_NE(loose.err.find("mode 0700"), std::string::npos) << loose.err;
  EXPECT_NE(loose.err.find("not sent"), std::string::npos) << loose.err;
  ASSERT_EQ(chmod(ChannelFolder().c_str(), 0700), 0);

  if (geteuid() == 0 && chown(ChannelFolder().c_str(), 4242, -1) == 0) {
    RunResult foreign = Dorix({"LOGOFF", "SESSIONID=e2e3"});
    EXPECT_EQ(foreign.exit_code, 255);
    EXPECT_NE(foreign.err.find("another user"), std::string::npos) << foreign.err;
    ASSERT_EQ(chown(ChannelFolder().c_str(), 0, -1), 0);
  }
}

// Keeps CAP_DAC_OVERRIDE across a change of user, so that a process of another user can reach
// the private folder and its peer credentials are really another user's.
bool BecomeOtherUserThatCanEnter(uid_t uid) {
  if (prctl(PR_SET_KEEPCAPS, 1, 0, 0, 0) != 0 || setresgid(uid, uid, uid) != 0 ||
      setresuid(uid, uid, uid) != 0) {
    return false;
  }
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  data[0].effective = data[0].permitted = 1u << CAP_DAC_OVERRIDE;
  return syscall(SYS_capset, &header, data) == 0;
}

TEST_F(DorixSessionTest, RequestOfAnotherUserIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as a second user (the socket-level tests fake one)";
  }
  ASSERT_EQ(Init("e2e4").exit_code, 0);
  int result_pipe[2];
  ASSERT_EQ(pipe(result_pipe), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(result_pipe[0]);
    std::string message = "cannot become another user";
    if (BecomeOtherUserThatCanEnter(4243)) {
      int fd = -1;
      // A stranger asks the server to end.
      auto request = std::make_unique<ServerRequest>(make_control_request(RequestKind::kTerminate));
      unsigned char length[8];
      unsigned char header_bytes[kReplyHeaderSize];
      ReplyHeader header;
      message = "no reply";
      // The server lets a stranger go right after its refusal, maybe before all of the request
      // went out: the refusal is read all the same.
      if (connect_channel(SocketPath("e2e4"), &fd) == ConnectResult::kConnected &&
          (write_all(fd, request.get(), sizeof *request) || true) && read_exact(fd, length, 8) &&
          read_exact(fd, header_bytes, sizeof header_bytes) &&
          decode_reply_header(header_bytes, &header)) {
        message = std::to_string(header.code) + ":" + header.message;
      }
    }
    // A pipe, not a socket: plain write.
    const ssize_t written = write(result_pipe[1], message.data(), message.size());
    _exit(written == static_cast<ssize_t>(message.size()) ? 0 : 1);
  }
  close(result_pipe[1]);
  std::string answer;
  char buf[512];
  ssize_t n;
  while ((n = read(result_pipe[0], buf, sizeof buf)) > 0) {
    answer.append(buf, static_cast<size_t>(n));
  }
  close(result_pipe[0]);
  waitpid(pid, nullptr, 0);
  if (answer == "cannot become another user") {
    GTEST_SKIP() << answer;
  }
  EXPECT_EQ(answer, "-1:This session ID is already in use by another user.\n");
  // The stranger's terminate request did nothing: the owner still reaches the server.
  EXPECT_EQ(Dorix({"TERM", "SESSIONID=e2e4"}).exit_code, 0);
  started_.clear();
}

// Connections of the owner's own user that stall (silent, or stopped halfway through their
// request, as a client stopped by a signal is) hold up no statement of the session: each would
// have cost the statements behind it the request's 10 seconds, and the statement's reply deadline
// here is shorter than those of two of them.
TEST_F(DorixSessionTest, StalledConnectionsOfTheOwnerDoNotHoldTheServer) {
  ASSERT_EQ(Init("e2e15").exit_code, 0);
  const auto request =
      std::make_unique<ServerRequest>(make_control_request(RequestKind::kDefaults));
  std::vector<int> stalled;
  for (size_t sent : {size_t{0}, size_t{0}, size_t{0}, sizeof(ServerRequest) / 2}) {
    int fd = -1;
    ASSERT_EQ(connect_channel(SocketPath("e2e15"), &fd), ConnectResult::kConnected);
    ASSERT_TRUE(write_all(fd, request.get(), sent));
    stalled.push_back(fd);
  }
  for (int round = 0; round < 2; ++round) {
    const RunResult time =
        Dorix({"TIME", "SESSIONID=e2e15", "OUTPUT (TIME, RAW)"}, {"DORIX_REPLY_TIMEOUT=15"});
    EXPECT_EQ(time.exit_code, 0) << time.err;
    EXPECT_FALSE(time.out.empty());
  }
  EXPECT_EQ(Dorix({"TERM", "SESSIONID=e2e15"}, {"DORIX_REPLY_TIMEOUT=15"}).exit_code, 0);
  started_.clear();
  for (int fd : stalled) {
    close(fd);
  }
}

// More silent connections of the owner than the server keeps pending at once (64) hold up no
// statement either: each newcomer makes room by cutting off the oldest silent one, so the
// statement is read at once instead of after the request time of the first 64 ran out.
TEST_F(DorixSessionTest, ManySilentConnectionsOfTheOwnerDoNotHoldTheServer) {
  ASSERT_EQ(Init("e2e17").exit_code, 0);
  std::vector<int> silent;
  for (int i = 0; i < 72; ++i) {
    int fd = -1;
    ASSERT_EQ(connect_channel(SocketPath("e2e17"), &fd), ConnectResult::kConnected) << i;
    silent.push_back(fd);
  }
  for (int round = 0; round < 3; ++round) {
    const auto start = std::chrono::steady_clock::now();
    const RunResult time = Dorix({"TIME", "SESSIONID=e2e17", "OUTPUT (TIME, RAW)"});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3)) << round;
    EXPECT_EQ(time.exit_code, 0) << time.err;
    EXPECT_FALSE(time.out.empty());
  }
  EXPECT_EQ(Dorix({"TERM", "SESSIONID=e2e17"}).exit_code, 0);
  started_.clear();
  for (int fd : silent) {
    close(fd);
  }
}

// A stranger that connects and says nothing is refused and let go at once, not after the
// request's 10 seconds: two of them do not hold up the owner's statement, and the error log
// names their user.
TEST_F(DorixSessionTest, SilentClientsOfAnotherUserDoNotHoldTheServer) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "needs root to act as a second user (the socket-level tests fake one)";
  }
  ASSERT_EQ(Init("e2e14").exit_code, 0);
  int connected[2];
  int release[2];
  ASSERT_EQ(pipe(connected), 0);
  ASSERT_EQ(pipe(release), 0);
  const pid_t pid = fork();
  if (pid == 0) {
    close(connected[0]);
    close(release[1]);
    char status = 'n';
    int fds[2] = {-1, -1};
    if (BecomeOtherUserThatCanEnter(4244)) {
      status = 'c';
      for (int& fd : fds) {
        if (connect_channel(SocketPath("e2e14"), &fd) != ConnectResult::kConnected) {
          status = 'f';
        }
      }
    }
    (void)!write(connected[1], &status, 1);
    char ignored;
    (void)!read(release[0], &ignored, 1);  // silent until the test is done
    _exit(0);
  }
  close(connected[1]);
  close(release[0]);
  char status = 0;
  ASSERT_EQ(read(connected[0], &status, 1), 1);
  close(connected[0]);
  if (status == 'n') {
    close(release[1]);
    waitpid(pid, nullptr, 0);
    GTEST_SKIP() << "cannot become another user";
  }
  EXPECT_EQ(status, 'c') << "the stranger could not connect";
  const auto start = std::chrono::steady_clock::now();
  const RunResult owner = Dorix({"LOGOFF", "SESSIONID=e2e14"});
  const auto took = std::chrono::steady_clock::now() - start;
  close(release[1]);
  waitpid(pid, nullptr, 0);
  EXPECT_NE(owner.err.find("NBSTM006E"), std::string::npos) << owner.err;
  EXPECT_LT(took, std::chrono::seconds(2));

  ASSERT_EQ(Dorix({"TERM", "SESSIONID=e2e14"}).exit_code, 0);
  started_.clear();
  std::ifstream error(root_ + "/state/dorix/e2e14/Nimbra.Error.log");
  std::stringstream lines;
  lines << error.rdbuf();
  EXPECT_NE(lines.str().find("Connection refused: a client of another user (uid 4244)"),
            std::string::npos)
      << lines.str();
}

// A statement, TERM included, for a session whose server is not running fails at once: never
// started, ended by TERM, or killed (its socket file left behind). Only a server that holds the
// id's lock while it starts is waited for.
TEST_F(DorixSessionTest, AStatementForASessionWithoutItsServerFailsAtOnce) {
  const struct {
    const char* what;
    const char* id;
    bool start;
    bool kill;
  } kCases[] = {
      {"never started", "e2e11", false, false},
      {"ended by TERM", "e2e12", true, false},
      {"killed", "e2e13", true, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string id = c.id;
    if (c.start) {
      ASSERT_EQ(Init(id).exit_code, 0);
      started_.clear();
      if (c.kill) {
        KillServer(id);
        // The kernel lets go of the lock when the process is gone.
        for (int i = 0; i < 250 && channel_lock_held(channel_lock_path(SocketPath(id))); ++i) {
          usleep(20 * 1000);
        }
        struct stat st;
        EXPECT_EQ(lstat(SocketPath(id).c_str(), &st), 0) << "a killed server leaves its socket";
      } else {
        ASSERT_EQ(Dorix({"TERM", "SESSIONID=" + id}).exit_code, 0);
      }
    }
    for (const char* command : {"LOGOFF", "TERM"}) {
      SCOPED_TRACE(command);
      const auto start = std::chrono::steady_clock::now();
      const RunResult r = Dorix({command, "SESSIONID=" + id});
      EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
      EXPECT_EQ(r.exit_code, 255);
      EXPECT_EQ(r.err,
                "No session server answers for session ID \"" + id + "\" (start one with INIT).\n");
    }
  }
}

// The server's command line reaches it whole: a trust list file name with a blank comes back
// unchanged in the session's defaults.
TEST_F(DorixSessionTest, InitPassesTheControlFileToTheServer) {
  const std::string ctl = root_ + "/trust list.pem";
  RunResult init = Dorix({"INIT", "SESSIONID=e2e5", "CTLFILENAME=" + ctl});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  started_.push_back("e2e5");
  // This process asks through the same folder as the dorix it runs.
  const char* old = getenv("XDG_RUNTIME_DIR");
  const std::string saved = old != nullptr ? old : "";
  setenv("XDG_RUNTIME_DIR", (root_ + "/run").c_str(), 1);
  ServerReply reply;
  std::string error;
  const int rc = send_request("e2e5", make_control_request(RequestKind::kDefaults), &reply, &error);
  if (old != nullptr) {
    setenv("XDG_RUNTIME_DIR", saved.c_str(), 1);
  } else {
    unsetenv("XDG_RUNTIME_DIR");
  }
  ASSERT_EQ(rc, 0) << error;
  EXPECT_EQ(reply.type, 3);
  EXPECT_EQ(reply.text(), "SESSIONID=e2e5\nCTLFILENAME=" + ctl);
}

// A server that cannot start ends at once; INIT notices, passes on why, and fails.
TEST_F(DorixSessionTest, InitReportsAServerThatEndsWhileStarting) {
  std::ofstream(root_ + "/state") << "a file where the log folders should go";
  RunResult init = Init("e2e6");
  EXPECT_EQ(init.exit_code, 255);
  EXPECT_NE(init.err.find("log folder"), std::string::npos) << init.err;
  EXPECT_NE(init.err.find("ended while starting"), std::string::npos) << init.err;
}

// A folder on the way to the session's logs that another user made or may change (so that it
// could rename the log folder and read the logs) stops the server from starting, with the
// folder and the reason; nothing is written into it.
TEST_F(DorixSessionTest, ALogFolderAnotherUserMayChangeIsRefused) {
  if (geteuid() != 0) {
    GTEST_SKIP() << "making a folder of another user needs root";
  }
  constexpr uid_t kOther = 65534;
  const std::string state = root_ + "/state";
  const struct {
    const char* what;
    std::string folder;  // made for the case, with the owner and mode below
    uid_t owner;
    mode_t mode;
    std::string message;
  } kCases[] = {
      {"the logs' folder of another user", state + "/dorix", kOther, 0777,
       "the log folder " + state + "/dorix belongs to user 65534"},
      {"the logs' folder open to all", state + "/dorix", 0, 0777,
       "the log folder " + state + "/dorix has mode 0777"},
      {"the session's folder of another user", state + "/dorix/e2e9", kOther, 0700,
       "the log folder " + state + "/dorix/e2e9 belongs to user 65534"},
      {"the state folder of another user", state, kOther, 0700,
       "the folder " + state + ", which holds the log folder, belongs to user 65534"},
      {"the state folder writable by all", state, 0, 0777,
       "the folder " + state + ", which holds the log folder, has mode 0777"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    std::filesystem::remove_all(state, ignored);
    ASSERT_TRUE(std::filesystem::create_directories(c.folder));
    for (std::filesystem::path made = c.folder; made != root_; made = made.parent_path()) {
      ASSERT_EQ(chmod(made.c_str(), 0700), 0);
    }
    ASSERT_EQ(chown(c.folder.c_str(), c.owner, c.owner), 0);
    ASSERT_EQ(chmod(c.folder.c_str(), c.mode), 0);
    RunResult init = Init("e2e9");
    EXPECT_EQ(init.exit_code, 255);
    EXPECT_NE(init.err.find(c.message), std::string::npos) << init.err;
    struct stat st;
    EXPECT_NE(lstat(SocketPath("e2e9").c_str(), &st), 0) << "a channel was opened";
    EXPECT_NE(lstat((state + "/dorix/e2e9/Nimbra.Error.log").c_str(), &st), 0)
        << "a log was written";
  }
}

// In dorix FIPS mode follows the environment; there is no FIPS provider here, so the server
// does not start, and says why with its code.
TEST_F(DorixSessionTest, FipsAskedByTheEnvironmentStopsTheServerFromStarting) {
  RunResult init = Dorix({"INIT", "SESSIONID=e2e7"}, {"NBAdvancedFIPSCryptography=1"});
  EXPECT_EQ(init.exit_code, 255);
  EXPECT_NE(init.err.find("GXRPT011E Error during VaultProtocol initialization."),
            std::string::npos)
      << init.err;
  EXPECT_NE(init.err.find("ended while starting"), std::string::npos) << init.err;
  // It names the variable that asked for FIPS mode and what the machine lacks for it.
  EXPECT_NE(init.err.find("FIPS mode is asked for by the environment variable "
                          "NBAdvancedFIPSCryptography, but this machine's OpenSSL has no FIPS "
                          "provider to load (the module fips.so in "),
            std::string::npos)
      << init.err;
  EXPECT_NE(init.err.find("unset NBAdvancedFIPSCryptography, or install and configure OpenSSL's "
                          "FIPS provider"),
            std::string::npos)
      << init.err;
  struct stat st;
  EXPECT_NE(lstat(SocketPath("e2e7").c_str(), &st), 0) << "a channel was opened";
}

// While dorix waits for its server, other users can read its command line: the password is gone
// from it by then. A server that never answers makes the client give up at its reply deadline.
TEST_F(DorixSessionTest, PasswordLeavesTheCommandLineAndASilentServerIsGivenUp) {
  ASSERT_EQ(mkdir(ChannelFolder().c_str(), 0700), 0);
  const int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  strncpy(addr.sun_path, SocketPath("e2e8").c_str(), sizeof addr.sun_path - 1);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(listener, 1), 0);

  Running running = Start({"LOGON", "SESSIONID=e2e8", "VAULT=v", "USER=u", "PASSWORD=Pw-0f-e2e8",
                           "NEWPASSWORD=", "N3w-e2e8"},
                          {"DORIX_REPLY_TIMEOUT=2"});
  // A connection means the statement was parsed (and validated) before.
  pollfd pfd{listener, POLLIN, 0};
  ASSERT_EQ(poll(&pfd, 1, 10000), 1) << "dorix never connected";
  const int conn = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(conn, 0);
  std::ifstream cmdline("/proc/" + std::to_string(running.pid) + "/cmdline");
  std::stringstream text;
  text << cmdline.rdbuf();
  EXPECT_NE(text.str().find("SESSIONID=e2e8"), std::string::npos) << "cmdline not read";
  EXPECT_EQ(text.str().find("Pw-0f-e2e8"), std::string::npos);
  EXPECT_EQ(text.str().find("N3w-e2e8"), std::string::npos);

  const auto start = std::chrono::steady_clock::now();
  RunResult given_up = Finish(running);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
  close(conn);
  close(listener);
  EXPECT_EQ(given_up.exit_code, 255);
  EXPECT_EQ(given_up.err.rfind("NBSCH001E Client channel operation failed. ", 0), 0u)
      << given_up.err;
  EXPECT_NE(given_up.err.find("within 2 seconds"), std::string::npos) << given_up.err;
}

TEST_F(DorixSessionTest, APasswordTypedWithoutItsEqualsSignIsNotPrintedBack) {
  RunResult bad = Dorix({"LOGON", "VAULT=v", "USER=u", "PASSWORD", "Pw-0f-e2e9"});
  EXPECT_EQ(bad.exit_code, 255);
  EXPECT_NE(bad.err.find("Syntax error in argument 5"), std::string::npos) << bad.err;
  EXPECT_EQ(bad.err.find("Pw-0f-e2e9"), std::string::npos) << bad.err;

  RunResult help = Dorix({"PASSWORD=Pw-0f-e2e9", "?"});
  EXPECT_EQ(help.exit_code, 255);
  EXPECT_EQ(help.err.find("Pw-0f-e2e9"), std::string::npos) << help.err;
}

// INIT starts the session layer's agent in the server (its thread pool runs beside the main
// thread) and TERM ends it: the server's process ends with nothing of it left, no socket and no
// temporary file.
TEST_F(DorixSessionTest, TheServerStartsTheAgentAndTermEndsItLeavingNothingBehind) {
  const std::string tmp = root_ + "/tmp";
  ASSERT_EQ(mkdir(tmp.c_str(), 0700), 0);
  RunResult init = Dorix({"INIT", "SESSIONID=e2e9"}, {"TMPDIR=" + tmp});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  started_.push_back("e2e9");
  int fd = -1;
  ASSERT_EQ(connect_channel(SocketPath("e2e9"), &fd), ConnectResult::kConnected);
  ucred cred{};
  socklen_t len = sizeof cred;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len), 0);
  close(fd);
  const pid_t server = cred.pid;
  ASSERT_GT(server, 0);
  const std::string tasks = "/proc/" + std::to_string(server) + "/task";
  // The pool's workers start on their own threads: on a loaded machine the last of them may
  // still be on its way when INIT returns, so the count is read until it settles.
  size_t threads = 0;
  for (int i = 0; i < 200; ++i) {
    threads = 0;
    for (const auto& entry : std::filesystem::directory_iterator(tasks)) {
      (void)entry;
      ++threads;
    }
    if (threads >= 6u) {
      break;
    }
    usleep(20 * 1000);
  }
  EXPECT_EQ(threads, 6u) << "the main thread and the agent's five pool workers";

  RunResult term = Dorix({"TERM", "SESSIONID=e2e9"});
  ASSERT_EQ(term.exit_code, 0) << term.err;
  started_.clear();
  bool gone = false;
  for (int i = 0; i < 200 && !gone; ++i) {
    gone = kill(server, 0) != 0;
    if (!gone) {
      usleep(20 * 1000);
    }
  }
  EXPECT_TRUE(gone) << "the server outlived TERM";
  struct stat st;
  EXPECT_NE(lstat(SocketPath("e2e9").c_str(), &st), 0) << "the socket outlived its server";
  EXPECT_TRUE(std::filesystem::is_empty(tmp)) << "a temporary file was left behind";

  std::ifstream activity(root_ + "/state/dorix/e2e9/Nimbra.Activity.log");
  std::stringstream lines;
  lines << activity.rdbuf();
  const std::string log = lines.str();
  size_t at = 0;
  for (const char* text :
       {"Logs initialized", "Initialized cryptographic library (0)", "NIMBRA Server has started.",
        "Session server starting", "Session server ending", "NIMBRA Server is shutting down...",
        "NIMBRA Server terminated."}) {
    const size_t found = log.find(text, at);
    ASSERT_NE(found, std::string::npos) << "\"" << text << "\" missing or out of order:\n" << log;
    at = found;
  }
  std::ifstream error(root_ + "/state/dorix/e2e9/Nimbra.Error.log");
  std::stringstream error_lines;
  error_lines << error.rdbuf();
  EXPECT_EQ(error_lines.str().find("E "), std::string::npos) << error_lines.str();
}

// A server ended by SIGTERM ends as on TERM: its socket and its lock file go, its activity log
// says why it ended and that the session layer ended, and the id is free again at once.
TEST_F(DorixSessionTest, ASignalledServerEndsAsOnTermLeavingNothingBehind) {
  ASSERT_EQ(Init("e2e18").exit_code, 0);
  int fd = -1;
  ASSERT_EQ(connect_channel(SocketPath("e2e18"), &fd), ConnectResult::kConnected);
  ucred cred{};
  socklen_t len = sizeof cred;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len), 0);
  close(fd);
  ASSERT_GT(cred.pid, 0);
  ASSERT_EQ(kill(cred.pid, SIGTERM), 0);
  bool gone = false;
  for (int i = 0; i < 500 && !gone; ++i) {
    gone = kill(cred.pid, 0) != 0;
    if (!gone) {
      usleep(20 * 1000);
    }
  }
  ASSERT_TRUE(gone) << "the server outlived SIGTERM";
  started_.clear();
  struct stat st;
  EXPECT_NE(lstat(SocketPath("e2e18").c_str(), &st), 0) << "the socket outlived its server";
  EXPECT_NE(lstat(channel_lock_path(SocketPath("e2e18")).c_str(), &st), 0)
      << "the lock file outlived its server";
  std::ifstream activity(root_ + "/state/dorix/e2e18/Nimbra.Activity.log");
  std::stringstream lines;
  lines << activity.rdbuf();
  const std::string log = lines.str();
  const size_t ending = log.find("Session server ending on SIGTERM");
  EXPECT_NE(ending, std::string::npos) << log;
  EXPECT_NE(log.find("NIMBRA Server terminated.", ending), std::string::npos) << log;
  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(Init("e2e18").exit_code, 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

// A statement that never ends (the test builds' trigger DORIX_TEST_HOLD: TIME first reads a FIFO
// that nobody writes) does not keep the server from ending: TERM is answered and SIGTERM obeyed
// all the same, the server ends, its socket and lock go, and a new server of the id starts.
// The held statement's client is told that its server went away. A statement that ends soon
// after SIGTERM (its FIFO written) is answered first.
TEST_F(DorixSessionTest, AStatementThatNeverEndsDoesNotHoldTheServerPastTermOrSigterm) {
  const std::string fifo = root_ + "/never.pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  enum class End { kTerm, kSignal, kSignalThenTheStatementEnds };
  const struct {
    const char* name;
    End end;
    const char* id;
    int statement_exit;
  } kCases[] = {
      {"TERM", End::kTerm, "e2e30", 255},
      {"SIGTERM", End::kSignal, "e2e31", 255},
      {"SIGTERM, then the statement ends", End::kSignalThenTheStatementEnds, "e2e32", 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string id = c.id;
    RunResult init = Dorix({"INIT", "SESSIONID=" + id}, {"DORIX_TEST_HOLD=TIME:" + fifo});
    ASSERT_EQ(init.exit_code, 0) << init.err;
    started_.push_back(id);
    int fd = -1;
    ASSERT_EQ(connect_channel(SocketPath(id), &fd), ConnectResult::kConnected);
    ucred cred{};
    socklen_t len = sizeof cred;
    ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len), 0);
    close(fd);
    ASSERT_GT(cred.pid, 0);

    Running held = Start({"TIME", "SESSIONID=" + id});
    // Once the statement has the FIFO open this end opens too; kept open (and silent), the
    // statement's read waits for ever.
    int writer = -1;
    for (int i = 0; i < 1500 && writer < 0; ++i) {
      writer = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
      if (writer < 0) {
        usleep(20 * 1000);
      }
    }
    ASSERT_GE(writer, 0) << "the statement never opened the FIFO";

    if (c.end == End::kTerm) {
      // The reply time-out catches only a server that never answers.
      const RunResult term = Dorix({"TERM", "SESSIONID=" + id}, {"DORIX_REPLY_TIMEOUT=60"});
      EXPECT_EQ(term.exit_code, 0) << term.err;
    } else {
      if (c.end == End::kSignalThenTheStatementEnds) {
        // Past the start of the watch of a statement that runs on (a tenth of a second), so that
        // the signal is read while it runs and given back once it ends.
        usleep(300 * 1000);
      }
      ASSERT_EQ(kill(cred.pid, SIGTERM), 0);
      if (c.end == End::kSignalThenTheStatementEnds) {
        EXPECT_EQ(write(writer, "x", 1), 1);
      }
    }
    bool gone = false;
    for (int i = 0; i < 1500 && !gone; ++i) {
      gone = kill(cred.pid, 0) != 0;
      if (!gone) {
        usleep(20 * 1000);
      }
    }
    EXPECT_TRUE(gone) << "the server outlived its end";
    if (!gone) {
      kill(cred.pid, SIGKILL);
    }
    started_.clear();
    struct stat st;
    EXPECT_NE(lstat(SocketPath(id).c_str(), &st), 0) << "the socket outlived its server";
    EXPECT_NE(lstat(channel_lock_path(SocketPath(id)).c_str(), &st), 0)
        << "the lock file outlived its server";
    const RunResult statement = Finish(held);
    EXPECT_EQ(statement.exit_code, c.statement_exit) << statement.err;
    close(writer);

    ASSERT_EQ(Init(id).exit_code, 0);
    EXPECT_EQ(Dorix({"TERM", "SESSIONID=" + id}).exit_code, 0);
    started_.clear();
  }
}

// A real fault on the server's main thread (the test builds' trigger DORIX_TEST_FAULT, here at
// the statement TIME) writes the crash line and the stack to the error log, and the server then
// dies by the signal; the test takes the orphaned server as its own child to see how it ended.
TEST_F(DorixSessionTest, AFaultOfTheServerWritesItsCrashLineAndEndsByTheSignal) {
  ASSERT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
  RunResult init = Dorix({"INIT", "SESSIONID=e2e10"}, {"DORIX_TEST_FAULT=TIME"});
  ASSERT_EQ(init.exit_code, 0) << init.err;
  started_.push_back("e2e10");
  int fd = -1;
  ASSERT_EQ(connect_channel(SocketPath("e2e10"), &fd), ConnectResult::kConnected);
  ucred cred{};
  socklen_t len = sizeof cred;
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len), 0);
  close(fd);
  ASSERT_GT(cred.pid, 0);

  const RunResult crashed = Dorix({"TIME", "SESSIONID=e2e10"});
  EXPECT_EQ(crashed.exit_code, 255);
  int status = 0;
  ASSERT_EQ(waitpid(cred.pid, &status, 0), cred.pid) << "the server is the test's child now";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV) << "status " << status;
  started_.clear();

  std::ifstream error(root_ + "/state/dorix/e2e10/Nimbra.Error.log");
  std::stringstream lines;
  lines << error.rdbuf();
  const std::string log = lines.str();
  EXPECT_NE(log.find("STACKINFO: Exception code 0000000B at address "), std::string::npos) << log;
  EXPECT_NE(log.find(" occurred in dorix session server component\n"), std::string::npos) << log;
  const size_t stack = log.find("STACKINFO: the stack of the thread that faulted:\n");
  ASSERT_NE(stack, std::string::npos) << log;
  EXPECT_NE(log.find("SessionServer", stack), std::string::npos) << "the faulting frames:\n" << log;
}

// A script that is a FIFO would hold the client in its open until somebody writes to it: it is
// refused at once, as anything else that is not a regular file.
TEST_F(DorixSessionTest, AScriptThatIsNoRegularFileIsRefusedAtOnce) {
  const std::string fifo = root_ + "/script.pipe";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& script : {fifo, std::string("/dev/null")}) {
    SCOPED_TRACE(script);
    const auto start = std::chrono::steady_clock::now();
    const RunResult r = Dorix({"EXECUTEFILE", "FILENAME=" + script});
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.err, "EXECUTEFILE: the script file " + script + " is not a regular file.\n");
  }
}

TEST_F(DorixSessionTest, SessionIdsThatAreNoSafeFileNamesAreRefused) {
  RunResult bad_id = Dorix({"TERM", "SESSIONID=../x"});
  EXPECT_EQ(bad_id.exit_code, 255);
  EXPECT_NE(bad_id.err.find("not valid"), std::string::npos) << bad_id.err;
}

}  // namespace
