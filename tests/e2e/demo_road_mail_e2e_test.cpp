// MAILUSER and SAFESLOG end to end through the real dorix and vaultemu binaries. MAILUSER looks
// the recipient's addresses up in the vault and hands the mail to a real SMTP server on loopback
// (aiosmtpd, writing what it takes into a Maildir), where the test reads the delivered message;
// SAFESLOG prints the time each safe the user holds open was opened.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "testsupport/TestPeer.h"

namespace {

constexpr char kPython[] = "/usr/bin/python3";
constexpr char kAiosmtpd[] = "/usr/lib/python3/dist-packages/aiosmtpd";

constexpr char kSeed[] =
    "user admin password=Admin-Pw-1 users-admin safes-admin\n"
    "safe Alpha\n"
    "safe Beta\n"
    "safe Gamma\n"
    "owner Alpha admin permissions=all\n"
    "owner Beta admin permissions=all\n"
    "owner Gamma admin permissions=all\n";

// A loopback port that was free a moment ago.
unsigned FreePort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  unsigned port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  close(fd);
  return port;
}

bool Accepts(unsigned port) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<uint16_t>(port));
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// aiosmtpd on 127.0.0.1:|port|, delivering into the Maildir |maildir|.
class SmtpPeer {
 public:
  SmtpPeer(const std::string& maildir, unsigned port) {
    for (const char* sub : {"/tmp", "/new", "/cur"}) {
      std::filesystem::create_directories(maildir + sub);
    }
    pid_ = fork();
    if (pid_ == 0) {
      const std::string listen = "127.0.0.1:" + std::to_string(port);
      execl(kPython, kPython, "-m", "aiosmtpd", "-n", "-l", listen.c_str(), "-c",
            "aiosmtpd.handlers.Mailbox", maildir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    for (int i = 0; i < 200 && !ready_; ++i) {
      int status = 0;
      if (waitpid(pid_, &status, WNOHANG) == pid_) {
        why_ = "aiosmtpd ended with status " + std::to_string(WEXITSTATUS(status));
        pid_ = -1;
        return;
      }
      ready_ = Accepts(port);
      if (!ready_) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (!ready_) {
      why_ = "aiosmtpd did not listen on port " + std::to_string(port) + " within 10 seconds";
    }
  }
  ~SmtpPeer() { Stop(); }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
      pid_ = -1;
    }
  }
  bool ready() const { return ready_; }
  const std::string& why() const { return why_; }

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
  std::string why_;
};

class MailRoadTest : public DorixRoadTest {
 protected:
  MailRoadTest() : DorixRoadTest(kSeed) { password_ = road_.Write("password", "Admin-Pw-1\n"); }
  ~MailRoadTest() override {
    unsetenv("DORIX_SMTP_SERVER");
    unsetenv("DORIX_MAIL_FROM");
  }

  // The messages delivered so far, oldest first.
  std::vector<std::string> Delivered() const {
    std::vector<std::filesystem::path> files;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(maildir() + "/new", ignored)) {
      files.push_back(entry.path());
    }
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
      return std::filesystem::last_write_time(a) < std::filesystem::last_write_time(b);
    });
    std::vector<std::string> messages;
    for (const auto& f : files) {
      messages.push_back(road_.Read(f.string()));
    }
    return messages;
  }
  std::string maildir() const { return road_.dir() + "/maildir"; }

  std::string password_;
};

// The header |name| of |message| (aiosmtpd keeps the lines as they came, with "\n" ends).
std::string HeaderOf(const std::string& message, const std::string& name) {
  size_t at = message.rfind(name + ": ", 0) == 0 ? 0 : message.find("\n" + name + ": ");
  if (at == std::string::npos) {
    return "";
  }
  at += (at == 0 ? 0 : 1) + name.size() + 2;
  size_t end = message.find('\n', at);
  while (end != std::string::npos && end + 1 < message.size() && message[end + 1] == ' ') {
    end = message.find('\n', end + 1);
  }
  std::string value = message.substr(at, end - at);
  std::erase(value, '\r');
  return value;
}

TEST_F(MailRoadTest, AMailReachesTheRecipientsAddressesThroughTheMailServer) {
  const unsigned port = FreePort();
  ASSERT_NE(port, 0u);
  SmtpPeer smtp(maildir(), port);
  if (!smtp.ready()) {
    NB_PEER_UNAVAILABLE("aiosmtpd (python3-aiosmtpd)",
                        testpeer::Installed(kPython) && std::filesystem::exists(kAiosmtpd),
                        smtp.why());
  }
  setenv("DORIX_SMTP_SERVER", ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
  setenv("DORIX_MAIL_FROM", "vault@example.com", 1);
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", password_));
  Ok({"ADDUSER", "DESTUSER=carol", "PASSWORD=Carol-Pw-1", "HEMAIL=carol@home.example",
      "BEMAIL=carol@work.example"});
  Ok({"ADDUSER", "DESTUSER=dave", "PASSWORD=Dave-Pw-1"});

  // Each statement, its exit status, the text its failure names, and the recipients of the
  // message it delivered ("" none).
  const struct {
    std::vector<std::string> statement;
    int exit_code;
    const char* error;
    const char* to;
  } kCases[] = {
      {{"MAILUSER", "RECIPIENTUSER=carol", "USEHOMEMAIL=YES", "USEBUSINESSMAIL=YES",
        "SUBJECT=Quarterly report", "TEXT=It is in the safe.\n.\nRegards"},
       0, nullptr, "carol@home.example,\n carol@work.example"},
      // The other address is empty and passed over.
      {{"MAILUSER", "RECIPIENTUSER=carol", "USEBUSINESSMAIL=YES", "USEOTHERMAIL=YES",
        "SUBJECT=x\nBcc: eve@example.com", "TEXT=hello"},
       0, nullptr, "carol@work.example"},
      {{"MAILUSER", "RECIPIENTUSER=carol", "USEOTHERMAIL=YES", "TEXT=hello"}, 255,
       "has no mail address", ""},
      {{"MAILUSER", "RECIPIENTUSER=dave", "USEHOMEMAIL=YES", "TEXT=hello"}, 255,
       "has no mail address", ""},
      {{"MAILUSER", "RECIPIENTUSER=nobody", "USEHOMEMAIL=YES"}, 255, "QELTS811E", ""},
  };
  size_t delivered = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.statement[1] + " " + c.statement[2]);
    const RunResult r = road_.Dorix(c.statement, work_);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, "");
    if (c.error != nullptr) {
      EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
    }
    // The server has taken the message when the statement ends.
    const std::vector<std::string> messages = Delivered();
    if (*c.to == '\0') {
      EXPECT_EQ(messages.size(), delivered);
      continue;
    }
    ASSERT_EQ(messages.size(), delivered + 1);
    const std::string& m = messages[delivered++];
    EXPECT_EQ(HeaderOf(m, "To"), c.to);
    EXPECT_EQ(HeaderOf(m, "From"), "vault@example.com");
    EXPECT_EQ(HeaderOf(m, "X-MailFrom"), "vault@example.com");
    EXPECT_EQ(HeaderOf(m, "Bcc"), "") << "the subject added no header";
  }
  const std::vector<std::string> messages = Delivered();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(HeaderOf(messages[0], "Subject"), "Quarterly report");
  EXPECT_NE(messages[0].find("\nIt is in the safe.\n.\nRegards"), std::string::npos)
      << "the dot line came back as the text had it: " << messages[0];
  EXPECT_EQ(HeaderOf(messages[0], "X-RcptTo"), "carol@home.example, carol@work.example");
  EXPECT_EQ(HeaderOf(messages[1], "Subject"), "=?UTF-8?B?eApCY2M6IGV2ZUBleGFtcGxlLmNvbQ==?=");

  // With the mail server gone, the statement fails and says why.
  smtp.Stop();
  const RunResult gone = road_.Dorix(
      {"MAILUSER", "RECIPIENTUSER=carol", "USEHOMEMAIL=YES", "TEXT=hello"}, work_);
  EXPECT_EQ(gone.exit_code, 255);
  EXPECT_NE(gone.err.find("cannot be reached"), std::string::npos) << gone.err;
  Ok({"LOGOFF"});
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// SAFESLOG prints one line per safe the user holds open, with the time it was opened: the time
// of its OPENSAFE, in the order of the safes list; a closed safe leaves the log. (The client ends
// every reply's text with a line end of its own.)
TEST_F(MailRoadTest, TheSafesLogShowsWhenEachOpenSafeWasOpened) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", password_));
  EXPECT_EQ(Ok({"SAFESLOG", "OUTPUT (OPENDATE)"}), "\n");
  const int64_t before_gamma = std::time(nullptr);
  Ok({"OPENSAFE", "SAFE=Gamma"});
  const int64_t after_gamma = std::time(nullptr);
  std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  const int64_t before_alpha = std::time(nullptr);
  Ok({"OPENSAFE", "SAFE=Alpha"});
  const int64_t after_alpha = std::time(nullptr);

  const std::string raw = Ok({"SAFESLOG", "OUTPUT (OPENDATE, RAW)"});
  int64_t alpha = 0;
  int64_t gamma = 0;
  ASSERT_EQ(std::sscanf(raw.c_str(), "%ld\n%ld\n", &alpha, &gamma), 2) << raw;
  EXPECT_EQ(raw, std::to_string(alpha) + "\n" + std::to_string(gamma) + "\n\n");
  EXPECT_GE(alpha, before_alpha);
  EXPECT_LE(alpha, after_alpha);
  EXPECT_GE(gamma, before_gamma);
  EXPECT_LE(gamma, after_gamma);
  // Without RAW the time is text; ENCLOSE quotes it.
  const std::string text = Ok({"SAFESLOG", "OUTPUT (OPENDATE, ENCLOSE)"});
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 3) << text;
  EXPECT_EQ(text[0], '"') << text;
  EXPECT_EQ(text.find(std::to_string(alpha)), std::string::npos) << text;

  Ok({"CLOSESAFE", "SAFE=Alpha"});
  EXPECT_EQ(Ok({"SAFESLOG", "OUTPUT (OPENDATE, RAW)"}), std::to_string(gamma) + "\n\n");
  Ok({"LOGOFF"});
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
