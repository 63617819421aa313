// Values that are not what they print as, end to end through the real dorix and vaultemu: secrets
// and texts whose bytes are not UTF-8 (which the Unicode form of a request would turn into
// U+FFFD, two passwords reading as one), stored values that would forge the fields or records
// of a printed line, and vault and user names that print alike (blanks at an end, invisible
// format characters).
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

constexpr char kSeed[] = "user admin password=Admin-Pw-1 users-admin safes-admin\n";

class TextValuesRoadTest : public DorixRoadTest {
 protected:
  TextValuesRoadTest() : DorixRoadTest(kSeed) {}

  void SetUp() override {
    admin_ = road_.Write("admin-password", "Admin-Pw-1\n");
    ASSERT_NO_FATAL_FAILURE(BeginAs("admin", admin_));
  }

  std::string admin_;
};

// The refusal names the parameter and shows nothing of the value; the statement reached no
// vault (the user, the safe are not there afterwards).
TEST_F(TextValuesRoadTest, SecretsAndTextsThatAreNotUtf8AreRefusedBeforeTheVault) {
  const std::string latin = road_.Write("work/latin-password", "P\xE4ss-Word-1\n");
  const struct {
    std::vector<std::string> statement;
    std::string input;  // standard input ("" none)
    const char* parameter;
  } kCases[] = {
      {{"ADDUSER", "DESTUSER=lat", "PASSWORD=P\xE4ss-Word-1", "CHANGEPASSWORD=NO"}, "", "PASSWORD"},
      {{"ADDUSER", "DESTUSER=lat", "PASSWORD=@file:latin-password"}, "", "PASSWORD"},
      {{"ADDUSER", "DESTUSER=lat", "PASSWORD=@-"}, latin, "PASSWORD"},
      {{"ADDUSER", "DESTUSER=lat", "PASSWORD=Good-Pass-12", "NOTES=caf\xE9"}, "", "NOTES"},
      {{"ADDSAFE", "SAFE=Cafe", "DESCRIPTION=caf\xE9"}, "", "DESCRIPTION"},
      {{"SETPASSWORD", "PASSWORD=Admin-Pw-1", "NEWPASSWORD=N\xF6w-Pass-12"}, "", "NEWPASSWORD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.statement[0] + " " + c.parameter);
    const RunResult r = road_.Dorix(c.statement, work_, c.input);
    EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
    EXPECT_NE(r.err.find(std::string("GXRPT114E Input parameter [") + c.parameter + "]"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.err.find("ss-Word"), std::string::npos) << "the value is shown: " << r.err;
    EXPECT_EQ(r.err.find("caf"), std::string::npos) << "the value is shown: " << r.err;
  }
  EXPECT_EQ(Ok({"USERSLIST", "OUTPUT (NAME)"}), "admin\n\n");
  EXPECT_EQ(road_.Dorix({"SAFEDETAILS", "SAFE=Cafe", "OUTPUT (NAME)"}, work_).exit_code, 255);

  // A name whose own rule sees only its Unicode form is refused as the others are, quoting the
  // byte, before the vault is asked for a safe or folder named with U+FFFD.
  Ok({"ADDSAFE", "SAFE=Names"});
  Ok({"OPENSAFE", "SAFE=Names"});
  const struct {
    std::vector<std::string> statement;
    const char* message;
  } kNames[] = {
      {{"FINDFILES", "SAFE=a\xFF-b", "OUTPUT (NAME)"},
       "NBSVL014E Invalid characters in Safe Name. [\\xFF] is not allowed."},
      {{"FINDFILES", "SAFE=Names", "FOLDER=Root\\a\xFF", "OUTPUT (NAME)"},
       "NBSVL002E Invalid characters in Folder Name. [\\xFF] is not allowed."},
      {{"FILESLIST", "SAFE=Names", "FOLDER=Root\\a\xFF", "OUTPUT (NAME)"},
       "NBSVL002E Invalid characters in Folder Name. [\\xFF] is not allowed."},
      {{"FOLDERSLIST", "SAFE=Names", "FOLDER=Root\\a\xC0\xAF", "OUTPUT (NAME)"},
       "NBSVL002E Invalid characters in Folder Name. [\\xC0] is not allowed."},
  };
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.statement[0]);
    const RunResult r = road_.Dorix(c.statement, work_);
    EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }

  // The logon's password asked with standard input a pipe, and its NEWPASSWORD.
  Ok({"LOGOFF"});
  for (const auto& [statement, input, parameter] :
       std::vector<std::tuple<std::vector<std::string>, std::string, std::string>>{
           {{"LOGON", "VAULT=Demo", "USER=admin"}, latin, "PASSWORD"},
           {{"LOGON", "VAULT=Demo", "USER=admin", "NEWPASSWORD=N\xF6w-Pass-12"},
            admin_,
            "NEWPASSWORD"},
       }) {
    SCOPED_TRACE(parameter);
    const RunResult r = road_.Dorix(statement, work_, input);
    EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
    EXPECT_NE(r.err.find("GXRPT114E Input parameter [" + parameter + "]"), std::string::npos)
        << r.err;
  }
  // The admin's password is unchanged, and the refused logons counted no failed attempt.
  ASSERT_EQ(road_.Dorix({"LOGON", "VAULT=Demo", "USER=admin"}, work_, admin_).exit_code, 0);

  // A password object's content is its bytes, whatever they are: stored and given back as they
  // were.
  Ok({"ADDSAFE", "SAFE=Keys"});
  Ok({"STOREPASSWORDOBJECT", "SAFE=Keys", "FILE=db", "PASSWORD=P\xE4ss-Word-1"});
  EXPECT_EQ(Ok({"RETRIEVEPASSWORDOBJECT", "SAFE=Keys", "FILE=db", "OUTPUT (PASSWORD)"}),
            "P\xE4ss-Word-1\n");
}

// What a stored value holds cannot add a field or a record to what is printed: under ENCLOSE a
// double quote is doubled, and a line end or another control byte is written escaped.
TEST_F(TextValuesRoadTest, StoredValuesCannotForgeFieldsOrRecords) {
  Ok({"ADDSAFE", "SAFE=InjQ", "DESCRIPTION=a\",\"EVIL"});
  Ok({"ADDSAFE", "SAFE=InjN", "DESCRIPTION=first\nsecond\x1B[2J"});
  RunCases({
      {{"SAFEDETAILS", "SAFE=InjQ", "OUTPUT (DESCRIPTION, LOCATION, ENCLOSE)"},
       "\"a\"\",\"\"EVIL\",\"\\\"\n",
       0,
       nullptr},
      {{"SAFEDETAILS", "SAFE=InjN", "OUTPUT (DESCRIPTION, LOCATION)"},
       "first\\x0Asecond\\x1B[2J \\\n",
       0,
       nullptr},
      {{"SAFEDETAILS", "SAFE=InjN", "OUTPUT (DESCRIPTION, LOCATION, ENCLOSE)"},
       "\"first\\x0Asecond\\x1B[2J\",\"\\\"\n",
       0,
       nullptr},
  });
  // A list keeps one line per element.
  Ok({"ADDUSER", "DESTUSER=nl", "PASSWORD=Nl-Pass-123", "LASTNAME=Two\nLines"});
  EXPECT_EQ(Ok({"USERSLIST", "OUTPUT (NAME, LASTNAME)"}), "admin \nnl Two\\x0ALines\n\n");
}

// A vault or user name with a blank at either end or a format character (zero-width space,
// byte-order mark, a direction mark) prints as another name: refused wherever one is taken.
TEST_F(TextValuesRoadTest, NamesThatPrintAlikeAreRefused) {
  const std::string port = "PORT=" + std::to_string(road_.port());
  road_.Write("work/zw.ini", "Vault=Va\u200Bult\nAddress=127.0.0.1\n" + port + "\n");
  // Each way to make a name print like another: a blank (also a no-break space) at either end,
  // and format characters (zero-width space, byte-order mark, left-to-right mark); what the
  // refusal of a vault name shows, and the code of a user name's.
  const struct {
    std::string (*make)(const std::string& name);
    const char* shown;
    const char* user_code;
  } kLookAlikes[] = {
      {[](const std::string& n) { return " " + n; }, "[a blank at the start or the end]",
       "NBSVL012E"},
      {[](const std::string& n) { return n + " "; }, "[a blank at the start or the end]",
       "NBSVL012E"},
      {[](const std::string& n) { return n.substr(0, 2) + "\u200B" + n.substr(2); }, "[U+200B]",
       "NBSVL010E"},
      {[](const std::string& n) { return "\uFEFF" + n; }, "[U+FEFF]", "NBSVL010E"},
      {[](const std::string& n) { return n.substr(0, 2) + "\u200E" + n.substr(2); }, "[U+200E]",
       "NBSVL010E"},
      {[](const std::string& n) { return n + "\u00A0"; }, "[a blank at the start or the end]",
       "NBSVL012E"},
  };
  for (const auto& look_alike : kLookAlikes) {
    const std::string vault = look_alike.make("Demo");
    const std::string user = look_alike.make("admin");
    SCOPED_TRACE(testing::PrintToString(vault));
    const std::string vault_refusal = std::string("NBSVM044E Invalid characters in Vault Name. ") +
                                      look_alike.shown + " is not allowed.";
    const struct {
      std::vector<std::string> statement;
      std::string message;
    } kStatements[] = {
        {{"DEFINE", "VAULT=" + vault, "ADDRESS=127.0.0.1", port}, vault_refusal},
        {{"DEFINEFROMFILE", "VAULT=" + vault, "PARMFILE=zw.ini"}, vault_refusal},
        {{"LOGON", "VAULT=Demo", "USER=" + user}, look_alike.user_code},
        {{"ADDUSER", "DESTUSER=" + user, "PASSWORD=Carol-Pw-12"}, look_alike.user_code},
        {{"ADDOWNER", "SAFE=Any", "OWNER=" + user}, look_alike.user_code},
    };
    for (const auto& c : kStatements) {
      SCOPED_TRACE(c.statement[0]);
      const RunResult r = road_.Dorix(c.statement, work_, admin_);
      EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
      EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    }
  }
  // The file's own name is taken through the same rule.
  const RunResult from_file = road_.Dorix({"DEFINEFROMFILE", "PARMFILE=zw.ini"}, work_);
  EXPECT_EQ(from_file.exit_code, 255) << from_file.err;
  EXPECT_NE(from_file.err.find("NBSVM044E Invalid characters in Vault Name. [U+200B]"),
            std::string::npos)
      << from_file.err;
  // The session is still the admin's, and no user was added.
  EXPECT_EQ(Ok({"USERSLIST", "OUTPUT (NAME)"}), "admin\n\n");
}

}  // namespace
