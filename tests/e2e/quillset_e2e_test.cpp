// End to end through the real quillset binary: every mode from the command line, the same
// answered at the prompts through a pseudo-terminal and through a pipe, the errors with their
// messages and statuses, and files read back (and refused) by the credential-file library.
// Every run has its own temporary folder for the files and the data-protection keys, and, where
// a mount namespace can be had (root), a machine id of its own bound over the machine's.
#include <fcntl.h>
#include <linux/capability.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "TSPKI/TestPki.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "platform/DataProtection.h"

extern char** environ;

namespace {

constexpr char kDone[] = "Command ended successfully\n";
constexpr char kFailed[] = "Failed to create secret file\n";
constexpr char kWarning[] = "Security Warning: You are running in an unsecured mode.\n";

struct RunResult {
  int exit_code = -1;
  std::string out;  // standard output (on a terminal: everything the terminal showed)
  std::string err;
};

// One prompt and the answer typed to it.
struct Exchange {
  std::string prompt;  // a part of the prompt to wait for
  std::string answer;
  bool secret = false;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The two places where a machine keeps its id, the second read when the first is missing.
constexpr const char* kEtcMachineId = "/etc/machine-id";
constexpr const char* kDbusMachineId = "/var/lib/dbus/machine-id";

// In the calling process: a mount namespace of its own whose mounts do not reach the machine's.
bool OwnMountNamespace() {
  return unshare(CLONE_NEWNS) == 0 &&
         mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// Whether this process may make a mount namespace of its own, tried in a child: root may, unless
// its root folder is no mount point (a plain chroot), whose mounts could not be kept from the
// rest of the machine.
bool MountNamespacesAllowed() {
  static const bool allowed = [] {
    const pid_t pid = fork();
    if (pid == 0) {
      _exit(OwnMountNamespace() ? 0 : 1);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
  }();
  return allowed;
}

class QuillsetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillsete2e-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    for (const char* dir : {"/user-keys", "/machine-keys", "/home", "/config", "/var-lib/dbus"}) {
      std::filesystem::create_directories(root_ + dir);
    }
    // The machine id of the test's runs (and of the files it reads back in this process).
    for (const char* file : {"/machine-id", "/var-lib/dbus/machine-id"}) {
      std::ofstream(root_ + file) << "6a0c5e1f9d2b4c7a8e3f1b0d2c4a6e8f\n";
    }
  }

  // The machine identity the runs see.
  enum class MachineId {
    kOwn,   // the test's own id, where a mount namespace can be had (else the machine's)
    kNone,  // neither machine-id file holds an id
    kFile,  // machine_id_file_ stands for every machine-id file the machine has
  };

  // Whether quillset's runs can be given the machine identity |id| asks for.
  static bool CanHave(MachineId id) {
    if (id == MachineId::kFile) {
      return MountNamespacesAllowed() &&
             (access(kEtcMachineId, F_OK) == 0 || access(kDbusMachineId, F_OK) == 0);
    }
    return MountNamespacesAllowed() ||
           (id == MachineId::kNone && access(kEtcMachineId, F_OK) != 0 &&
            access(kDbusMachineId, F_OK) != 0);
  }

  // In the child before quillset starts: the machine identity that |machine_id_| asks for, bound
  // in a mount namespace of the child's own (nothing changes for the rest of the machine).
  bool SetMachineId() const {
    if (!MountNamespacesAllowed()) {
      // The machine's own identity: its id (or, for kNone, the lack of one that CanHave saw).
      return true;
    }
    if (!OwnMountNamespace()) {
      return false;
    }
    const auto bind = [](const std::string& from, const char* onto) {
      return mount(from.c_str(), onto, nullptr, MS_BIND, nullptr) == 0;
    };
    const bool has_etc = access(kEtcMachineId, F_OK) == 0;
    const bool has_dbus = access(kDbusMachineId, F_OK) == 0;
    if (machine_id_ == MachineId::kNone || machine_id_ == MachineId::kFile) {
      const std::string from = machine_id_ == MachineId::kNone ? "/dev/null" : machine_id_file_;
      return (!has_etc || bind(from, kEtcMachineId)) && (!has_dbus || bind(from, kDbusMachineId));
    }
    if (has_etc) {
      return bind(root_ + "/machine-id", kEtcMachineId);
    }
    // No /etc/machine-id (a container's root): the id where quillset looks next. A file of that
    // folder needs the folder there, so the test's stands for all of /var/lib when it is missing.
    if (has_dbus) {
      return bind(root_ + "/var-lib/dbus/machine-id", kDbusMachineId);
    }
    return access("/var/lib/dbus", F_OK) == 0 ? bind(root_ + "/var-lib/dbus", "/var/lib/dbus")
                                              : bind(root_ + "/var-lib", "/var/lib");
  }
  void TearDown() override {
    nbos_set_data_protection_paths(nullptr, nullptr, nullptr);
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
  }

  std::string Path(const std::string& name) const { return root_ + "/" + name; }

  // The environment of a run: the keys, the home and the configuration in the test's folder.
  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
          entry.rfind("DORIX_", 0) != 0) {
        env.push_back(entry);
      }
    }
    env.push_back("HOME=" + root_ + "/home");
    env.push_back("XDG_CONFIG_HOME=" + root_ + "/config");
    env.push_back("DORIX_USER_KEY_DIR=" + root_ + "/user-keys");
    env.push_back("DORIX_MACHINE_KEY_DIR=" + root_ + "/machine-keys");
    return env;
  }

  [[noreturn]] void Exec(const std::vector<std::string>& args) const {
    std::vector<std::string> argv_text = {QUILLSET_BINARY};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text = Environment();
    std::vector<char*> argv, envp;
    for (std::string& a : argv_text) argv.push_back(a.data());
    for (std::string& e : env_text) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    if (chdir(root_.c_str()) != 0 || !SetMachineId()) {
      _exit(125);
    }
    // Root that keeps to the files' modes, as another user would meet them: without the
    // capabilities that pass them by, in the program run too.
    if (keep_to_file_modes_) {
      for (int cap : {CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH, CAP_FOWNER}) {
        if (geteuid() == 0 && prctl(PR_CAPBSET_DROP, cap, 0, 0, 0) != 0) {
          _exit(125);
        }
      }
    }
    execve(QUILLSET_BINARY, argv.data(), envp.data());
    _exit(126);
  }

  // Runs quillset with |input| on a pipe as its standard input (closed after the text).
  RunResult RunPiped(const std::vector<std::string>& args, const std::string& input = "") {
    int in[2], out[2], err[2];
    RunResult result;
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return result;
    }
    const pid_t pid = fork();
    if (pid == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      dup2(err[1], STDERR_FILENO);
      Exec(args);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    std::thread writer([fd = in[1], input] {
      size_t done = 0;
      while (done < input.size()) {
        const ssize_t n = write(fd, input.data() + done, input.size() - done);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
      }
      close(fd);
    });
    Collect(pid, {out[0], err[0]}, {&result.out, &result.err});
    writer.join();
    result.exit_code = Wait(pid);
    return result;
  }

  // Runs quillset on a pseudo-terminal (standard error on a pipe) and types each answer once
  // its prompt is shown; a secret only once the terminal's echo is off.
  RunResult RunOnTerminal(const std::vector<std::string>& args,
                          const std::vector<Exchange>& dialog) {
    RunResult result;
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) {
      ADD_FAILURE() << "pipe";
      return result;
    }
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid == 0) {
      dup2(err[1], STDERR_FILENO);
      Exec(args);
    }
    close(err[1]);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    size_t seen = 0;
    for (const Exchange& step : dialog) {
      size_t at = std::string::npos;
      while ((at = result.out.find(step.prompt, seen)) == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        ReadSome(master, result.out);
      }
      if (at == std::string::npos) {
        ADD_FAILURE() << "no prompt \"" << step.prompt << "\" in:\n" << result.out;
        break;
      }
      seen = at + step.prompt.size();
      while (step.secret && EchoOn(master) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      const std::string typed = step.answer + "\r";
      EXPECT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
    }
    std::string err_text;
    Collect(pid, {master, err[0]}, {&result.out, &result.err});
    result.exit_code = Wait(pid);
    return result;
  }

  static bool EchoOn(int master) {
    termios mode{};
    return tcgetattr(master, &mode) != 0 || (mode.c_lflag & ECHO) != 0;
  }
  static void ReadSome(int fd, std::string& sink) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) > 0) {
      char buf[4096];
      const ssize_t n = read(fd, buf, sizeof buf);
      if (n > 0) sink.append(buf, static_cast<size_t>(n));
    }
  }
  // Reads |fds| until each ends (a terminal's master ends with EIO when the child is gone).
  static void Collect(pid_t pid, std::vector<int> fds, std::vector<std::string*> sinks) {
    std::vector<pollfd> polls;
    for (int fd : fds) polls.push_back({fd, POLLIN, 0});
    size_t open_count = polls.size();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (open_count > 0 && std::chrono::steady_clock::now() < deadline) {
      if (poll(polls.data(), polls.size(), 200) <= 0) continue;
      for (size_t i = 0; i < polls.size(); ++i) {
        if (polls[i].fd >= 0 && (polls[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
          char buf[4096];
          const ssize_t n = read(polls[i].fd, buf, sizeof buf);
          if (n > 0) {
            sinks[i]->append(buf, static_cast<size_t>(n));
          } else {
            close(polls[i].fd);
            polls[i].fd = -1;
            --open_count;
          }
        }
      }
    }
    if (open_count > 0) {
      kill(pid, SIGKILL);
      ADD_FAILURE() << "quillset did not finish in time";
    }
    for (pollfd& p : polls) {
      if (p.fd >= 0) close(p.fd);
    }
  }
  static int Wait(pid_t pid) {
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  // The password of the file at |path| as the library reads it with |set|; "<error N>" when it
  // cannot be read.
  std::string PasswordOf(const std::string& path, const NBGValidationSet& set) {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
    nbos_set_data_protection_paths(
        (root_ + "/user-keys").c_str(), (root_ + "/machine-keys").c_str(),
        MountNamespacesAllowed() ? (root_ + "/machine-id").c_str() : nullptr);
    CNBGCredFileFactory factory;
    CNBGCredFile* loaded = nullptr;
    const int rc = factory.LoadCredFileWithAttributes(CNBGWinFSFileName(path.c_str()), loaded, true,
                                                      set, NBGValidationSet());
    std::unique_ptr<CNBGCredFile> file(loaded);
    auto* secret = dynamic_cast<PasswordSecretFile*>(file.get());
    if (rc != 0 || secret == nullptr) {
      return "<error " + std::to_string(rc) + ">";
    }
    secret->LoadVerificationAttributes();
    CNBGI18NDestructibleString password;
    const int got = secret->GetPassword(password);
    return got == 0 ? std::string(password.GetUTF8()) : "<error " + std::to_string(got) + ">";
  }

  std::string root_;
  bool keep_to_file_modes_ = false;  // the run passes by no file's mode (root's capabilities)
  MachineId machine_id_ = MachineId::kOwn;
  std::string machine_id_file_;  // for MachineId::kFile
};

// quillset's data protection binds to the machine id: the tests give quillset an identity of
// their own in a mount namespace.
#define SKIP_UNLESS_MACHINE_ID(id)                                                         \
  if (!CanHave(id)) {                                                                      \
    GTEST_SKIP() << "the test gives quillset a machine identity of its own in a mount "    \
                    "namespace, which takes root and a root folder that is a mount point"; \
  }

// Each mode with its options on the command line writes its kind of file.
TEST_F(QuillsetTest, EveryModeFromTheCommandLine) {
  SKIP_UNLESS_MACHINE_ID(MachineId::kOwn);
  std::filesystem::copy_file(std::string(QS_CREDFILE_TESTDATA_DIR) + "/credv2_password.cred",
                             Path("old.cred"));
  const struct {
    const char* label;
    std::vector<std::string> args;
    std::string err;
    std::string file, line;  // a line the written file must hold
  } kCases[] = {
      {"Password",
       {Path("pw.cred"), "Password", "/Username", "alice", "/Password", "Cmd-Secret1",
        "/ExternalAuth", "Radius", "/AppType", "DORIX", "/OSUsername", "corp\\alice", "/Hostname",
        "/DpapiUserProtection", "/DpapiMachineProtection"},
       kDone,
       "pw.cred",
       "ExternalAuthentication=Radius"},
      {"PKI",
       {Path("pki.cred"), "PKI", "/CertIssuer", "CN=Orvane Test CA,O=Orvane", "/CertSerial",
        "0102A0FF", "/Pin", "4321", "/AppType", "DORIX"},
       std::string(kWarning) + kDone,
       "pki.cred",
       "CredFileType=PKI"},
      {"PROXY",
       {Path("proxy.cred"), "PROXY", "/ProxyUser", "proxy user", "/ProxyPassword", "Cmd-Secret2",
        "/ProxyAuthDomain", "CORP", "/ExePath", "/bin/sh"},
       std::string(kWarning) + kDone,
       "proxy.cred",
       "ProxyAuthDomain=CORP"},
      {"KeyPair",
       {Path("kp.cred"), "KeyPair", "/Username", "svc", "/NotSecure"},
       std::string(kWarning) + kDone,
       "kp.cred",
       "SecretFileType=KeyPair"},
      {"Convert", {Path("old.cred"), "Convert"}, kDone, "old.cred", "SecretFileVersion=3"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const RunResult run = RunPiped(c.args);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    EXPECT_EQ(run.err, c.err);
    EXPECT_EQ(run.out, "");
    const std::string text = ReadFile(Path(c.file));
    EXPECT_TRUE(Has(text, c.line)) << text;
    EXPECT_FALSE(Has(text, "Cmd-Secret"));
  }
  EXPECT_EQ(PasswordOf(Path("pw.cred"), {"DORIX", "", "corp\\alice", ""}), "Cmd-Secret1");
  EXPECT_EQ(PasswordOf(Path("old.cred"), {}), "Pa55word!");
}

// The answers of the three modes that ask, for a terminal and for a pipe.
struct PromptCase {
  const char* mode;
  std::vector<Exchange> dialog;
  std::string secret;
  std::string line;  // a line of the written file
};

std::vector<PromptCase> PromptCases() {
  const std::vector<Exchange> password = {
      {"Vault Username [mandatory] ==> ", "alice"},
      {"Vault Password (will be encrypted in secret file) ==> ", "Pty-Secret9", true},
      {"change (yes/no) [No] ==> ", ""},
      {"(LDAP/Radius/None) [None] ==> ", "ldap"},
      {"Run the utility in unsecure mode (yes/no) [No] ==> ", "yes"},
      {"Restrict to Application Type [optional] ==> ", "DORIX"},
      {"Restrict to Executable Path [optional] ==> ", ""},
      {"Restrict to OS User name [optional] ==> ", "corp\\alice"},
      {"Restrict to current machine IP (yes/no) [No] ==> ", ""},
      {"Restrict to current machine hostname (yes/no) [No] ==> ", "yes"},
      {"Restrict to Machine GUID (yes/no) [No] ==> ", ""},
      {"Restrict to Disk Signatures (yes/no) [No] ==> ", ""},
      {"Restrict to Entropy File (yes/no) [No] ==> ", ""},
      {"Use HSM protection (yes/no) [No] ==> ", ""},
      {"Use DPAPI machine protection (yes/no) [No] ==> ", ""},
      {"Use DPAPI user protection (yes/no) [No] ==> ", "yes"},
      {"Display Restrictions in output file (yes/no) [No] ==> ", ""},
      {"Path of Token dll [optional] ==> ", ""},
      {"Pin code required by the Token device ==> ", "", true},
      {"Initialize the Token (yes/no) [No] ==> ", ""},
  };
  const std::vector<Exchange> proxy = {
      {"Proxy Username [mandatory] ==> ", "proxy user"},
      {"Proxy Password (will be encrypted in secret file) ==> ", "Pty-Secret8", true},
      {"Domain name of ProxyUser [optional] ==> ", "CORP"},
      {"Restrict to Executable Path [optional] ==> ", ""},
      {"Restrict to OS User name [optional] ==> ", ""},
      {"Restrict to current machine IP (yes/no) [No] ==> ", ""},
      {"Restrict to current machine hostname (yes/no) [No] ==> ", ""},
      {"Display Restrictions in secret file (yes/no) [No] ==> ", ""},
  };
  const std::vector<Exchange> key_pair = {
      {"Vault Username [mandatory] ==> ", "svc"},
      {"key change (yes/no) [No] ==> ", "yes"},
      {"Run the utility in unsecure mode (yes/no) [No] ==> ", "yes"},
      {"Restrict to Application Type [optional] ==> ", ""},
      {"Restrict to Executable Path [optional] ==> ", ""},
      {"Restrict to OS User name [optional] ==> ", ""},
      {"Restrict to current machine IP (yes/no) [No] ==> ", ""},
      {"Restrict to current machine hostname (yes/no) [No] ==> ", ""},
      {"Restrict to Machine GUID (yes/no) [No] ==> ", ""},
      {"Restrict to Disk Signatures (yes/no) [No] ==> ", ""},
      {"Restrict to Entropy File (yes/no) [No] ==> ", ""},
      {"Use DPAPI machine protection (yes/no) [No] ==> ", ""},
      {"Use DPAPI user protection (yes/no) [No] ==> ", ""},
      {"Display Restrictions in output file (yes/no) [No] ==> ", ""},
  };
  return {{"Password", password, "Pty-Secret9", "ExternalAuthentication=LDAP"},
          {"PROXY", proxy, "Pty-Secret8", "ProxyAuthDomain=CORP"},
          {"KeyPair", key_pair, "", "DisableSyncSecretToDR=Yes"}};
}

TEST_F(QuillsetTest, PromptsOnATerminalShowNoSecret) {
  SKIP_UNLESS_MACHINE_ID(MachineId::kOwn);
  for (const PromptCase& c : PromptCases()) {
    SCOPED_TRACE(c.mode);
    const std::string file = Path(std::string(c.mode) + "-tty.cred");
    const RunResult run = RunOnTerminal({file, c.mode}, c.dialog);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, kDone)) << run.err;
    EXPECT_TRUE(Has(ReadFile(file), c.line));
    if (!c.secret.empty()) {
      EXPECT_FALSE(Has(run.out, c.secret)) << "the secret was echoed:\n" << run.out;
      EXPECT_FALSE(Has(ReadFile(file), c.secret));
      // One "*" per typed character, then the line break.
      EXPECT_TRUE(Has(run.out, "==> " + std::string(c.secret.size(), '*') + "\r\n")) << run.out;
    }
    // The ordinary answers are echoed by the terminal as they are typed.
    EXPECT_TRUE(Has(run.out, c.dialog[0].prompt + c.dialog[0].answer + "\r\n"));
  }
  EXPECT_EQ(PasswordOf(Path("Password-tty.cred"), {"DORIX", "", "corp\\alice", ""}), "Pty-Secret9");
}

// Ctrl-C at a secret ends the run as a failure; the terminal gets its echo back.
TEST_F(QuillsetTest, CancelAtASecretEndsTheRun) {
  const std::string file = Path("cancelled.cred");
  const RunResult run = RunOnTerminal(
      {file, "Password"}, {{"Vault Username [mandatory] ==> ", "alice"},
                           {"(will be encrypted in secret file) ==> ", "ab\x03", true}});
  EXPECT_EQ(run.exit_code, 11);
  EXPECT_TRUE(Has(run.err, "QSTEX008E No value was read for \"Password\" parameter")) << run.err;
  EXPECT_TRUE(Has(run.err, kFailed));
  EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(QuillsetTest, PromptsAnsweredThroughAPipe) {
  SKIP_UNLESS_MACHINE_ID(MachineId::kOwn);
  for (const PromptCase& c : PromptCases()) {
    SCOPED_TRACE(c.mode);
    std::string input;
    for (const Exchange& step : c.dialog) {
      input += step.answer + "\n";
    }
    const std::string file = Path(std::string(c.mode) + "-pipe.cred");
    const RunResult run = RunPiped({file, c.mode}, input);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_TRUE(Has(run.err, kDone)) << run.err;
    EXPECT_TRUE(Has(ReadFile(file), c.line));
    for (const Exchange& step : c.dialog) {
      EXPECT_TRUE(Has(run.out, step.prompt)) << step.prompt;
    }
    if (!c.secret.empty()) {
      EXPECT_FALSE(Has(run.out, c.secret));
    }
  }
  // A piped secret keeps its inner and trailing blanks (like every answer, it loses the leading
  // ones).
  const std::string file = Path("blank.cred");
  const RunResult run =
      RunPiped({file, "Password"}, "bob\n two words \n\n\nyes\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(PasswordOf(file, {}), "two words ");
}

// Answers through a pipe are written ahead for the questions in order: a refused answer ends the
// run with its message (nothing written), so the next line, perhaps a secret, is never taken for
// the refused option.
TEST_F(QuillsetTest, ARefusedAnswerThroughAPipeEndsTheRun) {
  const std::string kEnds =
      "QSTEX009E The answers do not come from a terminal: a refused answer ends the run.\n";
  // Every case is a whole set of answers with one refused line put in: taken as a second try,
  // the lines after it shift by one question.
  const std::string kPasswordRest = "\n\nyes\n" + std::string(15, '\n');
  const struct {
    const char* label;
    const char* mode;
    std::string input;
    int exit_code;
    std::string refusal;
  } kCases[] = {
      {"a user name too long",
       "Password",
       std::string(513, 'u') + "\nS3cret-Pw\nOther-Pw\n" + kPasswordRest,
       10,
       "QSTEX003I \"Username\" parameter value length is not in range. Please enter a value in "
       "range (1..512).\n"},
      {"an empty user name",
       "Password",
       "\nS3cret-Pw\nOther-Pw\n" + kPasswordRest,
       11,
       "QSTEX005I \"Username\" parameter is mandatory. Please enter a value.\n"},
      {"a blank-only password",
       "Password",
       "alice\n   \nS3cret-Pw\n" + kPasswordRest,
       11,
       "QSTEX005I \"Password\" parameter is mandatory. Please enter a value.\n"},
      {"a yes/no answer that is neither",
       "Password",
       "alice\nS3cret-Pw\nsure\nno\n\nyes\n" + std::string(15, '\n'),
       12,
       "QSTEX007I Please specify \"Yes\" or \"No\".\n"},
      {"a proxy user too long",
       "PROXY",
       std::string(256, 'p') + "\nS3cret-Pw\nOther-Pw\n" + std::string(6, '\n'),
       10,
       "QSTEX003I \"ProxyUser\" parameter value length is not in range. Please enter a value in "
       "range (1..255).\n"},
      {"a proxy password too long",
       "PROXY",
       "proxy user\n" + std::string(256, 's') + "\nS3cret-Pw\n" + std::string(6, '\n'),
       10,
       "QSTEX003I \"ProxyPassword\" parameter value length is not in range. Please enter a value "
       "in range (1..255).\n"},
      {"a key-pair user name too long",
       "KeyPair",
       std::string(513, 'k') + "\nsvc\n\nyes\n" + std::string(11, '\n'),
       10,
       "QSTEX003I \"Username\" parameter value length is not in range. Please enter a value in "
       "range (1..512).\n"},
      // A zero byte would end the value there: "ali" would be written for the user, the
      // password cut short.
      {"a zero byte in the user name",
       "Password",
       std::string("ali\0ce\nS3cret-Pw\n", 17) + kPasswordRest,
       255,
       "QSTEX010I \"Username\" parameter value holds a zero byte. Please enter a value "
       "without one.\n"},
      // A user name is kept as a quoted value of one line; an answer that could not be one is
      // refused at its prompt, not first when the file is saved.
      {"a user name that is no UTF-8",
       "Password",
       "ab\xff" "cd\nS3cret-Pw\n" + kPasswordRest,
       255,
       "QSTEX011I \"Username\" parameter value is not UTF-8 text. Please enter another value.\n"},
      {"a user name with a double quote",
       "Password",
       "al\"ice\nS3cret-Pw\n" + kPasswordRest,
       255,
       "QSTEX011I \"Username\" parameter value mustn't contain a double quote. Please enter "
       "another value.\n"},
      {"a user name with a carriage return inside",
       "Password",
       "al\rice\nS3cret-Pw\n" + kPasswordRest,
       255,
       "QSTEX011I \"Username\" parameter value mustn't contain a line break. Please enter "
       "another value.\n"},
      {"a proxy user that is no UTF-8",
       "PROXY",
       "pr\xc3(xy\nS3cret-Pw\n" + std::string(6, '\n'),
       255,
       "QSTEX011I \"ProxyUser\" parameter value is not UTF-8 text. Please enter another value.\n"},
      {"a key-pair user name with a comma",
       "KeyPair",
       "s,vc\nS3cret-Pw\n\nyes\n" + std::string(11, '\n'),
       255,
       "QSTEX011I \"Username\" parameter value mustn't contain commas. Please enter another "
       "value.\n"},
      {"a password that is no UTF-8",
       "Password",
       "alice\nS3\xe4" "cret-Pw\n" + kPasswordRest,
       255,
       "QSTEX011I \"Password\" parameter value is not UTF-8 text. Please enter another value.\n"},
      {"a user name ending with a blank",
       "Password",
       "alice \nS3cret-Pw\n" + kPasswordRest,
       255,
       "QSTEX011I \"Username\" parameter value mustn't begin or end with a blank. Please enter "
       "another value.\n"},
      {"a zero byte in the password",
       "Password",
       std::string("alice\nS3cret\0-Pw\n", 17) + kPasswordRest,
       255,
       "QSTEX010I \"Password\" parameter value holds a zero byte. Please enter a value "
       "without one.\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string file = Path("shift.cred");
    const RunResult run = RunPiped({file, c.mode}, c.input);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.err, c.refusal + kEnds + kFailed);
    EXPECT_FALSE(Has(run.out, "S3cret-Pw"));
    EXPECT_FALSE(std::filesystem::exists(file)) << ReadFile(file);
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
}

// On a terminal a refused answer is asked again: the question is shown again, and what was typed
// ahead of it is dropped. The refused answer leaves the default the question showed, and Enter
// then takes that default.
TEST_F(QuillsetTest, ARefusedAnswerOnATerminalIsAskedAgain) {
  const std::string file = Path("again.cred");
  std::vector<Exchange> dialog = {
      {"Vault Username [mandatory] ==> ", std::string(513, 'u')},
      {"(1..512).\r\nVault Username [mandatory] ==> ", "al\"ice"},
      {"another value.\r\nVault Username [mandatory] ==> ", "alice"},
      {"(will be encrypted in secret file) ==> ", "", true},
      {"(will be encrypted in secret file) ==> ", "Pty-Again7", true},
      {"change (yes/no) [No] ==> ", "sure"},
      {"\"No\".\r\nDisable wait for DR synchronization before allowing password change (yes/no) "
       "[No] ==> ",
       ""},
      {"(LDAP/Radius/None) [None] ==> ", "LLLLLLLLLLL"},
      {"(1..10).\r\nExternal Authentication Facility (LDAP/Radius/None) [None] ==> ", ""},
      {"Run the utility in unsecure mode (yes/no) [No] ==> ", "nah"},
      {"\"No\".\r\nRun the utility in unsecure mode (yes/no) [No] ==> ", "yes"},
  };
  for (const char* rest : {"Application Type", "Executable Path", "OS User name", "machine IP",
                           "machine hostname", "Machine GUID", "Disk Signatures", "Entropy File",
                           "HSM protection", "machine protection", "user protection",
                           "Display Restrictions", "Token dll"}) {
    dialog.push_back({rest, ""});
  }
  dialog.push_back({"Pin code required by the Token device ==> ", "", true});
  dialog.push_back({"Initialize the Token (yes/no) [No] ==> ", ""});
  const RunResult run = RunOnTerminal({file, "Password"}, dialog);
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_TRUE(Has(run.err, kDone)) << run.err;
  for (const std::string& refusal : std::vector<std::string>{
           "QSTEX003I \"Username\" parameter value length is not in range. Please enter a value in "
           "range (1..512).\r\nVault Username [mandatory] ==> al\"ice\r\n",
           "QSTEX011I \"Username\" parameter value mustn't contain a double quote. Please enter "
           "another value.\r\nVault Username [mandatory] ==> alice\r\n",
           "QSTEX005I \"Password\" parameter is mandatory. Please enter a value.\r\n",
           "QSTEX007I Please specify \"Yes\" or \"No\".\r\n",
           "QSTEX003I \"ExternalAuth\" parameter value length is not in range. Please enter a "
           "value in range (1..10).\r\n"}) {
    EXPECT_TRUE(Has(run.out, refusal)) << refusal << "\nnot in:\n" << run.out;
  }
  EXPECT_FALSE(Has(run.out, "[sure]")) << run.out;
  EXPECT_FALSE(Has(run.out, "[nah]")) << run.out;
  EXPECT_FALSE(Has(run.out, "[LLL")) << run.out;
  EXPECT_EQ(PasswordOf(file, {}), "Pty-Again7");
  const std::string text = ReadFile(file);
  EXPECT_TRUE(Has(text, "Username=alice")) << text;
  EXPECT_TRUE(Has(text, "ExternalAuthentication=None")) << text;
}

// Bad command lines and missing answers: each says what is wrong, never "ended successfully",
// and writes nothing.
TEST_F(QuillsetTest, ErrorsHaveTheirMessagesAndStatuses) {
  const std::string file = Path("err.cred");
  const struct {
    const char* label;
    std::vector<std::string> args;
    int exit_code;
    std::string out;  // a part of standard output
    std::string err;  // a part of standard error
  } kCases[] = {
      {"no file name",
       {},
       255,
       "Orvane Quillset version 0.1.0\n"
       "Quillset <Filename> <Password | PKI | PROXY | Convert | KeyPair>\n",
       ""},
      {"bad option",
       {file, "Password", "/Username", "u", "/Passwrd", "x"},
       1,
       "Usage: Quillset <Filename> <command> [command parameters]\n",
       "CLP001S: The option /Passwrd is unknown\nFailed to create secret file\n"},
      {"option of another mode",
       {file, "KeyPair", "/ProxyUser", "x"},
       1,
       "Usage: ",
       "CLP001S: The option /ProxyUser is unknown\n"},
      {"unknown mode",
       {file, "Passwort"},
       2,
       "",
       "QSTEX002E Unknown command \"Passwort\" entered.\nFailed to create secret file\n"},
      {"unknown mode and a bad option",
       {file, "Passwort", "/X"},
       1,
       "Usage: ",
       "QSTEX002E Unknown command \"Passwort\" entered.\n"},
      {"no mode word",
       {file, "/Username", "u"},
       1,
       "Usage: ",
       "CLP008S: Mandatory parameter \"Quillset <Filename> command\" is missing.\n"},
      {"mandatory option missing",
       {file, "PROXY", "/ProxyUser", "u"},
       11,
       "",
       "QSTEX004I \"ProxyPassword\" parameter is missing.\n"},
      {"option without its value",
       {file, "KeyPair", "/Username"},
       11,
       "",
       "QSTEX001I Please specify a value for \"Username\" parameter.\n"},
      {"input ends at a prompt",
       {file, "Password"},
       11,
       "Vault Username [mandatory] ==> ",
       "QSTEX008E No value was read for \"Username\" parameter: the input ended or was "
       "cancelled.\nFailed to create secret file\n"},
      {"weak binding",
       {file, "KeyPair", "/Username", "svc", "/Hostname"},
       255,
       "",
       "Security Error: Authentication flags are not sufficient."},
      // The rule the binding missed, what counts and the way out, after the text kept as it is.
      {"weak binding says what it needs",
       {file, "KeyPair", "/Username", "svc", "/Hostname", "/DpapiUserProtection"},
       255,
       "",
       "For more information, see the Orvane docs.\nA file needs at least five restrictions and "
       "protections together, two of them protections; this one has 1 restriction and 1 "
       "protection. Restrictions: /AppType, /ExePath, /OSUsername, /IPAddress, /Hostname. "
       "Protections: /MachineGUID, /DiskSignature, /DpapiMachineProtection, "
       "/DpapiUserProtection. Add some, bind the file with /EntropyFile alone, or give "
       "/NotSecure to write it as it is (with a security warning).\n"},
      {"unknown application type lists the known ones",
       {file, "Password", "/Username", "u", "/Password", "Pw-9x", "/AppType", "NOPE",
        "/NotSecure"},
       255,
       "",
       "NBSCF007E Unknown client type [NOPE]. The known types: UNKNOWN, DORIX, QUILLSET, AGENT, "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const RunResult run = RunPiped(c.args);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_TRUE(Has(run.out, c.out)) << run.out;
    EXPECT_TRUE(Has(run.err, c.err)) << run.err;
    EXPECT_FALSE(Has(run.err, kDone));
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  const RunResult help = RunPiped({"/?"});
  EXPECT_EQ(help.exit_code, 0);
  EXPECT_TRUE(Has(help.out, "Option preceded with '*' is mandatory\n"));
  EXPECT_EQ(help.err, kDone);
  // The words other programs take for help show the same help; none is taken for a file name.
  for (const char* word : {"--help", "--version"}) {
    SCOPED_TRACE(word);
    const RunResult same = RunPiped({word});
    EXPECT_EQ(same.exit_code, 0);
    EXPECT_EQ(same.out, help.out);
    EXPECT_EQ(same.err, kDone);
    EXPECT_FALSE(std::filesystem::exists(Path(word)));
  }
}

// The names an option gives are checked at the option: a user name must be a quoted value of one
// line, and an OS user name must have the form of one. A user who is not known here may exist
// where the file is used, so an unknown name of that form is taken.
TEST_F(QuillsetTest, NamesAreCheckedAtTheirOption) {
  const std::vector<std::string> kPassword = {"Password", "/Password", "Pw-9x", "/NotSecure"};
  const struct {
    const char* label;
    std::vector<std::string> args;  // after the file name
    std::string err;                // empty: written
  } kCases[] = {
      {"user name no UTF-8", {"Password", "/Username", "ab\xff" "cd", "/Password", "Pw-9x",
                              "/NotSecure"},
       "QSTEX011I \"Username\" parameter value is not UTF-8 text."},
      {"user name with a line break", {"KeyPair", "/Username", "a\nb", "/NotSecure"},
       "QSTEX011I \"Username\" parameter value mustn't contain a line break."},
      {"user name with a double quote", {"Password", "/Username", "a\"b", "/Password", "Pw-9x",
                                         "/NotSecure"},
       "QSTEX011I \"Username\" parameter value mustn't contain a double quote."},
      {"proxy user no UTF-8", {"PROXY", "/ProxyUser", "\xc0\xaf", "/ProxyPassword", "Pw-9x"},
       "QSTEX011I \"ProxyUser\" parameter value is not UTF-8 text."},
      // No vault takes a name with a control character: a tab would fail only at the save, an
      // escape or a C1 control would be written into a file that never logs on.
      {"user name with a tab", {"Password", "/Username", "a\tb", "/Password", "Pw-9x",
                                "/NotSecure"},
       "QSTEX011I \"Username\" parameter value mustn't contain a control character."},
      {"user name with an escape", {"KeyPair", "/Username", "a\x1b[2Jb", "/NotSecure"},
       "QSTEX011I \"Username\" parameter value mustn't contain a control character."},
      {"proxy user with a C1 control", {"PROXY", "/ProxyUser", "a\xc2\x9b" "b", "/ProxyPassword",
                                        "Pw-9x"},
       "QSTEX011I \"ProxyUser\" parameter value mustn't contain a control character."},
      {"user name in UTF-8", {"Password", "/Username", "j\xc3\xbcrgen", "/Password", "Pw-9x",
                              "/NotSecure"},
       ""},
      // A vault user name that prints as another, which no vault takes (ADDUSER refuses it),
      // would be the name the file's logon asks the vault for.
      {"user name ending with a blank", {"Password", "/Username", "alice ", "/Password", "Pw-9x",
                                         "/NotSecure"},
       "QSTEX011I \"Username\" parameter value mustn't begin or end with a blank."},
      {"user name beginning with a no-break space", {"KeyPair", "/Username", "\xc2\xa0" "alice",
                                                     "/NotSecure"},
       "QSTEX011I \"Username\" parameter value mustn't begin or end with a blank."},
      {"user name with a zero-width space", {"Password", "/Username", "ali\xe2\x80\x8b" "ce",
                                             "/Password", "Pw-9x", "/NotSecure"},
       "QSTEX011I \"Username\" parameter value mustn't contain a format character"},
      {"user name with a byte-order mark", {"KeyPair", "/Username", "\xef\xbb\xbf" "alice",
                                            "/NotSecure"},
       "QSTEX011I \"Username\" parameter value mustn't contain a format character"},
      // A secret whose bytes are not UTF-8 has no Unicode form: the file would log on with
      // another password than the one given, or with none. Its value is not shown.
      {"password no UTF-8", {"Password", "/Username", "u", "/Password", "P\xe4ss-9x",
                             "/NotSecure"},
       "QSTEX011I \"Password\" parameter value is not UTF-8 text."},
      {"proxy password no UTF-8", {"PROXY", "/ProxyUser", "u", "/ProxyPassword", "P\xf6ss-9x"},
       "QSTEX011I \"ProxyPassword\" parameter value is not UTF-8 text."},
      {"OS user with a blank", {"Password", "/Username", "u", "/Password", "Pw-9x", "/NotSecure",
                                "/OSUsername", "a b"},
       "QSTEX011I \"OSUsername\" parameter value is not an OS user name"},
      {"OS user no ASCII", {"KeyPair", "/Username", "u", "/NotSecure", "/OSUsername",
                            "ab\xff" "cd"},
       "QSTEX011I \"OSUsername\" parameter value is not an OS user name"},
      {"OS user beginning with a dash", {"PROXY", "/ProxyUser", "u", "/ProxyPassword", "Pw-9x",
                                         "/OSUsername", "-x"},
       "QSTEX011I \"OSUsername\" parameter value is not an OS user name"},
      {"OS user of another machine, with a blank", {"PKI", "/CertIssuer", "CN=x", "/CertSerial",
                                                    "01", "/OSUsername", "corp\\a b"},
       "QSTEX011I \"OSUsername\" parameter value is not an OS user name"},
      {"OS user not known here", {"Password", "/Username", "u", "/Password", "Pw-9x",
                                  "/NotSecure", "/OSUsername", "nosuchuser"},
       ""},
      {"OS user of a machine account", {"Password", "/Username", "u", "/Password", "Pw-9x",
                                        "/NotSecure", "/OSUsername", "corp\\host-1$"},
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const std::string file = Path("names.cred");
    std::vector<std::string> args = {file};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult run = RunPiped(args);
    if (c.err.empty()) {
      EXPECT_EQ(run.exit_code, 0) << run.err;
      EXPECT_TRUE(std::filesystem::exists(file));
    } else {
      EXPECT_EQ(run.exit_code, 255) << run.err;
      EXPECT_TRUE(Has(run.err, c.err)) << run.err;
      EXPECT_TRUE(Has(run.err, kFailed)) << run.err;
      EXPECT_FALSE(Has(run.err, "ss-9x")) << run.err;
      EXPECT_FALSE(std::filesystem::exists(file));
    }
    std::error_code ignored;
    std::filesystem::remove(file, ignored);
  }
}

// A file that cannot be written says that the write failed and why, in the system's words, and
// names no place in our sources.
TEST_F(QuillsetTest, AWriteRefusalSaysWhy) {
  std::filesystem::create_directories(Path("real"));
  std::filesystem::create_symlink(Path("real/target.cred"), Path("link.cred"));
  std::filesystem::create_directories(Path("folder.cred"));
  ASSERT_EQ(mkfifo(Path("fifo.cred").c_str(), 0600), 0);
  const struct {
    const char* label;
    std::string file;
    const char* why;
  } kCases[] = {
      {"a missing folder", Path("nofolder/a.cred"), "No such file or directory"},
      // What lies there instead of a file is named, and left as it was.
      {"a symbolic link in its place", Path("link.cred"),
       "it is a symbolic link, which is not written through"},
      {"a folder in its place", Path("folder.cred"), "it is a folder, not a file"},
      {"a FIFO in its place", Path("fifo.cred"), "it is a FIFO (a named pipe), not a regular file"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const RunResult run = RunPiped({c.file, "Password", "/Username", "u", "/Password", "Pw-9x",
                                    "/NotSecure"});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(Has(run.err, "NBSCF001E Failed to write credential file [" + c.file + "]. Reason: "))
        << run.err;
    EXPECT_TRUE(Has(run.err, "] open for write failed: " + std::string(c.why) + ".\n")) << run.err;
    EXPECT_FALSE(Has(run.err, "Location:")) << run.err;
    EXPECT_FALSE(Has(run.err, "Pw-9x"));
    EXPECT_TRUE(Has(run.err, "Failed to create secret file\n"));
  }
  EXPECT_FALSE(std::filesystem::exists(Path("real/target.cred")));
  EXPECT_TRUE(std::filesystem::is_directory(Path("folder.cred")));
  EXPECT_TRUE(std::filesystem::is_fifo(Path("fifo.cred")));
}

// The files a credential file is bound to, when something else than a regular file is there
// (the entropy file beside it, the HSM module), are refused at once, naming the file and what lies
// there: nothing waits on a FIFO, nothing is written, and what was there stays.
TEST_F(QuillsetTest, AFileItIsBoundToThatIsNoRegularFileIsNamed) {
  const std::string file = Path("bound.cred");
  const std::string entropy = file + ".entropy";
  const std::vector<std::string> kEntropy = {"/EntropyFile"};
  const std::vector<std::string> kModule = {"/HSMProtection", "/DllPath", Path("module.so"),
                                            "/Pin", "97531"};
  const struct {
    const char* what;
    std::string path;  // what is made there
    const std::vector<std::string>& options;
    std::function<int(const char*)> make;
    std::string reason;
  } kCases[] = {
      {"an entropy file that is a FIFO", entropy, kEntropy,
       [](const char* p) { return mkfifo(p, 0600); },
       "the entropy file " + entropy + " cannot be used: it is a FIFO"},
      {"an entropy file that is a folder", entropy, kEntropy,
       [](const char* p) { return mkdir(p, 0700); },
       "the entropy file " + entropy + " cannot be used: it is a folder"},
      {"an entropy file that is a link", entropy, kEntropy,
       [this](const char* p) { return symlink(Path("elsewhere").c_str(), p); },
       "the entropy file " + entropy + " cannot be used: it is a symbolic link"},
      {"an HSM module that is a FIFO", Path("module.so"), kModule,
       [](const char* p) { return mkfifo(p, 0600); },
       "the HSM module " + Path("module.so") + " cannot be loaded: it is a FIFO"},
      {"an HSM module that is a folder", Path("module.so"), kModule,
       [](const char* p) { return mkdir(p, 0700); },
       "the HSM module " + Path("module.so") + " cannot be loaded: it is a folder"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(c.make(c.path.c_str()), 0);
    std::vector<std::string> args = {file, "Password", "/Username", "u", "/Password", "Pw-9x",
                                     "/NotSecure"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult run = RunPiped(args);
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(Has(run.err, "NBSCF005E Cannot encrypt password. Rc = ")) << run.err;
    EXPECT_TRUE(Has(run.err, "Reason: " + c.reason + "\n")) << run.err;
    EXPECT_TRUE(Has(run.err, kFailed));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_FALSE(std::filesystem::exists(Path("elsewhere")));
    std::error_code ignored;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(c.path)));
    std::filesystem::remove(c.path, ignored);
  }
}

// An entropy file that cannot be made (its folder may not be written, or its temporary's name is
// longer than a name may be) is named in the failure with the system's error.
TEST_F(QuillsetTest, AnEntropyFileThatCannotBeMadeIsNamedWithTheSystemsError) {
  ASSERT_EQ(mkdir(Path("ro").c_str(), 0700), 0);
  const std::string long_name = Path(std::string(241, 'c') + ".cred");
  const struct {
    const char* what;
    std::string file;
    std::string reason;
  } kCases[] = {
      {"a folder that cannot be written", Path("ro/bound.cred"),
       "the entropy file " + Path("ro/bound.cred.entropy") + " cannot be made: its temporary " +
           Path("ro/bound.cred.entropy.XXXXXX") + " cannot be created: Permission denied"},
      {"a temporary name too long", long_name,
       "the entropy file " + long_name + ".entropy cannot be made: its temporary " + long_name +
           ".entropy.XXXXXX cannot be created: File name too long"},
  };
  ASSERT_EQ(chmod(Path("ro").c_str(), 0555), 0);
  keep_to_file_modes_ = true;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const RunResult run = RunPiped({c.file, "Password", "/Username", "u", "/Password", "Pw-9x",
                                    "/NotSecure", "/EntropyFile"});
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(Has(run.err, "NBSCF005E Cannot encrypt password. Rc = -1, Reason: " + c.reason + "\n"))
        << run.err;
    EXPECT_FALSE(Has(run.err, "Pw-9x"));
    EXPECT_FALSE(std::filesystem::exists(c.file));
  }
  keep_to_file_modes_ = false;
  EXPECT_TRUE(std::filesystem::is_empty(Path("ro")));
  ASSERT_EQ(chmod(Path("ro").c_str(), 0700), 0);
}

// An entropy file that is there but cannot serve (it cannot be read, it is empty, cut short or
// damaged) is named in the failure with why; it is left as it was, and no file is written.
TEST_F(QuillsetTest, AnEntropyFileThatCannotServeIsNamedWithWhy) {
  const std::vector<std::string> kArgs = {"Password", "/Username", "u", "/Password", "Pw-9x",
                                          "/NotSecure", "/EntropyFile"};
  const std::string good = Path("good.cred");
  std::vector<std::string> args = {good};
  args.insert(args.end(), kArgs.begin(), kArgs.end());
  ASSERT_EQ(RunPiped(args).exit_code, 0);
  std::string changed = ReadFile(good + ".entropy");
  ASSERT_GT(changed.size(), 200u);
  changed[200] = static_cast<char>(changed[200] ^ 1);
  const struct {
    const char* what;
    std::string content;
    mode_t mode;
    std::string reason;  // after the entropy file's name
  } kCases[] = {
      {"an unreadable one", ReadFile(good + ".entropy"), 0000, " cannot be read: Permission denied"},
      {"an empty one", "", 0600, " holds no usable entropy (Hash length error [0])"},
      {"one cut short", "xx", 0600, " holds no usable entropy (Hash length error [0])"},
      {"a damaged one", changed, 0600, " holds no usable entropy (hash verification failed)"},
  };
  keep_to_file_modes_ = true;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const std::string file = Path("bound.cred");
    const std::string entropy = file + ".entropy";
    std::ofstream(entropy, std::ios::binary) << c.content;
    ASSERT_EQ(chmod(entropy.c_str(), c.mode), 0);
    args[0] = file;
    const RunResult run = RunPiped(args);
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_TRUE(Has(run.err, "NBSCF005E Cannot encrypt password. Rc = -1, Reason: the entropy file " +
                                 entropy + c.reason + "\n"))
        << run.err;
    EXPECT_FALSE(std::filesystem::exists(file));
    chmod(entropy.c_str(), 0600);
    EXPECT_EQ(ReadFile(entropy), c.content);
    std::filesystem::remove(entropy);
  }
  keep_to_file_modes_ = false;
}

// PKI without an issuer and serial number lets the user choose from the personal store: a store
// folder that is refused is named with the reason, and nothing else is said about it.
TEST_F(QuillsetTest, ARefusedStoreFolderIsNamedWithItsReason) {
  const std::string stores = root_ + "/config/dorix/certstores";
  const std::string my = stores + "/MY";
  std::filesystem::create_directories(stores);
  ASSERT_EQ(chmod(stores.c_str(), 0700), 0);
  const struct {
    const char* label;
    void (*make)(const std::string& my, const std::string& root);
    std::string why;  // empty: the folder is used
  } kCases[] = {
      {"open to the group and others",
       [](const std::string& at, const std::string&) {
         std::filesystem::create_directory(at);
         chmod(at.c_str(), 0755);
       },
       "its mode 0755 gives others than its owner access; it must be 0700"},
      {"open to the group",
       [](const std::string& at, const std::string&) {
         std::filesystem::create_directory(at);
         chmod(at.c_str(), 0710);
       },
       "its mode 0710 gives others than its owner access; it must be 0700"},
      {"a symbolic link",
       [](const std::string& at, const std::string& root) {
         std::filesystem::create_directory(root + "/elsewhere");
         chmod((root + "/elsewhere").c_str(), 0700);
         std::filesystem::create_directory_symlink(root + "/elsewhere", at);
       },
       "it is a symbolic link, which is not followed"},
      {"a file",
       [](const std::string& at, const std::string&) { std::ofstream(at) << "x"; },
       "it is not a folder"},
      {"private and empty",
       [](const std::string& at, const std::string&) {
         std::filesystem::create_directory(at);
         chmod(at.c_str(), 0700);
       },
       ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    std::error_code ignored;
    std::filesystem::remove_all(my, ignored);
    std::filesystem::remove_all(root_ + "/elsewhere", ignored);
    c.make(my, root_);
    const std::string file = Path("pki-store.cred");
    const RunResult run = RunPiped({file, "PKI"});
    EXPECT_EQ(run.exit_code, 255);
    const std::string said =
        c.why.empty() ? "There is no certificate to choose from.\n"
                      : "The certificate store folder [" + my + "] is not used: " + c.why + ".\n";
    EXPECT_EQ(run.err, std::string(kWarning) + said + kFailed);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
}

// The certificate chosen by its number: through a pipe a wrong answer ends the run with its
// reason, as every refused piped answer does, and the next line is not taken for a second try;
// on a terminal it is asked again. The answer is shown with its control bytes escaped.
TEST_F(QuillsetTest, AWrongCertificateNumberIsRefused) {
  const std::string stores = root_ + "/config/dorix/certstores";
  std::filesystem::create_directories(stores + "/MY");
  ASSERT_EQ(chmod(stores.c_str(), 0700), 0);
  ASSERT_EQ(chmod((stores + "/MY").c_str(), 0700), 0);
  ASSERT_TRUE(testpki::TestPki::AddToStoreFolder(stores + "/MY", "server", testpki::Pki().Server(),
                                                 testpki::Pki().ServerKey()));
  const std::string kEnds =
      "The answers do not come from a terminal: a refused answer ends the run.\n";
  const struct {
    const char* label;
    std::string answer;
    std::string shown;
  } kCases[] = {
      {"beyond the list", "7", "7"},
      {"zero", "0", "0"},
      {"negative", "-1", "-1"},
      {"no number", "abc", "abc"},
      {"a NUL after the number", std::string("1\0", 2), "1\\x00"},
      {"a byte that is no character", "\xff", "\\xFF"},
      {"an escape sequence", "\x1b[2J", "\\x1B[2J"},
      {"a hundred digits", std::string(100, '1'), std::string(65, '1')},
  };
  const std::string file = Path("chosen.cred");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.label);
    const RunResult run = RunPiped({file, "PKI"}, c.answer + "\n1\n");
    EXPECT_EQ(run.exit_code, 255);
    EXPECT_EQ(run.err, std::string(kWarning) + "There is no certificate number " + c.shown +
                           ".\n" + kEnds + kFailed);
    EXPECT_FALSE(std::filesystem::exists(file));
  }
  const RunResult chosen = RunPiped({file, "PKI"}, "1\n");
  EXPECT_EQ(chosen.exit_code, 0) << chosen.err;
  EXPECT_TRUE(Has(ReadFile(file), "CredFileType=PKI"));
  std::filesystem::remove(file);

  const RunResult typed = RunOnTerminal(
      {file, "PKI"}, {{"Certificate number (empty to cancel): ", "\x1b[2J"},
                      {"Certificate number (empty to cancel): ", "1"}});
  EXPECT_EQ(typed.exit_code, 0) << typed.out << typed.err;
  EXPECT_TRUE(Has(typed.out, "There is no certificate number \\x1B[2J.")) << typed.out;
  EXPECT_TRUE(Has(ReadFile(file), "CredFileType=PKI"));
}

// A file written in the Password mode opens only for the restrictions it was written with.
TEST_F(QuillsetTest, PasswordFileFailsForAChangedRestriction) {
  SKIP_UNLESS_MACHINE_ID(MachineId::kOwn);
  const std::string file = Path("bound.cred");
  const RunResult run = RunPiped({file, "Password", "/Username", "alice", "/Password",
                                  "Bound-Secret", "/AppType", "DORIX", "/OSUsername", "corp\\alice",
                                  "/Hostname", "/DpapiUserProtection", "/DpapiMachineProtection"});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(PasswordOf(file, {"dorix", "", "CORP\\alice", ""}), "Bound-Secret");
  const struct {
    const char* label;
    NBGValidationSet set;
  } kChanged[] = {
      {"another application type", {"PYSDK", "", "corp\\alice", ""}},
      {"another OS user", {"DORIX", "", "corp\\bob", ""}},
      {"no application type", {"", "", "corp\\alice", ""}},
  };
  for (const auto& c : kChanged) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(PasswordOf(file, c.set).rfind("<error", 0), 0u);
  }
  // Another user's data-protection key.
  std::filesystem::rename(root_ + "/user-keys", root_ + "/user-keys.moved");
  std::filesystem::create_directories(root_ + "/user-keys");
  EXPECT_EQ(PasswordOf(file, {"DORIX", "", "corp\\alice", ""}).rfind("<error", 0), 0u);
}

// The options of a password file that data protection binds.
const std::vector<std::string> kProtectedPasswordFile = {"Password",
                                                         "/Username",
                                                         "alice",
                                                         "/Password",
                                                         "No-Id-Secret",
                                                         "/AppType",
                                                         "DORIX",
                                                         "/OSUsername",
                                                         "corp\\alice",
                                                         "/Hostname",
                                                         "/DpapiUserProtection",
                                                         "/DpapiMachineProtection"};

// A machine without a machine id (a container's root) protects nothing and binds nothing to its
// id, and says what is missing and how to make it: for data protection and for /MachineGUID.
TEST_F(QuillsetTest, AMachineWithoutAMachineIdSaysWhatIsMissing) {
  SKIP_UNLESS_MACHINE_ID(MachineId::kNone);
  machine_id_ = MachineId::kNone;
  const std::string reason =
      "Reason: this machine has no machine id: neither /etc/machine-id nor "
      "/var/lib/dbus/machine-id holds one (a container's root often has none). Make one as root "
      "with systemd-machine-id-setup or dbus-uuidgen --ensure=/etc/machine-id\n";
  const struct {
    const char* name;
    std::vector<std::string> options;
    const char* rc;
  } kCases[] = {
      {"data protection", kProtectedPasswordFile, "Rc = 2, "},
      {"the machine id as a restriction",
       {"Password", "/Username", "alice", "/Password", "No-Id-Secret", "/MachineGUID",
        "/NotSecure"},
       "Rc = -1, "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {Path("none.cred")};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult refused = RunPiped(args);
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_TRUE(
        Has(refused.err, std::string("NBSCF005E Cannot encrypt password. ") + c.rc + reason))
        << refused.err;
    EXPECT_TRUE(Has(refused.err, kFailed));
    EXPECT_FALSE(std::filesystem::exists(Path("none.cred")));
  }
}

// A machine-id file that is a FIFO is refused at once, naming it and what it is, and one that
// holds no id (the zeros of /dev/zero or of a file) is no id: nothing is bound to it, and the
// reason is that the machine has none. Both for data protection and for /MachineGUID.
TEST_F(QuillsetTest, AMachineIdFileThatHoldsNoIdIsNoId) {
  SKIP_UNLESS_MACHINE_ID(MachineId::kFile);
  machine_id_ = MachineId::kFile;
  // The first file the machine has is the one read, and refused.
  const std::string first = access(kEtcMachineId, F_OK) == 0 ? kEtcMachineId : kDbusMachineId;
  ASSERT_EQ(mkfifo(Path("fifo-id").c_str(), 0600), 0);
  std::ofstream(Path("zeros-id"), std::ios::binary) << std::string(4096, '\0');
  const std::string no_id =
      "Reason: this machine has no machine id: neither /etc/machine-id nor "
      "/var/lib/dbus/machine-id holds one (a container's root often has none). Make one as root "
      "with systemd-machine-id-setup or dbus-uuidgen --ensure=/etc/machine-id\n";
  const struct {
    const char* what;
    std::string file;
    std::string reason;
  } kFiles[] = {
      {"a FIFO", Path("fifo-id"), "Reason: the machine id " + first + " cannot be read: it is a FIFO\n"},
      {"/dev/zero", "/dev/zero", no_id},
      {"a file of zeros", Path("zeros-id"), no_id},
  };
  const std::vector<std::string> kMachineGuid = {"Password", "/Username", "alice", "/Password",
                                                 "No-Id-Secret", "/MachineGUID", "/NotSecure"};
  for (const auto& f : kFiles) {
    for (const std::vector<std::string>* options : {&kProtectedPasswordFile, &kMachineGuid}) {
      SCOPED_TRACE(std::string(f.what) + (options == &kMachineGuid ? ", /MachineGUID" : ""));
      machine_id_file_ = f.file;
      std::vector<std::string> args = {Path("none.cred")};
      args.insert(args.end(), options->begin(), options->end());
      const RunResult refused = RunPiped(args);
      EXPECT_EQ(refused.exit_code, 255);
      EXPECT_TRUE(Has(refused.err, "NBSCF005E Cannot encrypt password. Rc = ")) << refused.err;
      EXPECT_TRUE(Has(refused.err, f.reason)) << refused.err;
      EXPECT_TRUE(Has(refused.err, kFailed));
      EXPECT_FALSE(std::filesystem::exists(Path("none.cred")));
    }
  }
}

// A file written with a machine id does not open once the id is gone, and the reader is told why
// rather than that the file is another user's.
TEST_F(QuillsetTest, AFileBoundToAMachineIdNamesTheMissingId) {
  SKIP_UNLESS_MACHINE_ID(MachineId::kOwn);
  std::vector<std::string> args = {Path("bound.cred")};
  args.insert(args.end(), kProtectedPasswordFile.begin(), kProtectedPasswordFile.end());
  const RunResult written = RunPiped(args);
  ASSERT_EQ(written.exit_code, 0) << written.err;
  std::filesystem::remove(root_ + "/machine-id");
  EXPECT_EQ(PasswordOf(args[0], {"DORIX", "", "corp\\alice", ""}).rfind("<error", 0), 0u);
  EXPECT_EQ(std::string(CNBGError::Current().GetLastErrorText().Cstr()),
            "NBSCF002E Failed to read credential file [" + args[0] +
                "]. Reason: this machine has no machine id: " + root_ + "/machine-id holds none");
}

// Convert of hand-written version-2 files: a password file becomes version 3 and keeps its old
// form beside it; a proxy file cannot be converted and stays as it was.
TEST_F(QuillsetTest, ConvertOfHandWrittenVersion2Files) {
  const std::string source =
      std::string(QS_CREDFILE_TESTDATA_DIR) + "/credv2_password_restricted.cred";
  const std::string file = Path("restricted.cred");
  std::filesystem::copy_file(source, file);
  const RunResult run = RunPiped({file, "Convert"});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.err, kDone);
  EXPECT_EQ(ReadFile(file + ".old"), ReadFile(source));
  EXPECT_TRUE(Has(ReadFile(file), "SecretFileVersion=3"));
  EXPECT_EQ(PasswordOf(file, {}), "Grüße 42");

  const std::string proxy_source = std::string(QS_CREDFILE_TESTDATA_DIR) + "/credv2_proxy.cred";
  const std::string proxy = Path("proxy.cred");
  std::filesystem::copy_file(proxy_source, proxy);
  const RunResult kept = RunPiped({proxy, "CONVERT"});
  EXPECT_EQ(kept.exit_code, 255);
  EXPECT_TRUE(Has(kept.err, "Failed to convert the credential file.\n")) << kept.err;
  EXPECT_TRUE(Has(kept.err, "Failed to convert secret file\n")) << kept.err;
  EXPECT_EQ(ReadFile(proxy), ReadFile(proxy_source));
}

}  // namespace
