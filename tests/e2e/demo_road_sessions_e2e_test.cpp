// The session a statement runs in, end to end through the real dorix and two emulators: a
// statement that names another vault or user than the session's logon is refused before it
// reaches a vault (also in a script, and after a logon to the other vault failed), one that names
// the session's own in another letter case runs; the statements of a script run in the session
// that EXECUTEFILE names; and an empty value before the output clause stays empty. Two vaults
// or two users whose names differ in more than the case of A to Z are two sessions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/RecoveryRoadSupport.h"

namespace {

// Both vaults know roadie with the same password and have a safe Ops; each has a safe of its
// own, so that a list shows which vault answered.
constexpr char kSeedA[] =
    "user roadie password=Road-Pw-1 authorizations=32\n"
    "user bob\n"
    "safe Ops\n"
    "owner Ops roadie permissions=all\n"
    "safe OnlyA\n"
    "owner OnlyA roadie permissions=all\n"
    "user jose password=Jose-Pw-1\n"
    "safe OfJose\n"
    "owner OfJose jose permissions=all\n"
    "user Jos\xC3\xA9 password=Jose-Accent-Pw-2\n"
    "safe OfAccentedJose\n"
    "owner OfAccentedJose Jos\xC3\xA9 permissions=all\n";
constexpr char kSeedB[] =
    "user roadie password=Road-Pw-1 safes-admin\n"
    "safe Ops\n"
    "owner Ops roadie permissions=all\n"
    "safe OnlyB\n"
    "owner OnlyB roadie permissions=all\n";

// The session logged on to vault A; vault B is defined too, at its own emulator.
class SessionsRoadTest : public DorixRoadTest {
 protected:
  SessionsRoadTest()
      : DorixRoadTest(kSeedA),
        control_b_(FreePort()),
        vault_b_(kSeedB, {"--control-port", std::to_string(control_b_)}) {
    password_ = road_.Write("password", "Road-Pw-1\n");
    wrong_password_ = road_.Write("wrong-password", "Not-The-Pw\n");
    road_.Write("work/r.txt", "the run book\n");
  }

  void LogOnToA() {
    ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
    for (const auto& [name, port] : {std::pair{"A", road_.port()}, {"B", vault_b_.port()}}) {
      Ok({"DEFINE", std::string("VAULT=") + name, "ADDRESS=127.0.0.1",
          "PORT=" + std::to_string(port)});
    }
    const RunResult logon = road_.Dorix({"LOGON", "VAULT=A", "USER=roadie"}, work_, password_);
    ASSERT_EQ(logon.exit_code, 0) << logon.err;
    Ok({"OPENSAFE", "SAFE=Ops"});
  }

  std::string OpsFiles() { return Ok({"FILESLIST", "SAFE=Ops", "OUTPUT (NAME)"}); }

  uint16_t control_b_;
  DorixRoad vault_b_;
  std::string password_;
  std::string wrong_password_;
};

std::string Joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) {
    text += word + " ";
  }
  return text;
}

// After a logon to B failed the session is still A's: a statement that names B (or a vault
// that does not exist, or another user) is refused with the names of both sides, and nothing
// reaches A; naming A and roadie in other letter cases runs on A. A command's own USER (the user
// INSPECTUSER reads the log of) is no session selector.
TEST_F(SessionsRoadTest, AStatementNamingAnotherVaultOrUserIsRefused) {
  ASSERT_NO_FATAL_FAILURE(LogOnToA());
  const RunResult failed = road_.Dorix({"LOGON", "VAULT=B", "USER=roadie"}, work_,
                                       wrong_password_);
  ASSERT_EQ(failed.exit_code, 255);

  const struct {
    std::vector<std::string> statement;
    const char* named;  // what the refusal says the statement named
  } kRefused[] = {
      {{"SAFESLIST", "VAULT=B", "USER=roadie", "OUTPUT (NAME)"}, "Vault [B] and user [roadie]"},
      {{"SAFESLIST", "VAULT=NoSuchVault", "OUTPUT (NAME)"}, "Vault [NoSuchVault]"},
      {{"SAFESLIST", "USER=bob", "OUTPUT (NAME)"}, "user [bob]"},
      {{"STOREFILE", "VAULT=B", "SAFE=Ops", "FOLDER=Root", "FILE=r.txt", "LOCALFOLDER=."},
       "Vault [B]"},
      {{"INSPECTUSER", "VAULT=B", "USER=roadie"}, "Vault [B]"},
      {{"LOGOFF", "VAULT=B"}, "Vault [B]"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(Joined(c.statement));
    const RunResult r = road_.Dorix(c.statement, work_);
    EXPECT_EQ(r.exit_code, 255);
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("NBSSM009E"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(c.named), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("Vault [A] as user [roadie]"), std::string::npos) << r.err;
  }
  EXPECT_EQ(OpsFiles(), "\n");

  EXPECT_EQ(Ok({"SAFESLIST", "VAULT=a", "USER=ROADIE", "OUTPUT (NAME)"}), "OnlyA\nOps\n\n");
  Ok({"STOREFILE", "VAULT=a", "SAFE=Ops", "FOLDER=Root", "FILE=r.txt", "LOCALFOLDER=."});
  EXPECT_EQ(OpsFiles(), "r.txt\n\n");
  // bob has no log, and A's vault (not dorix) answers for him.
  EXPECT_EQ(Ok({"INSPECTUSER", "VAULT=A", "USER=bob", "OUTPUT (CODE)"}), "\n");
  EXPECT_EQ(Ok({"LOGOFF", "VAULT=A", "USER=roadie"}), "");
}

// A logon from a credential file is the file's user's, whatever its USER says: the statements
// that name that user run, and one that names the USER of the LOGON is refused, naming the
// file's user as the session's.
TEST_F(SessionsRoadTest, ASessionFromALogonFileIsTheFilesUsers) {
  ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
  Ok({"DEFINE", "VAULT=A", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  Ok({"CREATELOGONFILE", "LOGONFILE=roadie.cred", "USERNAME=roadie", "PASSWORD=Road-Pw-1"});
  Ok({"LOGON", "VAULT=A", "USER=bob", "LOGONFILE=roadie.cred", "AUTOCHANGEPASSWORD=NO"});
  EXPECT_EQ(Ok({"SAFESLIST", "USER=roadie", "OUTPUT (NAME)"}), "OnlyA\nOps\n\n");
  const RunResult r = road_.Dorix({"SAFESLIST", "USER=bob", "OUTPUT (NAME)"}, work_);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("NBSSM009E The statement names user [bob], but the session is logged on "
                       "to Vault [A] as user [roadie]"),
            std::string::npos)
      << r.err;
}

// A script whose logon to B failed stops at the statement that names B, before the statements
// behind it, and wrote nothing into A's safe.
TEST_F(SessionsRoadTest, AScriptStopsAtAStatementNamingAnotherVault) {
  ASSERT_NO_FATAL_FAILURE(LogOnToA());
  road_.Write("work/script.txt",
              "SAFESLIST VAULT=A OUTPUT (NAME);\n"
              "STOREFILE VAULT=B SAFE=Ops FOLDER=Root FILE=r.txt LOCALFOLDER=.;\n"
              "STOREFILE SAFE=Ops FOLDER=Root FILE=r.txt LOCALFOLDER=.;\n");
  const RunResult r = road_.Dorix({"EXECUTEFILE", "FILENAME=script.txt"}, work_);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.out, "OnlyA\nOps\n\n");
  EXPECT_NE(r.err.find("NBSSM009E"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 2 (STOREFILE) failed"), std::string::npos) << r.err;
  EXPECT_EQ(OpsFiles(), "\n");
}

// The statements of a script without a SESSIONID of their own run in the session that
// EXECUTEFILE names, whatever DORIXSESSIONID says (or when it is not set); one with its own
// SESSIONID keeps it.
TEST_F(SessionsRoadTest, AScriptRunsInTheSessionThatExecutefileNames) {
  ASSERT_NO_FATAL_FAILURE(LogOnToA());
  road_.Write("work/script.txt", "SAFESLIST OUTPUT (NAME);\n");
  road_.Write("work/elsewhere.txt", "SAFESLIST SESSIONID=nosuch OUTPUT (NAME);\n");
  const std::string session = "SESSIONID=" + road_.session_id();
  // env runs dorix with the environment changed; the road's own program serves the rest.
  road_.UseProgram("/usr/bin/env");
  const struct {
    std::vector<std::string> environment;
    const char* script;
    int exit_code;
    const char* out;
  } kCases[] = {
      {{"-u", "DORIXSESSIONID"}, "script.txt", 0, "OnlyA\nOps\n\n"},
      {{"DORIXSESSIONID=nosuch"}, "script.txt", 0, "OnlyA\nOps\n\n"},
      {{"-u", "DORIXSESSIONID"}, "elsewhere.txt", 255, ""},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> args = c.environment;
    args.insert(args.end(), {DORIX_BINARY, "EXECUTEFILE", session,
                             std::string("FILENAME=") + c.script});
    SCOPED_TRACE(Joined(args));
    const RunResult r = road_.Dorix(args, work_);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    EXPECT_EQ(r.out, c.out);
    if (c.exit_code != 0) {
      EXPECT_NE(r.err.find("nosuch"), std::string::npos) << r.err;
    }
  }
  road_.UseProgram(DORIX_BINARY);
}

// Vault names that differ in an accent name two vaults (the registry keeps both), and a logon to
// the second while the first's session runs is a session of the second: B sees the logon, and
// the statements that name it are served by B. The same for two users whose names differ in an
// accent, each with a password of their own: the second logon is the second user's.
TEST_F(SessionsRoadTest, NamesThatDifferInAnAccentAreTwoSessions) {
  ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
  const std::string accented = "\xC3\x89t\xC3\xA9";  // "Ete" with both accents
  Ok({"DEFINE", "VAULT=" + accented, "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  Ok({"DEFINE", "VAULT=ete", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(vault_b_.port())});
  Ok({"LOGON", "VAULT=" + accented, "USER=roadie"}, password_);
  ASSERT_EQ(Control(control_b_, "status").rfind("OK sessions=0 ", 0), 0u)
      << Control(control_b_, "status");
  const RunResult logon_b = road_.Dorix({"LOGON", "VAULT=ete", "USER=roadie"}, work_, password_);
  ASSERT_EQ(logon_b.exit_code, 0) << logon_b.err;
  EXPECT_EQ(Control(control_b_, "status").rfind("OK sessions=1 ", 0), 0u)
      << Control(control_b_, "status");
  EXPECT_EQ(Ok({"SAFESLIST", "VAULT=ete", "OUTPUT (NAME)"}), "OnlyB\nOps\n\n");
  Ok({"ADDSAFE", "VAULT=ete", "SAFE=MadeForB"});
  EXPECT_EQ(Ok({"SAFESLIST", "VAULT=ete", "OUTPUT (NAME)"}), "MadeForB\nOnlyB\nOps\n\n");

  // A's safes stay as they were: a session on A, from a logon of its own, lists them.
  const struct {
    const char* user;
    std::string password;
    const char* safes;  // what the user's session lists
  } kUsers[] = {
      {"roadie", password_, "OnlyA\nOps\n\n"},
      {"jose", road_.Write("jose-password", "Jose-Pw-1\n"), "OfJose\n\n"},
      {"Jos\xC3\xA9", road_.Write("accented-password", "Jose-Accent-Pw-2\n"),
       "OfAccentedJose\n\n"},
  };
  for (const auto& u : kUsers) {
    SCOPED_TRACE(u.user);
    const RunResult logon =
        road_.Dorix({"LOGON", "VAULT=" + accented, std::string("USER=") + u.user}, work_,
                    u.password);
    ASSERT_EQ(logon.exit_code, 0) << logon.err;
    EXPECT_EQ(Ok({"SAFESLIST", "VAULT=" + accented, "OUTPUT (NAME)"}), u.safes);
  }
}

// "NAME=" followed by the output clause: the value is empty and the clause asks for the outputs.
TEST_F(SessionsRoadTest, AnEmptyValueBeforeTheOutputClauseStaysEmpty) {
  ASSERT_NO_FATAL_FAILURE(LogOnToA());
  Ok({"STOREFILE", "SAFE=Ops", "FOLDER=Root", "FILE=r.txt", "LOCALFOLDER=."});
  EXPECT_EQ(Ok({"FINDFILES", "SAFE=Ops", "FILECATEGORIESSEPARATOR=", "OUTPUT (NAME)"}),
            "r.txt\n\n");
  // The vault is asked for the empty folder, not for one named "OUTPUT (NAME)".
  const RunResult r = road_.Dorix({"FILESLIST", "SAFE=Ops", "FOLDER=", "OUTPUT (NAME)"}, work_);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_NE(r.err.find("QELTS826E Folder  was not found"), std::string::npos) << r.err;
}

}  // namespace
