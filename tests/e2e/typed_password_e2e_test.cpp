// Passwords typed at a terminal, end to end through the real quillset, dorix and vaultemu: a
// password with a blank and one with a letter beyond ASCII, typed at quillset's prompt and at
// dorix's LOGON prompt, log on; a line that cannot be the password typed (a NUL, a control key)
// is refused with its reason and asked again, never sent or stored in part.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"

namespace {

constexpr char kBlankPassword[] = "Sp ace-Pw 1";
constexpr char kLetterPassword[] = "Road-P\xc3\xa4ss-77";  // "Road-Päss-77"

std::string Seed() {
  return std::string("user blank password=\"") + kBlankPassword + "\"\n" +
         "user letter password=" + kLetterPassword + "\n";
}

// One prompt and the keys typed once it is shown (Enter is not added).
struct Step {
  std::string prompt;
  std::string keys;
  bool secret = false;  // typed only once the terminal's echo is off
  // The terminal's output is held (Ctrl-S) before this step's prompt can be shown, and the keys
  // are typed once echo is off, whether or not the prompt has come: an answer typed the moment
  // the prompt appears. A program that shows its prompt before echo is off waits on the held
  // output with echo on.
  bool held = false;
  // Once the prompt is shown with echo off, the program is stopped with this signal (as a job of
  // a shell: a process group of its own in front on the terminal); while it is stopped the
  // terminal is set back to its mode at the start (as a shell or "stty sane" does), then it is
  // continued, and the keys are typed once echo is off again and the prompt is shown again.
  int stop_with = 0;
  std::string before_stop = "";  // typed before the stop, the keys after the continue
};

struct Typed {
  int exit_code = -1;
  int signal = 0;     // the signal that ended the program, if one did
  std::string shown;  // everything the terminal showed
  termios before{};   // the terminal's mode when the program began
  termios after{};    // and when it had ended
  // For a step with stop_with: the terminal's mode while the program was stopped, and whether
  // echo was off again and the prompt shown again after the continue, before the keys went.
  termios stopped{};
  bool stop_seen = false;
  bool asked_again = false;
  std::string shown_after_stop;  // what the terminal showed from the stop until the keys went
};

// The state letter of process |pid| ('T' when stopped), or 0.
char ProcessState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() ? text[close + 2] : 0;
}

// Runs |argv| with |env| in |cwd| on a pseudo-terminal (standard input, output and error) and
// types each step's keys once its prompt has been shown; then, when |end_with| is a signal,
// sends it once echo is off again (at the next secret's prompt).
Typed RunTyped(const std::vector<std::string>& argv, const std::vector<std::string>& env,
               const std::string& cwd, const std::vector<Step>& steps, int end_with = 0) {
  Typed result;
  int master = -1;
  termios start{};
  {
    // The mode a login shell's terminal starts in.
    int probe_master = -1, probe_slave = -1;
    if (openpty(&probe_master, &probe_slave, nullptr, nullptr, nullptr) == 0) {
      tcgetattr(probe_slave, &start);
      close(probe_slave);
      close(probe_master);
    }
  }
  result.before = start;
  bool as_job = false;
  for (const Step& step : steps) {
    as_job = as_job || step.stop_with != 0;
  }
  const pid_t pid = forkpty(&master, nullptr, &start, nullptr);
  if (pid == 0 && as_job) {
    // The session's leader stands for the shell; the program runs as its job in front, a
    // process group that a stop signal stops (a group with no parent in its session does not).
    const pid_t job = fork();
    if (job > 0) {
      int status = 0;
      while (waitpid(job, &status, 0) < 0 && errno == EINTR) {
      }
      _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
    }
    if (job < 0) {
      _exit(124);
    }
    setpgid(0, 0);
    signal(SIGTTOU, SIG_IGN);
    tcsetpgrp(STDIN_FILENO, getpgrp());
    signal(SIGTTOU, SIG_DFL);
  }
  if (pid == 0) {
    std::vector<std::string> argv_text = argv, env_text = env;
    std::vector<char*> args, envp;
    for (std::string& a : argv_text) args.push_back(a.data());
    for (std::string& e : env_text) envp.push_back(e.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    if (chdir(cwd.c_str()) != 0) {
      _exit(125);
    }
    execve(args[0], args.data(), envp.data());
    _exit(126);
  }
  if (pid < 0) {
    ADD_FAILURE() << "no pseudo-terminal";
    return result;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  auto read_some = [&] {
    pollfd p{master, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = read(master, buf, sizeof buf);
      if (n > 0) result.shown.append(buf, static_cast<size_t>(n));
      return n > 0;
    }
    return true;
  };
  auto echo_is_on = [&] {
    termios mode{};
    return tcgetattr(master, &mode) != 0 || (mode.c_lflag & ECHO) != 0;
  };
  auto wait_for_echo_off = [&] {
    while (echo_is_on() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return !echo_is_on();
  };
  // Ctrl-S goes in the same write as the keys before it, so that the terminal takes it while
  // the program still reads a line.
  auto keys_of = [&](size_t i) {
    return steps[i].keys + (i + 1 < steps.size() && steps[i + 1].held ? "\x13" : "");
  };
  if (!steps.empty() && steps[0].held) {
    EXPECT_EQ(write(master, "\x13", 1), 1);
  }
  size_t seen = 0;
  for (size_t i = 0; i < steps.size(); ++i) {
    const Step& step = steps[i];
    const std::string keys = keys_of(i);
    if (step.held) {
      // A hang-catcher only: a program that turns echo off first does so at once.
      const auto held_until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (echo_is_on() && std::chrono::steady_clock::now() < held_until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (echo_is_on()) {
        ADD_FAILURE() << "echo is still on while the prompt \"" << step.prompt
                      << "\" waits to be shown";
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        close(master);
        return result;
      }
      EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
      continue;
    }
    size_t at = std::string::npos;
    while ((at = result.shown.find(step.prompt, seen)) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline && read_some()) {
    }
    if (at == std::string::npos) {
      ADD_FAILURE() << "no prompt \"" << step.prompt << "\" in:\n" << result.shown;
      break;
    }
    seen = at + step.prompt.size();
    for (;;) {
      termios mode{};
      const bool echo = tcgetattr(master, &mode) != 0 || (mode.c_lflag & ECHO) != 0;
      if (!step.secret || !echo || std::chrono::steady_clock::now() >= deadline) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (step.stop_with != 0) {
      const pid_t job = tcgetpgrp(master);
      EXPECT_GT(job, 0);
      const std::string& early = step.before_stop;
      EXPECT_EQ(write(master, early.data(), early.size()), static_cast<ssize_t>(early.size()));
      // Once its "*"s are shown.
      while (result.shown.find(std::string(early.size(), '*'), seen) == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        read_some();
      }
      seen = result.shown.size();
      kill(-job, step.stop_with);
      while (ProcessState(job) != 'T' && std::chrono::steady_clock::now() < deadline) {
        read_some();
      }
      result.stop_seen = ProcessState(job) == 'T';
      tcgetattr(master, &result.stopped);
      tcsetattr(master, TCSANOW, &start);
      kill(-job, SIGCONT);
      // A bound for a program that never takes echo off again; one that does, does so at once.
      // The question and its "*"s may come in more than one write: wait for both.
      const std::string again = step.prompt + std::string(early.size(), '*');
      const auto again_until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while ((echo_is_on() || result.shown.find(again, seen) == std::string::npos) &&
             std::chrono::steady_clock::now() < again_until) {
        read_some();
      }
      result.asked_again =
          !echo_is_on() && result.shown.find(step.prompt, seen) != std::string::npos;
      result.shown_after_stop = result.shown.substr(seen);
    }
    EXPECT_EQ(write(master, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
  }
  if (end_with != 0) {
    // Once the program has read what was typed and asks for the next secret.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(wait_for_echo_off()) << result.shown;
    kill(pid, end_with);
  }
  // The terminal ends (EIO) once the program is gone.
  bool ended = false;
  while (!(ended = !read_some()) && std::chrono::steady_clock::now() < deadline) {
  }
  if (!ended) {
    kill(pid, SIGKILL);
    ADD_FAILURE() << "the program did not finish in time:\n" << result.shown;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  tcgetattr(master, &result.after);
  close(master);
  result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return result;
}

// The environment dorix runs in: this one, with |road|'s session folders and session.
std::vector<std::string> DorixEnvironmentOf(const DorixRoad& road) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    if (entry.rfind("XDG_RUNTIME_DIR=", 0) != 0 && entry.rfind("XDG_STATE_HOME=", 0) != 0 &&
        entry.rfind("DORIXSESSIONID=", 0) != 0) {
      env.push_back(entry);
    }
  }
  env.push_back("XDG_RUNTIME_DIR=" + road.dir() + "/run");
  env.push_back("XDG_STATE_HOME=" + road.dir() + "/state");
  env.push_back("DORIXSESSIONID=" + road.session_id());
  return env;
}

class TypedPasswordTest : public ::testing::Test {
 protected:
  TypedPasswordTest() : road_(Seed()), work_(road_.dir() + "/work") {
    std::filesystem::create_directories(work_);
  }
  void SetUp() override {
    ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
    road_.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())},
             work_);
  }

  std::vector<std::string> DorixEnvironment() const { return DorixEnvironmentOf(road_); }

  DorixRoad road_;
  std::string work_;
};

// The Password mode's dialog for |user|: |password_steps| answer the password's prompt (a
// refused answer and its second try among them); the file binds dorix's application type.
std::vector<Step> QuillsetDialog(const std::string& user, std::vector<Step> password_steps) {
  std::vector<Step> steps = {{"Vault Username [mandatory] ==> ", user + "\r"}};
  steps.insert(steps.end(), password_steps.begin(), password_steps.end());
  steps.push_back({"change (yes/no) [No] ==> ", "\r"});
  steps.push_back({"(LDAP/Radius/None) [None] ==> ", "\r"});
  steps.push_back({"Run the utility in unsecure mode (yes/no) [No] ==> ", "yes\r"});
  steps.push_back({"Restrict to Application Type [optional] ==> ", "DORIX\r"});
  for (const char* rest : {"Executable Path", "OS User name", "machine IP", "machine hostname",
                           "Machine GUID", "Disk Signatures", "Entropy File", "HSM protection",
                           "machine protection", "user protection", "Display Restrictions",
                           "Token dll"}) {
    steps.push_back({std::string(rest), "\r"});
  }
  steps.push_back({"Pin code required by the Token device ==> ", "\r", true});
  steps.push_back({"Initialize the Token (yes/no) [No] ==> ", "\r"});
  return steps;
}

TEST_F(TypedPasswordTest, PasswordsTypedAtQuillsetsPromptLogOn) {
  const std::string kPrompt = "Vault Password (will be encrypted in secret file) ==> ";
  const struct {
    const char* user;
    std::string password;
    size_t characters;
    std::vector<Step> password_steps;
    std::vector<std::string> refusals;  // each shown before the password is asked again
  } kCases[] = {
      {"blank", kBlankPassword, 11, {{kPrompt, std::string(kBlankPassword) + "\r", true}}, {}},
      {"letter",
       kLetterPassword,
       12,
       // A NUL typed, then a control key: each line refused whole, asked again.
       {{kPrompt, std::string("Road-P\xc3\xa4ss\0-77\r", 15), true},
        {kPrompt, "Road-P\xc3\xa4ss\t-77\r", true},
        {kPrompt, std::string(kLetterPassword) + "\r", true}},
       {"QSTEX010I \"Password\" parameter value holds a zero byte. Please enter a value without "
        "one.\r\n",
        "QSTEX011I \"Password\" parameter value holds a control key, which is no character of a "
        "value. Please enter another value.\r\n"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.user);
    const std::string file = road_.dir() + "/" + c.user + ".cred";
    const Typed typed =
        RunTyped({QUILLSET_BINARY, file, "Password"},
                 {"HOME=" + road_.dir(), "PATH=/usr/bin:/bin"}, road_.dir(),
                 QuillsetDialog(c.user, c.password_steps));
    ASSERT_EQ(typed.exit_code, 0) << typed.shown;
    EXPECT_NE(typed.shown.find("Command ended successfully"), std::string::npos) << typed.shown;
    // One "*" per character typed, whatever its bytes.
    EXPECT_NE(typed.shown.find(kPrompt + std::string(c.characters, '*') + "\r\n"),
              std::string::npos)
        << typed.shown;
    EXPECT_EQ(typed.shown.find(c.password), std::string::npos) << typed.shown;
    for (const std::string& refusal : c.refusals) {
      EXPECT_NE(typed.shown.find(refusal + kPrompt), std::string::npos) << typed.shown;
    }
    const RunResult logon = road_.Dorix(
        {"LOGON", "VAULT=Demo", "USER=" + std::string(c.user), "LOGONFILE=" + file,
         "CLIENTID=DORIX"},
        work_);
    EXPECT_EQ(logon.exit_code, 0) << logon.err;
    EXPECT_EQ(road_.Dorix({"LOGOFF"}, work_).exit_code, 0);
  }
}

TEST_F(TypedPasswordTest, PasswordsTypedAtDorixsLogonPromptLogOn) {
  const struct {
    const char* user;
    std::vector<Step> steps;
    std::vector<std::string> refusals;
  } kCases[] = {
      {"blank", {{"Password: ", std::string(kBlankPassword) + "\r", true}}, {}},
      {"letter",
       {{"Password: ", std::string("Road-P\xc3\xa4ss\0-77\r", 15), true},
        {"Password: ", "Road-P\xc3\xa4ss\x1b[A-77\r", true},
        {"Password: ", std::string(kLetterPassword) + "\r", true}},
       {"The answer is refused: it holds a NUL byte. Type it again.\r\n",
        "The answer is refused: it holds a control key, which is no character of a password. "
        "Type it again.\r\n"}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.user);
    const Typed typed = RunTyped({DORIX_BINARY, "LOGON", "VAULT=Demo", "USER=" + std::string(c.user)},
                                 DorixEnvironment(), work_, c.steps);
    EXPECT_EQ(typed.exit_code, 0) << typed.shown;
    for (const std::string& refusal : c.refusals) {
      EXPECT_NE(typed.shown.find(refusal + "Password: "), std::string::npos) << typed.shown;
    }
    EXPECT_EQ(road_.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work_).exit_code, 0);
    EXPECT_EQ(road_.Dorix({"LOGOFF"}, work_).exit_code, 0);
  }
}

// An answer typed (or pasted, or sent by a script) the moment the prompt appears: the terminal's
// output is held until the program has turned echo off, so that the answer is typed before the
// prompt is shown. It is neither shown nor lost: the logon takes it.
TEST_F(TypedPasswordTest, AnAnswerTypedAsThePromptAppearsIsNeitherShownNorLost) {
  const std::string kQuillsetPrompt = "Vault Password (will be encrypted in secret file) ==> ";
  const std::string file = road_.dir() + "/held.cred";
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<Step> steps;
    std::string prompt;
  } kCases[] = {
      {"dorix's LOGON",
       {DORIX_BINARY, "LOGON", "VAULT=Demo", "USER=blank"},
       DorixEnvironment(),
       {{"Password: ", std::string(kBlankPassword) + "\r", false, true}},
       "Password: "},
      {"quillset's password",
       {QUILLSET_BINARY, file, "Password"},
       {"HOME=" + road_.dir(), "PATH=/usr/bin:/bin"},
       QuillsetDialog("blank", {{kQuillsetPrompt, std::string(kBlankPassword) + "\r", false, true}}),
       kQuillsetPrompt},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const Typed typed = RunTyped(c.argv, c.env, c.what[0] == 'd' ? work_ : road_.dir(), c.steps);
    EXPECT_EQ(typed.exit_code, 0) << typed.shown;
    EXPECT_EQ(typed.shown.find(kBlankPassword), std::string::npos) << typed.shown;
    EXPECT_NE(typed.shown.find(c.prompt + std::string(11, '*') + "\r\n"), std::string::npos)
        << typed.shown;
  }
  EXPECT_EQ(road_.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work_).exit_code, 0);
  EXPECT_EQ(road_.Dorix({"LOGOFF"}, work_).exit_code, 0);
  const RunResult logon = road_.Dorix(
      {"LOGON", "VAULT=Demo", "USER=blank", "LOGONFILE=" + file, "CLIENTID=DORIX"}, work_);
  EXPECT_EQ(logon.exit_code, 0) << logon.err;
}

// A program ended by a signal at a password prompt (timeout(1), a closed ssh session, kill) puts
// the terminal's mode back before it ends as the signal says: the shell after it does not type
// blind, and Ctrl-C works again.
TEST_F(TypedPasswordTest, ASignalAtAPasswordPromptLeavesTheTerminalAsItWas) {
  const struct {
    const char* what;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    std::vector<Step> steps;  // up to the password's prompt
  } kPrograms[] = {
      {"dorix", {DORIX_BINARY, "LOGON", "VAULT=Demo", "USER=blank"}, DorixEnvironment(), {}},
      {"quillset",
       {QUILLSET_BINARY, road_.dir() + "/signalled.cred", "Password"},
       {"HOME=" + road_.dir(), "PATH=/usr/bin:/bin"},
       {{"Vault Username [mandatory] ==> ", "blank\r"}}},
  };
  constexpr tcflag_t kLocal = ECHO | ICANON | ISIG | IEXTEN;
  constexpr tcflag_t kInput = ICRNL | IXON;
  for (const auto& program : kPrograms) {
    for (const int sig : {SIGTERM, SIGHUP, SIGINT}) {
      SCOPED_TRACE(std::string(program.what) + " " + strsignal(sig));
      const Typed typed = RunTyped(program.argv, program.env, road_.dir(), program.steps, sig);
      EXPECT_EQ(typed.signal, sig) << typed.shown;
      EXPECT_EQ(typed.before.c_lflag & kLocal, kLocal);
      EXPECT_EQ(typed.before.c_iflag & kInput, kInput);
      EXPECT_EQ(typed.after.c_lflag & kLocal, kLocal) << typed.shown;
      EXPECT_EQ(typed.after.c_iflag & kInput, kInput) << typed.shown;
    }
  }
}

// A stop at a password prompt (kill -TSTP from elsewhere: Ctrl-Z at the prompt is a key) puts
// the terminal back as it was found before the program stops, so the shell does not type blind;
// the continue takes echo off again, from the mode the terminal has then, and shows the question
// again with a "*" per character typed before the stop: the rest of the password is never
// shown. After SIGSTOP, which no program sees, the continue does the same.
TEST_F(TypedPasswordTest, AStopAtAPasswordPromptGivesTheTerminalBackAndTheContinueAsksAgain) {
  const std::string kQuillsetPrompt = "Vault Password (will be encrypted in secret file) ==> ";
  const std::string kFirst = "Sp ace";  // of kBlankPassword
  const std::string kRest = std::string(kBlankPassword).substr(kFirst.size()) + "\r";
  constexpr tcflag_t kLocal = ECHO | ICANON | ISIG | IEXTEN;
  for (const int sig : {SIGTSTP, SIGSTOP}) {
    const struct {
      const char* what;
      std::vector<std::string> argv;
      std::vector<std::string> env;
      std::string cwd;
      std::vector<Step> steps;
      std::string prompt;
    } kPrograms[] = {
        {"dorix",
         {DORIX_BINARY, "LOGON", "VAULT=Demo", "USER=blank"},
         DorixEnvironment(),
         work_,
         {{"Password: ", kRest, true, false, sig, kFirst}},
         "Password: "},
        {"quillset",
         {QUILLSET_BINARY, road_.dir() + "/stopped-" + std::to_string(sig) + ".cred", "Password"},
         {"HOME=" + road_.dir(), "PATH=/usr/bin:/bin"},
         road_.dir(),
         QuillsetDialog("blank", {{kQuillsetPrompt, kRest, true, false, sig, kFirst}}),
         kQuillsetPrompt},
    };
    for (const auto& program : kPrograms) {
      SCOPED_TRACE(std::string(program.what) + " " + strsignal(sig));
      const Typed typed = RunTyped(program.argv, program.env, program.cwd, program.steps);
      ASSERT_TRUE(typed.stop_seen) << typed.shown;
      if (sig == SIGTSTP) {
        EXPECT_EQ(typed.stopped.c_lflag & kLocal, kLocal) << "the terminal stayed without echo";
      }
      EXPECT_TRUE(typed.asked_again) << typed.shown;
      EXPECT_NE(typed.shown_after_stop.find(program.prompt + std::string(kFirst.size(), '*')),
                std::string::npos)
          << typed.shown_after_stop;
      EXPECT_EQ(typed.exit_code, 0) << typed.shown;
      EXPECT_EQ(typed.shown.find(kRest.substr(0, kRest.size() - 1)), std::string::npos)
          << "the password was shown: " << typed.shown;
      EXPECT_EQ(typed.after.c_lflag & kLocal, kLocal) << typed.shown;
      if (program.what[0] == 'd') {
        EXPECT_EQ(road_.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work_).exit_code, 0);
        EXPECT_EQ(road_.Dorix({"LOGOFF"}, work_).exit_code, 0);
      }
    }
  }
}

// An empty password is refused in the client, with nothing sent: the vault would only count a
// failed logon attempt. On a terminal Enter alone is asked again, and Ctrl-C at the question
// asked again says so.
TEST(EmptyPasswordTest, AnEmptyPasswordIsRefusedBeforeALogonIsSent) {
  const uint16_t control = FreePort();
  DorixRoad road(Seed(), {"--control-port", std::to_string(control)});
  const std::string work = road.dir() + "/work";
  std::filesystem::create_directories(work);
  ASSERT_EQ(road.Dorix({"INIT"}, work).exit_code, 0);
  road.Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road.port())},
          work);
  const std::string newline = road.Write("newline", "\n");
  const std::string first_empty = road.Write("first-empty", "\nSp ace-Pw 1\n");
  const std::string before = Control(control, "status");
  ASSERT_EQ(before.rfind("OK ", 0), 0u) << before;
  const std::string kEmpty = "The PASSWORD of command LOGON is empty";
  const struct {
    const char* what;
    std::vector<std::string> statement;
    std::string input;
  } kCases[] = {
      {"PASSWORD=", {"LOGON", "VAULT=Demo", "USER=blank", "PASSWORD="}, ""},
      {"@- and an empty line", {"LOGON", "VAULT=Demo", "USER=blank", "PASSWORD=@-"}, newline},
      {"@file: whose first line is empty",
       {"LOGON", "VAULT=Demo", "USER=blank", "PASSWORD=@file:" + first_empty},
       ""},
      {"asked, and an empty line", {"LOGON", "VAULT=Demo", "USER=blank"}, newline},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const RunResult r = road.Dorix(c.statement, work, c.input);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_NE(r.err.find(kEmpty), std::string::npos) << r.err;
  }
  EXPECT_EQ(Control(control, "status"), before) << "a logon request reached the vault";

  const std::vector<std::string> env = DorixEnvironmentOf(road);
  const std::string kAgain = "The answer is refused: it is empty. Type it again.\r\nPassword: ";
  const Typed cancelled =
      RunTyped({DORIX_BINARY, "LOGON", "VAULT=Demo", "USER=blank"}, env, work,
               {{"Password: ", "\r", true}, {kAgain, "\x03", true}});
  EXPECT_EQ(cancelled.exit_code, 255) << cancelled.shown;
  EXPECT_NE(cancelled.shown.find("No password was read for command LOGON: the answer was "
                                 "cancelled with Ctrl-C. Nothing was sent."),
            std::string::npos)
      << cancelled.shown;
  EXPECT_EQ(Control(control, "status"), before) << "a logon request reached the vault";
  const Typed typed =
      RunTyped({DORIX_BINARY, "LOGON", "VAULT=Demo", "USER=blank"}, env, work,
               {{"Password: ", "\r", true}, {kAgain, std::string(kBlankPassword) + "\r", true}});
  EXPECT_EQ(typed.exit_code, 0) << typed.shown;
  EXPECT_EQ(road.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work).exit_code, 0);
}

}  // namespace
