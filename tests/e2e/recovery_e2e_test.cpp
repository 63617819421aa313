// Recovery through the real dorix against the emulator program, whose faults the test switches
// on its control port: a statement whose pooled connection went stale, or whose connection the
// vault dropped after the last reply, recovers on new connections and prints its result; a
// vault session ended on the vault's side fails with its code (a password session is not
// logged on again: the password is never kept), serves again after a new LOGON, and leaves a
// retrieved local file whole; a session logged on from a credential file written by quillset
// logs on again from the file on the next statement and prints its result.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"

namespace {

constexpr char kRecoverySeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n";

class RecoveryRoadTest : public ::testing::Test {
 protected:
  RecoveryRoadTest()
      : control_port_(FreePort()),
        road_(kRecoverySeed, {"--control-port", std::to_string(control_port_)}) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
    std::filesystem::create_directories(road_.dir() + "/work/out");
    work_ = road_.dir() + "/work";
    road_.Write("work/report.txt", "The quarterly figures.\n");
  }
  std::string Ok(const std::vector<std::string>& args, const std::string& input = "") {
    return road_.Ok(args, work_, input);
  }
  void LogOn() { Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_); }

  uint16_t control_port_;
  DorixRoad road_;
  std::string password_;
  std::string work_;
};

TEST_F(RecoveryRoadTest, StaleConnectionsRecoverAnEndedSessionFailsWithItsCode) {
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  LogOn();
  Ok({"OPENSAFE", "SAFE=Demo"});
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"});
  const std::string retrieved = road_.dir() + "/work/out/report.txt";
  ASSERT_EQ(road_.Read(retrieved), "The quarterly figures.\n");

  // The vault says the pooled connection is stale once: new connections, the same answer.
  ASSERT_EQ(Control(control_port_, "fail QELPE266E SafesList 1"), "OK");
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  // The vault closes every connection after its reply: the next statement still answers.
  ASSERT_EQ(Control(control_port_, "drop after-reply"), "OK");
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  ASSERT_EQ(Control(control_port_, "clear"), "OK");

  // The vault forgets the session: the statement fails with the vault's code, and the
  // retrieve that fails over the local file leaves it as it was.
  ASSERT_EQ(Control(control_port_, "end-session demo"), "OK 1");
  const RunResult lost = road_.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work_);
  EXPECT_EQ(lost.exit_code, 255);
  EXPECT_NE(lost.err.find("QELCM040S"), std::string::npos) << lost.err;
  // The transport's text leaves the vault's name out; the statement's message names it.
  EXPECT_NE(lost.err.find("logged off from Vault Demo (Diagnostic information: 540)"),
            std::string::npos)
      << lost.err;
  const RunResult retrieve =
      road_.Dorix({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"}, work_);
  EXPECT_NE(retrieve.exit_code, 0);
  EXPECT_EQ(road_.Read(retrieved), "The quarterly figures.\n");
  EXPECT_EQ(road_.Read(road_.dir() + "/work/report.txt"), "The quarterly figures.\n");

  LogOn();
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  // A second LOGON of the same user and vault shares the vault's session: the vault answers
  // that the user is logged on, and the new logon takes the session's connection over.
  LogOn();
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(Control(control_port_, "status").rfind("OK sessions=1 ", 0), 0u)
      << Control(control_port_, "status");
  // LOGOFF ends the session on the vault.
  Ok({"LOGOFF"});
  EXPECT_EQ(Control(control_port_, "status").rfind("OK sessions=0 ", 0), 0u)
      << Control(control_port_, "status");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

TEST_F(RecoveryRoadTest, ACredentialFileSessionEndedByTheVaultLogsOnAgain) {
  const std::string file = road_.dir() + "/demo.cred";
  // The file opens only for the application that logs on with it, so the relogon must send the
  // logon's client id again.
  ASSERT_EQ(QuillsetDemoCredentialFile(file, road_.dir()), 0);
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  Ok({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file, "CLIENTID=DORIX"});
  Ok({"OPENSAFE", "SAFE=Demo"});
  Ok({"STOREFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=."});
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");

  // The vault forgets the session: the next statement logs on again from the file and
  // answers; so does the one after it, and the retrieve writes the whole file.
  ASSERT_EQ(Control(control_port_, "end-session demo"), "OK 1");
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  ASSERT_EQ(Control(control_port_, "end-session demo"), "OK 1");
  Ok({"RETRIEVEFILE", "SAFE=Demo", "FILE=report.txt", "LOCALFOLDER=out"});
  EXPECT_EQ(road_.Read(road_.dir() + "/work/out/report.txt"), "The quarterly figures.\n");
  EXPECT_EQ(road_.Read(road_.dir() + "/work/report.txt"), "The quarterly figures.\n");
  // The file still logs on: a new LOGON from it works.
  Ok({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file, "CLIENTID=DORIX"});
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A user that locked itself is unlocked by UNLOCK with the session's credential file: a new
// logon from the file, which the vault refuses a locked user, works again.
TEST_F(RecoveryRoadTest, UnlockFromTheCredentialFile) {
  const std::string file = road_.dir() + "/demo.cred";
  ASSERT_EQ(QuillsetDemoCredentialFile(file, road_.dir()), 0);
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  Ok({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file, "CLIENTID=DORIX"});
  // Another user is neither locked nor unlocked: both are refused unsent, and the session's own
  // user is not locked by them.
  for (const char* command : {"LOCK", "UNLOCK"}) {
    const RunResult other = road_.Dorix({command, "USER=carol"}, work_);
    EXPECT_EQ(other.exit_code, 255) << other.out;
    EXPECT_NE(other.err.find(std::string(command) +
                             " acts on the session's own user [demo], not on user [carol]"),
              std::string::npos)
        << other.err;
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  }
  Ok({"LOCK", "USER=demo"});
  Ok({"UNLOCK", "USER=demo"});
  Ok({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file, "CLIENTID=DORIX"});
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// The vault holds one session per user: a second session server's LOGON of the same user is
// refused while the first holds it, and FAILIFCONNECTED=NO ends the first one's instead.
TEST_F(RecoveryRoadTest, ASecondSessionServerOfTheUserEndsTheFirstOnlyWhenAsked) {
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  LogOn();
  const std::string other = "SESSIONID=" + road_.session_id() + "b";
  ASSERT_EQ(road_.Dorix({"INIT", other}, work_).exit_code, 0);
  Ok({"DEFINE", other, "VAULT=Demo", "ADDRESS=127.0.0.1",
      "PORT=" + std::to_string(road_.port())});

  const RunResult refused =
      road_.Dorix({"LOGON", other, "VAULT=Demo", "USER=demo"}, work_, password_);
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("QELTS515E"), std::string::npos) << refused.err;
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n") << "the first serves on";

  Ok({"LOGON", other, "VAULT=Demo", "USER=demo", "FAILIFCONNECTED=NO"}, password_);
  EXPECT_EQ(Ok({"SAFESLIST", other, "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(Control(control_port_, "status").rfind("OK sessions=1 ", 0), 0u)
      << Control(control_port_, "status");
  const RunResult ended = road_.Dorix({"SAFESLIST", "OUTPUT (NAME)"}, work_);
  EXPECT_EQ(ended.exit_code, 255);
  EXPECT_NE(ended.err.find("QELCM040S"), std::string::npos) << ended.err;

  EXPECT_EQ(road_.Dorix({"TERM", other}, work_).exit_code, 0);
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// The session server is killed while logged on: the vault keeps the user's session, which
// nothing ends any more. The next server's LOGON of the user is refused with the vault's
// QELTS515E, by password and from a credential file, and the message names the way out:
// FAILIFCONNECTED=NO, which ends the orphan and logs on.
TEST_F(RecoveryRoadTest, AfterAKilledServerTheRefusedLogonNamesTheWayOut) {
  const std::string file = road_.dir() + "/demo.cred";
  ASSERT_EQ(QuillsetDemoCredentialFile(file, road_.dir()), 0);
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  LogOn();
  const std::string socket_path = road_.dir() + "/run/dorix/DORIX_PIPE" + road_.session_id();
  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un where{};
  where.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.size(), sizeof where.sun_path);
  std::memcpy(where.sun_path, socket_path.c_str(), socket_path.size() + 1);
  ucred server{};
  socklen_t len = sizeof server;
  ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&where), sizeof where), 0);
  ASSERT_EQ(getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &len), 0);
  close(fd);
  ASSERT_GT(server.pid, 0);
  ASSERT_EQ(kill(server.pid, SIGKILL), 0);
  for (int i = 0; i < 250 && kill(server.pid, 0) == 0; ++i) {
    usleep(20 * 1000);
  }
  unlink(socket_path.c_str());

  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  const struct {
    const char* what;
    std::vector<std::string> logon;
    std::string input;
  } kLogons[] = {
      {"by password", {"LOGON", "VAULT=Demo", "USER=demo"}, password_},
      {"from a credential file",
       {"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file, "CLIENTID=DORIX"},
       ""},
  };
  for (const auto& c : kLogons) {
    SCOPED_TRACE(c.what);
    const RunResult refused = road_.Dorix(c.logon, work_, c.input);
    EXPECT_EQ(refused.exit_code, 255);
    EXPECT_NE(refused.err.find("QELTS515E User demo is already logged on."), std::string::npos)
        << refused.err;
    EXPECT_NE(refused.err.find("FAILIFCONNECTED=NO"), std::string::npos) << refused.err;
  }
  Ok({"LOGON", "VAULT=Demo", "USER=demo", "FAILIFCONNECTED=NO"}, password_);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(Control(control_port_, "status").rfind("OK sessions=1 ", 0), 0u)
      << Control(control_port_, "status");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A second LOGON of the user in the same session server shares the first's vault session (the
// vault refuses a second one with QELTS515E) and prints what the first printed.
TEST_F(RecoveryRoadTest, ASecondLogonOfTheUserPrintsWhatTheFirstPrinted) {
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  const std::vector<std::string> logon = {"LOGON", "VAULT=Demo", "USER=demo",
                                          "OUTPUT (LASTLOGONDATE, PASSWORDEXPIRATIONDATE)"};
  const std::string first = Ok(logon, password_);
  ASSERT_NE(first.find_first_of("0123456789"), std::string::npos) << first;
  EXPECT_EQ(Ok(logon, password_), first);
  EXPECT_EQ(Control(control_port_, "status").rfind("OK sessions=1 ", 0), 0u)
      << Control(control_port_, "status");
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// An expired password: a password logon that does not change it is refused with the vault's
// QELTS203E; a logon from a credential file changes it during the logon to a new random one
// that the file keeps (with or without AUTOCHANGEPASSWORD: a file whose password expired
// is logged on once more with the change), and the file logs on again afterwards.
TEST_F(RecoveryRoadTest, AnExpiredPasswordIsChangedAtTheCredentialFileLogon) {
  const std::string file = road_.dir() + "/demo.cred";
  ASSERT_EQ(QuillsetDemoCredentialFile(file, road_.dir()), 0);
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  const std::vector<std::string> from_file = {"LOGON", "VAULT=Demo", "USER=demo",
                                              "LOGONFILE=" + file, "CLIENTID=DORIX"};
  ASSERT_EQ(Control(control_port_, "expire-password demo"), "OK");
  const RunResult refused = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("QELTS203E"), std::string::npos) << refused.err;
  for (const char* change : {"AUTOCHANGEPASSWORD=YES", "AUTOCHANGEPASSWORD=NO"}) {
    SCOPED_TRACE(change);
    ASSERT_EQ(Control(control_port_, "expire-password demo"), "OK");
    const std::string file_before = road_.Read(file);
    std::vector<std::string> logon = from_file;
    logon.push_back(change);
    Ok(logon);
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
    EXPECT_NE(road_.Read(file), file_before) << "the file holds the new password";
    // The password is no longer expired: the file logs on without a change.
    Ok(from_file);
    EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Demo\n\n");
  }
  // The first password is the vault's no longer.
  const RunResult old = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, password_);
  EXPECT_EQ(old.exit_code, 255);
  EXPECT_NE(old.err.find("QELTS004E"), std::string::npos) << old.err;
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// |text| in lower case, as a file's bindings are compared.
std::string Lower(std::string text) {
  for (char& c : text) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return text;
}

// A file restricted to an operating-system user named plainly binds that user on this machine:
// it logs on for the user who runs dorix, named alone or with the machine's short host name, and
// for no other user.
TEST_F(RecoveryRoadTest, ACredentialFileForAPlainOSUserLogsOnForThatUser) {
  const passwd* me = getpwuid(geteuid());
  ASSERT_NE(me, nullptr);
  const std::string user = me->pw_name;
  char host[256] = {};
  ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
  const std::string short_host = std::string(host).substr(0, std::string(host).find('.'));
  ASSERT_EQ(road_.Dorix({"INIT"}, work_).exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  const struct {
    std::string os_user;
    int exit_code;
  } kCases[] = {
      {user, 0},
      {short_host + "\\" + user, 0},
      {user + "x", 255},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.os_user);
    const std::string file = road_.dir() + "/bound.cred";
    std::filesystem::remove(file);
    ASSERT_EQ(Quillset({file, "Password", "/Username", "demo", "/Password", "Demo-Pw-1", "/AppType",
                        "DORIX", "/OSUsername", c.os_user, "/NotSecure"},
                       road_.dir()),
              0);
    const RunResult logon = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo", "LOGONFILE=" + file,
                                         "CLIENTID=DORIX", "AUTOCHANGEPASSWORD=NO"},
                                        work_);
    EXPECT_EQ(logon.exit_code, c.exit_code) << logon.err;
    if (c.exit_code != 0) {
      EXPECT_NE(logon.err.find("NBSCF034E"), std::string::npos) << logon.err;
      // The refusal names what the file is bound to, with the user this side presents.
      EXPECT_NE(logon.err.find("The file is bound to the application type (here DORIX), the OS "
                               "user (here " +
                               Lower(short_host + "\\" + user) +
                               "); one of them is not what it was when the file was written."),
                std::string::npos)
          << logon.err;
      EXPECT_EQ(logon.err.find("Demo-Pw-1"), std::string::npos);
    }
  }
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
