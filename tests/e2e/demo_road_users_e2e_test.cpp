// The user commands, end to end through the real dorix and vaultemu binaries on one session:
// ADDUSER, USERDETAILS, UPDATEUSER, RENAMEUSER, USERSLIST, SETPASSWORD, DELETEUSER, LOCK and
// UNLOCK, a logon as the added user with the password the commands gave it, and the vault's
// refusal of user administration to a user without the right.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/SNBGCreateSecretFileParms.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/EmulatorCatalogue.h"

namespace {

constexpr char kUsersSeed[] = "user admin password=Admin-Pw-1 users-admin\n";

class UsersRoadTest : public DorixRoadTest {
 protected:
  UsersRoadTest() : DorixRoadTest(kUsersSeed) {}
};

TEST_F(UsersRoadTest, AdministerAUserAndLogOnAsIt) {
  ASSERT_EQ(road_.Dorix({"INIT"}).exit_code, 0);
  const std::string admin = road_.Write("admin-password", "Admin-Pw-1\n");
  const std::string second = road_.Write("carol-password", "Carol-Pw-2\n");
  const std::string third = road_.Write("carol-password-3", "Carol-Pw-3\n");
  // In table order, on the one session: each statement, the password file its standard input
  // reads ("" none), its exit status, and what it prints or the code its failure names.
  const struct {
    std::vector<std::string> statement;
    std::string input;
    int exit_code;
    const char* expected;
  } kCases[] = {
      {{"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())},
       "",
       0,
       ""},
      {{"LOGON", "VAULT=Demo", "USER=admin"}, admin, 0, nullptr},
      {{"ADDUSER", "DESTUSER=carol", "PASSWORD=Carol-Pw-1", "FIRSTNAME=Carol", "LASTNAME=Jones",
        "HEMAIL=carol@example.com", "SAFESADMIN=YES", "AUDITADMIN=YES", "LOCATION=\\"},
       "",
       0,
       ""},
      {{"ADDUSER", "DESTUSER=carol", "PASSWORD=Other-Pw-1"}, "", 255, "QELTS885E"},
      {{"USERDETAILS", "DESTUSER=carol",
        "OUTPUT (NAME, FIRSTNAME, LASTNAME, HEMAIL, SAFESADMIN, USERSADMIN, AUDITADMIN, "
        "PASSAUTH, DISABLED)"},
       "",
       0,
       "carol Carol Jones carol@example.com YES NO YES YES NO\n"},
      // The update keeps what the statement does not name.
      {{"UPDATEUSER", "DESTUSER=carol", "LASTNAME=Smith", "DISABLED=YES"}, "", 0, ""},
      {{"USERDETAILS", "DESTUSER=carol",
        "OUTPUT (NAME, FIRSTNAME, LASTNAME, SAFESADMIN, DISABLED)"},
       "",
       0,
       "carol Carol Smith YES YES\n"},
      {{"USERSLIST", "OUTPUT (NAME, LASTNAME, DISABLED)"}, "", 0, "admin  NO\ncarol Smith YES\n\n"},
      {{"USERSLIST", "INCLUDEDISABLEDUSERS=NO", "OUTPUT (NAME)"}, "", 0, "admin\n\n"},
      // Every entry is a user; an account's own option bits do not make it a group or a map.
      {{"UPDATEUSER", "DESTUSER=carol", "CHANGEPASSWORD=YES"}, "", 0, ""},
      {{"USERSLIST", "OUTPUT (NAME, TYPE, TEMPLATE, LDAPUSER, DISABLED)"},
       "",
       0,
       "admin USER NO NO NO\ncarol USER NO NO YES\n\n"},
      {{"UPDATEUSER", "DESTUSER=carol", "DISABLED=NO"}, "", 0, ""},
      // The rename prints the details through an entry without outputs: an empty line.
      {{"RENAMEUSER", "DESTUSER=carol", "NEWNAME=caroline"}, "", 0, "\n"},
      {{"USERDETAILS", "DESTUSER=carol", "OUTPUT (NAME)"}, "", 255, "QELTS811E"},
      {{"USERDETAILS", "DESTUSER=caroline", "OUTPUT (NAME, LASTNAME)"}, "", 0, "caroline Smith\n"},
      // The renamed user is given its password under its new name.
      {{"UPDATEUSER", "DESTUSER=caroline", "PASSWORD=Carol-Pw-2"}, "", 0, ""},
      {{"LOGOFF"}, "", 0, ""},
      {{"LOGON", "VAULT=Demo", "USER=caroline"}, second, 0, nullptr},
      {{"SETPASSWORD", "PASSWORD=Wrong-Pw-9", "NEWPASSWORD=Carol-Pw-4"}, "", 255, "QELTS004E"},
      {{"SETPASSWORD", "PASSWORD=Carol-Pw-2", "NEWPASSWORD=Carol-Pw-3"}, "", 0, ""},
      // A user without the users admin right administers no users.
      {{"DELETEUSER", "DESTUSER=admin"}, "", 255, "QELTS825E"},
      {{"ADDUSER", "DESTUSER=dave", "PASSWORD=Dave-Pw-1"}, "", 255, "QELTS825E"},
      {{"USERDETAILS", "DESTUSER=admin", "OUTPUT (NAME)"}, "", 255, "QELTS825E"},
      {{"USERDETAILS", "DESTUSER=caroline", "OUTPUT (NAME)"}, "", 0, "caroline\n"},
      {{"LOGOFF"}, "", 0, ""},
      {{"LOGON", "VAULT=Demo", "USER=caroline"}, second, 255, "QELTS004E"},
      {{"LOGON", "VAULT=Demo", "USER=caroline"}, third, 0, nullptr},
      {{"LOGOFF"}, "", 0, ""},
      {{"LOGON", "VAULT=Demo", "USER=admin"}, admin, 0, nullptr},
      {{"DELETEUSER", "DESTUSER=caroline"}, "", 0, ""},
      {{"DELETEUSER", "DESTUSER=caroline"}, "", 255, "QELTS811E"},
      {{"USERSLIST", "OUTPUT (NAME)"}, "", 0, "admin\n\n"},
      // LOCK and UNLOCK act on the session's own user: another user is refused unsent (the
      // session's user in other letters is its own), and the session goes on unlocked.
      {{"LOCK", "USER=caroline"},
       "",
       255,
       "LOCK acts on the session's own user [admin], not on user [caroline]; nothing was sent."},
      {{"UNLOCK", "USER=caroline"}, "", 255, "UNLOCK acts on the session's own user [admin]"},
      {{"USERSLIST", "OUTPUT (NAME)"}, "", 0, "admin\n\n"},
      {{"LOCK", "USER=ADMIN"}, "", 0, ""},
      // A session logged on with a typed password keeps no password to unlock with: the failure
      // says so and what to do.
      {{"UNLOCK", "USER=admin"},
       "",
       255,
       "UNLOCK cannot unlock user [admin]: the session was logged on with a typed password"},
      {{"LOGOFF"}, "", 0, ""},
      {{"LOGON", "VAULT=Demo", "USER=admin"}, admin, 255, "QELTS812E"},
      {{"LOGON", "VAULT=Demo", "USER=caroline"}, third, 255, "QELTS81"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.statement[0] + (c.statement.size() > 1 ? " " + c.statement[1] : ""));
    const RunResult r = road_.Dorix(c.statement, "", c.input);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.out << r.err;
    if (c.expected == nullptr) {
      continue;
    }
    if (c.exit_code == 0) {
      EXPECT_EQ(r.out, c.expected) << r.err;
    } else {
      EXPECT_NE(r.err.find(c.expected), std::string::npos) << r.err;
    }
  }
  // The password never reaches the vault's files in the clear.
  for (const char* file : {"vault/users", "vault/catalogue.db"}) {
    const std::string text = road_.Read(road_.dir() + "/" + file);
    EXPECT_EQ(text.find("Carol-Pw"), std::string::npos) << file;
  }
  EXPECT_EQ(road_.Dorix({"TERM"}).exit_code, 0);
}

// Names that are not text: a raw CSI byte, an overlong "/", 0xFF and 0xFE, a cut three-byte
// character, and control characters (ESC, BEL, a C1 control, DEL). Each shows escaped in the
// refusal; none may reach the vault, where the malformed ones would all read as U+FFFD.
struct BadName {
  const char* name;
  const char* shown;
};
constexpr BadName kBadNames[] = {
    {"a\x9B-b", "[\\x9B]"}, {"a\xC0\xAF-b", "[\\xC0]"},      {"a\xFF-b", "[\\xFF]"},
    {"a\xFE-b", "[\\xFE]"}, {"a\xE2\x82", "[\\xE2]"},        {"a\x1B-b", "[\\x1B]"},
    {"a\x07", "[\\x07]"},   {"a\xC2\x9B-b", "[\\xC2\\x9B]"}, {"a\x7F-b", "[\\x7F]"},
};

TEST_F(UsersRoadTest, NamesThatAreNotTextAreRefusedBeforeTheVault) {
  ASSERT_EQ(road_.Dorix({"INIT"}).exit_code, 0);
  const std::string admin = road_.Write("admin-password", "Admin-Pw-1\n");
  const std::string port = "PORT=" + std::to_string(road_.port());
  ASSERT_EQ(road_.Dorix({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", port}).exit_code, 0);
  ASSERT_EQ(road_.Dorix({"LOGON", "VAULT=Demo", "USER=admin"}, "", admin).exit_code, 0);
  // A logon file for such a name could never log on.
  const std::string logon_file = road_.dir() + "/bad.cred";
  for (const BadName& bad : kBadNames) {
    const std::string name = bad.name;
    SCOPED_TRACE(testing::PrintToString(name));
    const struct {
      std::vector<std::string> statement;
      const char* code;
    } kStatements[] = {
        {{"ADDUSER", "DESTUSER=" + name, "PASSWORD=Bad-Pw-12"}, "NBSVL010E"},
        {{"USERDETAILS", "DESTUSER=" + name, "OUTPUT (NAME)"}, "NBSVL010E"},
        {{"RENAMEUSER", "DESTUSER=admin", "NEWNAME=" + name}, "NBSVL010E"},
        {{"INSPECTUSER", "USER=" + name}, "NBSVL010E"},
        {{"ADDOWNER", "SAFE=Any", "OWNER=" + name}, "NBSVL010E"},
        {{"OWNERSAFESLIST", "OWNER=" + name}, "NBSVL010E"},
        {{"UPDATESAFE", "SAFE=Any", "QUOTAOWNER=" + name}, "NBSVL010E"},
        {{"ADDRULE", "USERNAME=" + name, "SAFENAME=Any", "EFFECT=ALLOW"}, "NBSVL010E"},
        {{"TRUSTEDNETWORKAREASLIST", "TRUSTERNAME=" + name}, "NBSVL010E"},
        {{"ADDUPDATEEXTERNALUSERENTITY", "DESTUSER=" + name, "LDAPDIRECTORY=Corp"}, "NBSVL010E"},
        {{"UNLOCK", "USER=" + name}, "NBSVL010E"},
        {{"DEFINE", "VAULT=" + name, "ADDRESS=127.0.0.1", port}, "NBSVM044E"},
        {{"LOGON", "VAULT=Demo", "USER=" + name}, "NBSVL010E"},
        {{"CREATELOGONFILE", "LOGONFILE=" + logon_file, "USERNAME=" + name, "PASSWORD=Bad-Pw-12"},
         "NBSVL010E"},
    };
    for (const auto& c : kStatements) {
      SCOPED_TRACE(c.statement[0]);
      const RunResult r = road_.Dorix(c.statement, "", admin);
      EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
      EXPECT_NE(r.err.find(c.code), std::string::npos) << r.err;
      EXPECT_NE(r.err.find(bad.shown), std::string::npos) << r.err;
    }
  }
  // The refused LOGONs left the admin's session serving, and no user was added.
  EXPECT_EQ(road_.Ok({"USERSLIST", "OUTPUT (NAME)"}, road_.dir()), "admin\n\n");
  // A logon file cannot hold a user name with a double quote or a comma: refused with the reason.
  for (const auto& [name, reason] :
       {std::pair<std::string, std::string>{"a\"b", "a double quote"}, {"a,b", "a comma"}}) {
    SCOPED_TRACE(name);
    const RunResult r = road_.Dorix(
        {"CREATELOGONFILE", "LOGONFILE=" + logon_file, "USERNAME=" + name, "PASSWORD=Bad-Pw-12"});
    EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
    EXPECT_NE(r.err.find("[" + name + "]"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find(reason), std::string::npos) << r.err;
  }
  struct stat st {};
  EXPECT_NE(lstat(logon_file.c_str(), &st), 0) << "a logon file was written";
  EXPECT_EQ(road_.Dorix({"TERM"}).exit_code, 0);
}

// The names of the vault's other lists (groups, file categories, network areas, locations) are
// refused as user names are, in every parameter that names one, before anything is sent; and a
// name longer than the vault's records hold is refused too.
TEST_F(UsersRoadTest, ListedNamesThatAreNotTextAreRefusedBeforeTheVault) {
  ASSERT_EQ(road_.Dorix({"INIT"}).exit_code, 0);
  const std::string admin = road_.Write("admin-password", "Admin-Pw-1\n");
  const std::string port = "PORT=" + std::to_string(road_.port());
  ASSERT_EQ(road_.Dorix({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", port}).exit_code, 0);
  ASSERT_EQ(road_.Dorix({"LOGON", "VAULT=Demo", "USER=admin"}, "", admin).exit_code, 0);
  const RunResult locations_before = road_.Dorix({"LOCATIONSLIST", "OUTPUT (LOCATION)"});
  const RunResult areas_before = road_.Dorix({"NETWORKAREASLIST", "OUTPUT (NAME)"});
  const auto statements = [](const std::string& name) {
    return std::vector<std::pair<std::vector<std::string>, const char*>>{
        {{"ADDGROUP", "GROUP=" + name}, "Group Name"},
        {{"ADDGROUPMEMBER", "GROUP=" + name, "MEMBER=admin"}, "Group Name"},
        {{"DELETEGROUP", "GROUP=" + name}, "Group Name"},
        {{"ADDSAFEFILECATEGORY", "SAFE=Any", "CATEGORY=" + name}, "File Category"},
        {{"UPDATESAFEFILECATEGORY", "SAFE=Any", "CATEGORY=Kind", "CATEGORYNEWNAME=" + name},
         "File Category"},
        {{"DELETESAFEFILECATEGORY", "SAFE=Any", "CATEGORY=" + name}, "File Category"},
        {{"LISTSAFEFILECATEGORIES", "SAFE=Any", "CATEGORY=" + name}, "File Category"},
        {{"ADDFILECATEGORY", "SAFE=Any", "FILE=f", "CATEGORY=" + name, "VALUE=v"},
         "File Category"},
        {{"ADDNETWORKAREA", "NETWORKAREA=" + name}, "Network Area"},
        {{"ADDAREAADDRESS", "NETWORKAREA=" + name, "IPADDRESS=10.0.0.1"}, "Network Area"},
        {{"DELETENETWORKAREA", "NETWORKAREA=" + name}, "Network Area"},
        {{"ADDTRUSTEDNETWORKAREA", "TRUSTERNAME=admin", "NETWORKAREA=" + name}, "Network Area"},
        {{"ADDLOCATION", "LOCATION=" + name}, "Location"},
        {{"RENAMELOCATION", "LOCATION=\\Eu", "NEWNAME=" + name}, "Location"},
        {{"UPDATELOCATION", "LOCATION=" + name, "QUOTA=5"}, "Location"},
        {{"DELETELOCATION", "LOCATION=" + name}, "Location"},
        {{"ADDUSER", "DESTUSER=carol", "PASSWORD=Bad-Pw-12", "LOCATION=" + name}, "Location"},
        {{"USERSLIST", "LOCATION=" + name, "OUTPUT (NAME)"}, "Location"},
        {{"SAFESLIST", "LOCATION=" + name, "OUTPUT (NAME)"}, "Location"},
    };
  };
  for (const BadName& bad : kBadNames) {
    SCOPED_TRACE(testing::PrintToString(std::string(bad.name)));
    for (const auto& [statement, what] : statements(bad.name)) {
      SCOPED_TRACE(statement[0]);
      const RunResult r = road_.Dorix(statement);
      EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
      EXPECT_NE(r.err.find(std::string("NBSVL021E Invalid characters in ") + what + ". " +
                           bad.shown),
                std::string::npos)
          << r.err;
    }
  }
  const struct {
    std::vector<std::string> statement;
    const char* message;
  } kTooLong[] = {
      {{"ADDSAFEFILECATEGORY", "SAFE=Any", "CATEGORY=" + std::string(29, 'k')},
       "NBSVL020E File Category must be shorter than 29 characters."},
      {{"ADDLOCATION", "LOCATION=\\" + std::string(10000, 'l')},
       "NBSVL020E Location must be shorter than 129 characters."},
      {{"ADDNETWORKAREA", "NETWORKAREA=" + std::string(129, 'n')},
       "NBSVL020E Network Area must be shorter than 129 characters."},
  };
  for (const auto& c : kTooLong) {
    SCOPED_TRACE(c.statement[0]);
    const RunResult r = road_.Dorix(c.statement);
    EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
  const RunResult locations_after = road_.Dorix({"LOCATIONSLIST", "OUTPUT (LOCATION)"});
  EXPECT_EQ(locations_after.out, locations_before.out);
  const RunResult areas_after = road_.Dorix({"NETWORKAREASLIST", "OUTPUT (NAME)"});
  EXPECT_EQ(areas_after.out, areas_before.out);
  EXPECT_EQ(road_.Dorix({"TERM"}).exit_code, 0);
}

// A LOGON with NEWPASSWORD changes the password as it logs on: in a session already logged on as
// that user it would join the session and change nothing, so it is refused unsent with what to
// do; after LOGOFF it changes the password. A logon from a credential file takes none, nor a
// RADIUS=YES or NTAUTH=YES.
TEST_F(UsersRoadTest, ALogonWithANewPasswordInTheUsersOwnSessionIsRefused) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", road_.Write("admin-password", "Admin-Pw-1\n")));
  const std::string both = road_.Write("both-passwords", "Admin-Pw-1\nAdmin-Pw-2\n");
  const std::string second = road_.Write("second-password", "Admin-Pw-2\n");
  const std::vector<std::string> change = {"LOGON", "VAULT=Demo", "USER=ADMIN", "PASSWORD=@-",
                                           "NEWPASSWORD=@-"};
  const RunResult refused = road_.Dorix(change, work_, both);
  EXPECT_EQ(refused.exit_code, 255) << refused.out;
  EXPECT_NE(refused.err.find("The session is already logged on to Vault [Demo] as user [admin]: "
                             "a LOGON with NEWPASSWORD changes the password as it logs on"),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("LOGOFF first"), std::string::npos) << refused.err;
  // The session serves on, and the password is the old one.
  EXPECT_EQ(Ok({"USERSLIST", "OUTPUT (NAME)"}), "admin\n\n");
  Ok({"LOGOFF"});
  const RunResult old_first = road_.Dorix({"LOGON", "VAULT=Demo", "USER=admin"}, work_, second);
  EXPECT_EQ(old_first.exit_code, 255) << "the new password was set";
  // As COMMANDS.md gives it: LOGOFF, then the LOGON that changes the password.
  Ok(change, both);
  Ok({"LOGOFF"});
  Ok({"LOGON", "VAULT=Demo", "USER=admin"}, second);
  EXPECT_EQ(Ok({"USERSLIST", "OUTPUT (NAME)"}), "admin\n\n");
  // A session from a credential file is ended by a logon with a password, which then logs on
  // and changes the password.
  const std::string file = road_.dir() + "/admin.cred";
  Ok({"CREATELOGONFILE", "LOGONFILE=" + file, "USERNAME=admin", "PASSWORD=Admin-Pw-2"});
  Ok({"LOGON", "VAULT=Demo", "USER=admin", "LOGONFILE=" + file, "AUTOCHANGEPASSWORD=NO"});
  Ok(change, road_.Write("next-passwords", "Admin-Pw-2\nAdmin-Pw-3\n"));
  Ok({"LOGOFF"});
  const std::string third = road_.Write("third-password", "Admin-Pw-3\n");
  Ok({"LOGON", "VAULT=Demo", "USER=admin"}, third);
  // A logon from a credential file takes no NEWPASSWORD, which it would drop: refused unsent,
  // in the user's session and without one, and the password stays.
  Ok({"CREATELOGONFILE", "LOGONFILE=" + file, "USERNAME=admin", "PASSWORD=Admin-Pw-3"});
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "in the user's session" : "without a session");
    const RunResult dropped = road_.Dorix({"LOGON", "VAULT=Demo", "USER=admin", "LOGONFILE=" + file,
                                           "AUTOCHANGEPASSWORD=NO", "NEWPASSWORD=Admin-Pw-4"},
                                          work_);
    EXPECT_EQ(dropped.exit_code, 255) << dropped.out;
    EXPECT_NE(dropped.err.find("A LOGON with LOGONFILE takes no NEWPASSWORD"), std::string::npos)
        << dropped.err;
    if (round == 0) {
      Ok({"LOGOFF"});
    }
  }
  // Nor RADIUS=YES or NTAUTH=YES: the file says how its logon authenticates.
  for (const char* method : {"RADIUS", "NTAUTH"}) {
    const RunResult dropped = road_.Dorix({"LOGON", "VAULT=Demo", "USER=admin", "LOGONFILE=" + file,
                                           "AUTOCHANGEPASSWORD=NO", std::string(method) + "=YES"},
                                          work_);
    EXPECT_EQ(dropped.exit_code, 255) << dropped.out;
    EXPECT_NE(dropped.err.find(std::string("A LOGON with LOGONFILE takes no ") + method + "=YES"),
              std::string::npos)
        << dropped.err;
  }
  Ok({"LOGON", "VAULT=Demo", "USER=admin"}, third);
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A group name is checked as a user name is: TAB, CR, LF and 0x1F, which no user name holds,
// get a user name's NBSVL010E as ":" does; the controls beyond them keep NBSVL021E (above).
TEST_F(UsersRoadTest, AGroupNameWithAUserNamesControlGetsTheUserNameMessage) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", road_.Write("admin-password", "Admin-Pw-1\n")));
  for (const std::string name : {"a\tb", "a\rb", "a\nb", "a\x1f" "b", "a:b"}) {
    SCOPED_TRACE(testing::PrintToString(name));
    for (const std::vector<std::string>& statement :
         {std::vector<std::string>{"ADDGROUP", "GROUP=" + name},
          {"ADDGROUPMEMBER", "GROUP=" + name, "MEMBER=admin"},
          {"DELETEGROUP", "GROUP=" + name}}) {
      SCOPED_TRACE(statement[0]);
      const RunResult r = road_.Dorix(statement, work_);
      EXPECT_EQ(r.exit_code, 255) << r.out << r.err;
      EXPECT_NE(r.err.find("NBSVL010E Invalid characters in User Name."), std::string::npos)
          << r.err;
    }
  }
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// ADDUSER and UPDATEUSER check a user's type and interfaces against the vault's licence report
// before the user is added or changed: USERTYPENAME names a licensed type (its id is what
// USERTYPEID prints), AUTHORIZEDINTERFACES the interfaces the user may use, each one its type
// allows, and the user's forbidden interfaces are the type's others. Without USERTYPENAME the
// user's own type stands (a new user's: the vault's default type, EmulatedUser).
TEST_F(UsersRoadTest, AUsersTypeAndInterfacesAreCheckedAgainstTheLicence) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", road_.Write("admin-password", "Admin-Pw-1\n")));
  auto details = [](const std::string& user) {
    return std::vector<std::string>{"USERDETAILS", "DESTUSER=" + user,
                                    "OUTPUT (NAME, NONALLOWEDCLIENTS, USERTYPEID, LASTNAME)"};
  };
  RunCases({
      {{"ADDUSER", "DESTUSER=carol", "PASSWORD=Carol-Pw-1", "USERTYPENAME=AuditUser",
        "AUTHORIZEDINTERFACES=WEB", "LASTNAME=Jones"},
       "",
       0,
       nullptr},
      {details("carol"), "carol DESKTOP 2 Jones\n", 0, nullptr},
      {{"ADDUSER", "DESTUSER=dave", "USERTYPENAME=NoSuchType"},
       "",
       255,
       "The vault knows no user type NoSuchType (its user types: EmulatedUser, AuditUser, "
       "ApplicationUser)."},
      {{"ADDUSER", "DESTUSER=dave", "USERTYPENAME=AuditUser", "AUTHORIZEDINTERFACES=WEB,API"},
       "",
       255,
       "The user type AuditUser does not allow the interface API (it allows: WEB, DESKTOP)."},
      // The default type, names compared without regard to case and blanks around them dropped.
      {{"ADDUSER", "DESTUSER=erin", "AUTHORIZEDINTERFACES=dorix, Web"}, "", 0, nullptr},
      {details("erin"), "erin DESKTOP,MOBILE 1 \n", 0, nullptr},
      {{"ADDUSER", "DESTUSER=frank"}, "", 0, nullptr},
      {details("frank"), "frank  0 \n", 0, nullptr},
      // An update without a type keeps the user's; with one it moves the user to it.
      {{"UPDATEUSER", "DESTUSER=carol", "AUTHORIZEDINTERFACES=DESKTOP"}, "", 0, nullptr},
      {details("carol"), "carol WEB 2 Jones\n", 0, nullptr},
      {{"UPDATEUSER", "DESTUSER=carol", "USERTYPENAME=applicationuser", "AUTHORIZEDINTERFACES=API"},
       "",
       0,
       nullptr},
      {details("carol"), "carol DORIX 3 Jones\n", 0, nullptr},
      // Refused updates change nothing.
      {{"UPDATEUSER", "DESTUSER=carol", "AUTHORIZEDINTERFACES=WEB", "LASTNAME=Smith"},
       "",
       255,
       "does not allow the interface WEB (it allows: DORIX, API)."},
      {{"UPDATEUSER", "DESTUSER=carol", "USERTYPENAME=Nobody", "LASTNAME=Smith"},
       "",
       255,
       "The vault knows no user type Nobody"},
      {details("carol"), "carol DORIX 3 Jones\n", 0, nullptr},
      {{"USERSLIST", "OUTPUT (NAME)"}, "admin\ncarol\nerin\nfrank\n\n", 0, nullptr},
  });
  // A type the licence no longer reports is never taken for the default one.
  ASSERT_NO_FATAL_FAILURE(
      ChangeEmulatorCatalogue(road_.dir() + "/vault", [](CatalogueTransaction& t) {
        t.Prepare("UPDATE user_accounts SET user_type_id = 7 WHERE user_id = "
                  "(SELECT id FROM users WHERE name = 'carol')")
            .Run();
      }));
  RunCases({
      {{"UPDATEUSER", "DESTUSER=carol", "AUTHORIZEDINTERFACES=WEB"}, "", 255,
       "The user's type (id 7) is not in the vault's licence report (its user types: "
       "EmulatedUser, AuditUser, ApplicationUser): name one with USERTYPENAME."},
      {details("carol"), "carol DORIX 7 Jones\n", 0, nullptr},
      {{"UPDATEUSER", "DESTUSER=carol", "USERTYPENAME=EmulatedUser", "AUTHORIZEDINTERFACES=WEB"},
       "", 0, nullptr},
      {details("carol"), "carol DORIX,DESKTOP,MOBILE 1 Jones\n", 0, nullptr},
  });
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A user's logon hours travel in one byte each: an hour outside 0 to 24 is refused before
// anything is sent (300 would be kept as 44), and the user keeps the hours it has.
TEST_F(UsersRoadTest, AUsersHoursOutsideTheDayAreRefused) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", road_.Write("admin-password", "Admin-Pw-1\n")));
  const std::vector<std::string> hours = {"USERDETAILS", "DESTUSER=hal", "OUTPUT (FROMHOUR, TOHOUR)"};
  RunCases({
      {{"ADDUSER", "DESTUSER=hal", "PASSWORD=Hal-Pw-1234", "FROMHOUR=300"},
       "",
       255,
       "The value of the parameter FROMHOUR must be from 0 to 24."},
      {{"ADDUSER", "DESTUSER=hal", "PASSWORD=Hal-Pw-1234", "FROMHOUR=8", "TOHOUR=24"},
       "",
       0,
       nullptr},
      {hours, "8 24\n", 0, nullptr},
      {{"UPDATEUSER", "DESTUSER=hal", "TOHOUR=-1"}, "", 255, "TOHOUR must be from 0 to 24."},
      {hours, "8 24\n", 0, nullptr},
  });
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A logon file needs a user name and a password: CREATELOGONFILE refuses an empty one before it
// writes anything (an older file stays whole), and a LOGON from a file whose password is empty
// refuses it before anything is sent.
TEST_F(UsersRoadTest, ALogonFileWithoutAUserOrAPasswordIsRefused) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", road_.Write("admin-password", "Admin-Pw-1\n")));
  const std::string kept = road_.dir() + "/kept.cred";
  const std::string fresh = road_.dir() + "/fresh.cred";
  Ok({"CREATELOGONFILE", "LOGONFILE=" + kept, "USERNAME=admin", "PASSWORD=Admin-Pw-1"});
  const std::string before = road_.Read(kept);
  for (const std::string& file : {kept, fresh}) {
    RunCases({
        {{"CREATELOGONFILE", "LOGONFILE=" + file, "USERNAME=", "PASSWORD=Admin-Pw-1"},
         "",
         255,
         "The value of the parameter USERNAME is empty: a logon file needs a user name and a "
         "password. Nothing was written."},
        {{"CREATELOGONFILE", "LOGONFILE=" + file, "USERNAME=admin", "PASSWORD="},
         "",
         255,
         "The value of the parameter PASSWORD is empty"},
    });
  }
  EXPECT_EQ(road_.Read(kept), before);
  struct stat st {};
  EXPECT_NE(lstat(fresh.c_str(), &st), 0) << "a logon file was written";
  // A file with an empty password, as an older CREATELOGONFILE wrote one.
  {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
    SNBGCreateSecretFileParms parms;
    parms.SecretFileName = CNBGWinFSFileName(fresh.c_str());
    parms.PasswordParms.UserName = CNBGI18NString(kI18NEncodingUTF8, "admin");
    parms.PasswordParms.Password.AssignUTF8("");
    SNBGSecretFileData data;
    CNBGCredFileFactory factory;
    ASSERT_EQ(factory.CreatePasswordSecretFile(parms, data), 0)
        << CNBGError::Current().GetLastErrorText().Cstr();
  }
  RunCases({
      {{"LOGON", "VAULT=Demo", "USER=admin", "LOGONFILE=" + fresh},
       "",
       255,
       "its password is empty, and a logon with an empty password is refused by the vault. "
       "Nothing was sent"},
  });
  // (A logon from a file ends the same user's session of a typed password first.)
  Ok({"LOGON", "VAULT=Demo", "USER=admin"}, road_.dir() + "/admin-password");
  EXPECT_EQ(Ok({"USERSLIST", "OUTPUT (NAME)"}), "admin\n\n");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A move to another user type without AUTHORIZEDINTERFACES keeps the interfaces the user may use
// that the new type has and forbids the new type's others, in either direction; a move that
// would keep none, or from a type the licence does not report, is refused and changes nothing.
TEST_F(UsersRoadTest, AMoveToAnotherTypeKeepsTheAuthorisedInterfacesItHas) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", road_.Write("admin-password", "Admin-Pw-1\n")));
  auto details = [](const std::string& user) {
    return std::vector<std::string>{"USERDETAILS", "DESTUSER=" + user,
                                    "OUTPUT (NAME, NONALLOWEDCLIENTS, USERTYPEID)"};
  };
  RunCases({
      {{"ADDUSER", "DESTUSER=tchg", "USERTYPENAME=EmulatedUser", "AUTHORIZEDINTERFACES=DORIX"},
       "",
       0,
       nullptr},
      {details("tchg"), "tchg WEB,DESKTOP,MOBILE 1\n", 0, nullptr},
      // EmulatedUser to ApplicationUser: DORIX stays allowed, API (which nothing authorised)
      // is forbidden.
      {{"UPDATEUSER", "DESTUSER=tchg", "USERTYPENAME=ApplicationUser"}, "", 0, nullptr},
      {details("tchg"), "tchg API 3\n", 0, nullptr},
      // And back: DORIX again, with the other interfaces of EmulatedUser forbidden.
      {{"UPDATEUSER", "DESTUSER=tchg", "USERTYPENAME=EmulatedUser"}, "", 0, nullptr},
      {details("tchg"), "tchg WEB,DESKTOP,MOBILE 1\n", 0, nullptr},
      // A user of the default type with every interface keeps the new type's all.
      {{"ADDUSER", "DESTUSER=frank"}, "", 0, nullptr},
      {{"UPDATEUSER", "DESTUSER=frank", "USERTYPENAME=AuditUser"}, "", 0, nullptr},
      {details("frank"), "frank  2\n", 0, nullptr},
      // An application user allowed only API has none of EmulatedUser's interfaces.
      {{"ADDUSER", "DESTUSER=tapp", "USERTYPENAME=ApplicationUser", "AUTHORIZEDINTERFACES=API"},
       "",
       0,
       nullptr},
      {{"UPDATEUSER", "DESTUSER=tapp", "USERTYPENAME=EmulatedUser", "LASTNAME=Smith"},
       "",
       255,
       "The user type EmulatedUser has none of the interfaces the user may use now (API; it "
       "allows: DORIX, WEB, DESKTOP, MOBILE): name the user's interfaces with "
       "AUTHORIZEDINTERFACES."},
      {details("tapp"), "tapp DORIX 3\n", 0, nullptr},
      {{"UPDATEUSER", "DESTUSER=tapp", "USERTYPENAME=EmulatedUser", "AUTHORIZEDINTERFACES=WEB"},
       "",
       0,
       nullptr},
      {details("tapp"), "tapp DORIX,DESKTOP,MOBILE 1\n", 0, nullptr},
      // An update without LOCATION leaves the user where it is (not at the root location).
      {{"ADDLOCATION", "LOCATION=\\Eu"}, "\n", 0, nullptr},
      {{"UPDATEUSER", "DESTUSER=tapp", "LOCATION=\\Eu"}, "", 0, nullptr},
      {{"UPDATEUSER", "DESTUSER=tapp", "USERTYPENAME=AuditUser", "LASTNAME=Moved"}, "", 0, nullptr},
      {{"USERDETAILS", "DESTUSER=tapp", "OUTPUT (NAME, LOCATION, NONALLOWEDCLIENTS, USERTYPEID)"},
       "tapp \\Eu DESKTOP 2\n", 0, nullptr},
  });
  // From a type the licence does not report, what it allowed is unknown.
  ASSERT_NO_FATAL_FAILURE(
      ChangeEmulatorCatalogue(road_.dir() + "/vault", [](CatalogueTransaction& t) {
        t.Prepare("UPDATE user_accounts SET user_type_id = 7 WHERE user_id = "
                  "(SELECT id FROM users WHERE name = 'tchg')")
            .Run();
      }));
  RunCases({
      {{"UPDATEUSER", "DESTUSER=tchg", "USERTYPENAME=AuditUser"},
       "",
       255,
       "The user's type (id 7) is not in the vault's licence report, so the interfaces it allowed "
       "the user cannot be carried to the user type AuditUser: name them with "
       "AUTHORIZEDINTERFACES."},
      {details("tchg"), "tchg WEB,DESKTOP,MOBILE 7\n", 0, nullptr},
  });
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
