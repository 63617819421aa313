// The main road end to end through the real dorix and vaultemu binaries: the session defined,
// logged on, its safes listed, a file stored, listed and retrieved, a password object stored and
// retrieved, the files and folders listed and the files found, the safe closed, logged off and
// the session ended, statement by statement and in one script; and the failures a user meets on
// that road.
#include <gtest/gtest.h>
#include <openssl/sha.h>
#include <sys/stat.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "emulator/services/SafePassword.h"
#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/EmulatorCatalogue.h"

namespace {

constexpr char kRoadSeed[] =
    "user demo password=Demo-Pw-1 safes-admin\n"
    "safe Demo description=\"The demonstration safe\"\n"
    "owner Demo demo permissions=all\n"
    "safe Archive\n"
    "owner Archive demo permissions=all\n"
    "folder Demo Root\\Reports\n"
    "file Demo \"Root\\Welcome.txt\" content=\"Welcome to the vault.\" by=demo\n";

// The server runs in one folder, the statements are typed in another.
class RoadTest : public DorixRoadTest {
 protected:
  RoadTest() : DorixRoadTest(kRoadSeed) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
    road_.Write("work/report.txt", "The quarterly figures.\n");
  }

  void LogOn() { Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_); }

  // Runs |read| in a read transaction of the emulator's catalogue, opened beside the emulator.
  void ReadCatalogue(const std::function<void(CatalogueTransaction&)>& read) {
    ReadEmulatorCatalogue(road_.dir() + "/vault", read);
  }

  std::string password_;
};

TEST_F(RoadTest, TheSessionRoadStatementByStatement) {
  Begin();
  LogOn();
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Archive\nDemo\n\n");
  EXPECT_EQ(Ok({"OPENSAFE", "SAFE=Demo", "OUTPUT (NAME, STATUS)"}), "Demo YES\n");
  EXPECT_EQ(Ok({"SAFEDETAILS", "SAFE=Demo", "OUTPUT (DESCRIPTION, DELAY)"}),
            "The demonstration safe 0\n");
  EXPECT_EQ(Ok({"CLOSESAFE", "SAFE=Demo"}), "");
  EXPECT_EQ(Ok({"LOGOFF"}), "");
  // After LOGOFF the session is gone: a statement needs a new LOGON.
  const RunResult after = road_.Dorix({"SAFESLIST"}, work_);
  EXPECT_EQ(after.exit_code, 255);
  EXPECT_NE(after.err.find("NBSTM006E"), std::string::npos) << after.err;
  LogOn();
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// What is stored is what the lists and the search see: the stored file and password object
// beside the seeded file, the folders of the safe, and the files found by name below a folder.
TEST_F(RoadTest, StoredFilesAreListedAndFound) {
  Begin();
  LogOn();
  Ok({"OPENSAFE", "SAFE=Demo"});
  Ok({"STOREFILE", "SAFE=Demo", "FOLDER=Root", "FILE=report.txt", "LOCALFOLDER=."});
  Ok({"STOREFILE", "SAFE=Demo", "FOLDER=Root\\Reports", "FILE=report.txt", "LOCALFOLDER=."});
  Ok({"STOREPASSWORDOBJECT", "SAFE=Demo", "FOLDER=Root", "FILE=service", "PASSWORD=Obj-Pw-9"});
  const struct {
    std::vector<std::string> statement;
    const char* expected;
  } kCases[] = {
      {{"FILESLIST", "SAFE=Demo", "FOLDER=Root", "OUTPUT (NAME)"},
       "report.txt\nservice\nWelcome.txt\n\n"},
      {{"FILESLIST", "SAFE=Demo", "FOLDER=Root\\Reports", "OUTPUT (NAME, SIZE)"},
       "report.txt 23\n\n"},
      {{"FOLDERSLIST", "SAFE=Demo", "OUTPUT (NAME)"}, "Root\nRoot\\Reports\n\n"},
      {{"FINDFILES", "SAFE=Demo", "FILEPATTERN=report.txt", "OUTPUT (NAME)"},
       "report.txt\nreport.txt\n\n"},
      {{"FINDFILES", "SAFE=Demo", "FILEPATTERN=*.txt", "RECURSIVE=NO", "OUTPUT (NAME)"},
       "report.txt\nWelcome.txt\n\n"},
      {{"FINDFILES", "SAFE=Demo", "FOLDER=Root\\Reports", "FILEPATTERN=*", "OUTPUT (NAME)"},
       "report.txt\n\n"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Ok(c.statement), c.expected) << c.statement[0] << " " << c.statement[2];
  }
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

TEST_F(RoadTest, SafesAddedUpdatedAndDeleted) {
  Begin();
  LogOn();
  Ok({"ADDSAFE", "SAFE=New", "DESCRIPTION=brand new", "SIZE=100", "TEXTONLY=YES"});
  EXPECT_EQ(Ok({"SAFEDETAILS", "SAFE=New", "OUTPUT (DESCRIPTION, MAXSIZE, TEXTONLY)"}),
            "brand new 100 YES\n");
  // An update changes what it names and keeps the rest of the safe as it was.
  Ok({"UPDATESAFE", "SAFE=New", "DELAY=5"});
  EXPECT_EQ(Ok({"SAFEDETAILS", "SAFE=New", "OUTPUT (DESCRIPTION, DELAY, MAXSIZE, TEXTONLY)"}),
            "brand new 5 100 YES\n");
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Archive\nDemo\nNew\n\n");
  Ok({"DELETESAFE", "SAFE=New"});
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Archive\nDemo\n\n");
}

// What ADDSAFE and UPDATESAFE set beyond the plain numbers, as SAFEDETAILS shows it: each
// CONFIRMATIONTYPE its own confirmation rule, the three access marks, the logged-on user as the
// quota owner; every new safe carries option 0x4, and a SAFEOPTIONS asking for direct access
// (0x400) or a confirmation type out of range is refused before anything is sent.
TEST_F(RoadTest, ASafesConfirmationRuleAccessMarksAndOptionsAreWhatTheStatementSaid) {
  Begin();
  LogOn();
  const struct {
    const char* type;
    const char* shown;
  } kTypes[] = {{"1", "None"}, {"2", "Open safe"}, {"3", "Retrieve object"}, {"4", "Every action"}};
  for (const auto& t : kTypes) {
    const std::string safe = std::string("SAFE=Confirm") + t.type;
    Ok({"ADDSAFE", safe, std::string("CONFIRMATIONTYPE=") + t.type});
    EXPECT_EQ(Ok({"SAFEDETAILS", safe, "OUTPUT (CONFIRMATIONTYPE)"}), std::string(t.shown) + "\n")
        << "CONFIRMATIONTYPE=" << t.type;
  }
  Ok({"ADDSAFE", "SAFE=Plain"});
  Ok({"ADDSAFE", "SAFE=Marked", "GETNEWFILEACCESSMARK=YES", "GETRETRIEVEDFILEACCESSMARK=YES"});
  RunCases({
      {{"SAFEDETAILS", "SAFE=Plain", "OUTPUT (CONFIRMATIONTYPE, DEFAULTACCESSMARKS, QUOTAOWNER)"},
       "None () demo\n", 0, nullptr},
      {{"SAFEDETAILS", "SAFE=Marked", "OUTPUT (DEFAULTACCESSMARKS, QUOTAOWNER)"},
       "(New,Viewed) demo\n", 0, nullptr},
      // An update changes the marks and the rule it names and keeps the others.
      {{"UPDATESAFE", "SAFE=Marked", "GETNEWFILEACCESSMARK=NO", "GETMODIFIEDFILEACCESSMARK=YES",
        "CONFIRMATIONTYPE=3"},
       "", 0, nullptr},
      {{"SAFEDETAILS", "SAFE=Marked", "OUTPUT (DEFAULTACCESSMARKS, CONFIRMATIONTYPE)"},
       "(Updated,Viewed) Retrieve object\n", 0, nullptr},
      {{"ADDSAFE", "SAFE=Direct", "SAFEOPTIONS=1024"}, "", 255,
       "SAFEOPTIONS sets 0x400 (direct access)"},
      {{"ADDSAFE", "SAFE=Direct", "SAFEOPTIONS=1025"}, "", 255, "SAFEOPTIONS sets 0x400"},
      {{"UPDATESAFE", "SAFE=Marked", "SAFEOPTIONS=1024"}, "", 255, "SAFEOPTIONS sets 0x400"},
      {{"ADDSAFE", "SAFE=Direct", "CONFIRMATIONTYPE=5"}, "", 255,
       "CONFIRMATIONTYPE must be 1 (none), 2 (open the safe), 3 (retrieve an object) or 4"},
      {{"ADDSAFE", "SAFE=Direct", "CONFIRMATIONTYPE=0"}, "", 255, "CONFIRMATIONTYPE must be"},
      {{"ADDSAFE", "SAFE=Olac", "SAFEOPTIONS=1"}, "", 0, nullptr},
      {{"SAFEDETAILS", "SAFE=Olac", "OUTPUT (SUPPORTOLAC)"}, "YES\n", 0, nullptr},
      {{"SAFEDETAILS", "SAFE=Marked", "OUTPUT (CONFIRMATIONTYPE)"}, "Retrieve object\n", 0,
       nullptr},
  });
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}),
            "Archive\nConfirm1\nConfirm2\nConfirm3\nConfirm4\nDemo\nMarked\nOlac\nPlain\n\n");
  // The vault keeps option 0x4 on every safe ADDSAFE made, and on none of the seeded ones.
  ReadCatalogue([](CatalogueTransaction& t) {
    CatalogueStatement q = t.Prepare("SELECT name, options & 4 FROM safes ORDER BY name");
    while (q.Step()) {
      const std::string name = q.Text(0);
      EXPECT_EQ(q.Int(1), name == "Demo" || name == "Archive" ? 0 : 4) << name;
    }
  });
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A safe added with a password writes the safe key made from it to KEYFILEPATH (named
// relative to the client): the exported AES-256 key, its bytes the SHA-1 counter derivation of
// the password. A key file that cannot be written fails the statement before the safe is added.
TEST_F(RoadTest, ASafeAddedWithAPasswordWritesItsKeyFile) {
  Begin();
  LogOn();
  std::filesystem::create_directories(work_ + "/keys");
  const std::string password = "Safe-Pw-1";
  std::string derived;
  for (uint32_t counter = 0; derived.size() < 32; ++counter) {
    const std::string input =
        password + std::string{'\0', '\0', '\0', static_cast<char>(counter)};
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
    derived.append(reinterpret_cast<const char*>(digest), sizeof digest);
  }
  const std::string blob =
      std::string("\0\0\0\x02", 4) + derived.substr(0, 32) + std::string(4, '\0');
  Ok({"ADDSAFE", "SAFE=Keyed", "PASSWORD=" + password, "KEYFILEPATH=keys/keyed.key"});
  EXPECT_TRUE(road_.Read(work_ + "/keys/keyed.key") == blob) << "the key file holds the safe key";
  struct stat st {};
  ASSERT_EQ(stat((work_ + "/keys/keyed.key").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const RunResult refused = road_.Dorix(
      {"ADDSAFE", "SAFE=Unkeyed", "PASSWORD=" + password, "KEYFILEPATH=missing/unkeyed.key"},
      work_);
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("Cannot write the safe key file " + work_ + "/missing/unkeyed.key"),
            std::string::npos)
      << refused.err;
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Archive\nDemo\nKeyed\n\n");
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A safe keyed by a password (key types 2 and 3) gets its password in the request that adds
// it, and the vault keeps it as a verifier only: the password is in the clear in no file of the
// road (the vault's catalogue, the logs of dorix and of its session's server), the local key
// file's path never reaches the vault, and a safe keyed otherwise keeps no password.
TEST_F(RoadTest, APasswordKeyedSafeIsGivenItsPasswordAndTheVaultKeepsNoClearText) {
  Begin();
  LogOn();
  std::filesystem::create_directories(work_ + "/keys");
  const std::string password = "Sealed-Pw-7q";
  RunCases({
      {{"ADDSAFE", "SAFE=Sealed", "SAFEKEYTYPE=2", "PASSWORD=" + password,
        "KEYFILEPATH=keys/sealed.key"},
       "",
       0,
       nullptr},
      {{"ADDSAFE", "SAFE=Sealed3", "SAFEKEYTYPE=3", "PASSWORD=" + password}, "", 0, nullptr},
      {{"ADDSAFE", "SAFE=Filed", "SAFEKEYTYPE=1", "PASSWORD=" + password,
        "KEYFILEPATH=keys/filed.key"},
       "",
       0,
       nullptr},
      // A password-keyed safe without a password is refused before anything is sent.
      {{"ADDSAFE", "SAFE=Unsealed", "SAFEKEYTYPE=2"},
       "",
       255,
       "A safe of SAFEKEYTYPE 2 or 3 is keyed by a password: give it with PASSWORD."},
      {{"ADDSAFE", "SAFE=Unsealed", "SAFEKEYTYPE=3", "PASSWORD="},
       "",
       255,
       "give it with PASSWORD"},
      // A key type outside 1 to 4 is refused, and so is a password that a safe of another key
      // type than 2 or 3 would drop (without a key file to make from it).
      {{"ADDSAFE", "SAFE=Odd", "SAFEKEYTYPE=9"},
       "",
       255,
       "The value of the parameter SAFEKEYTYPE must be from 1 to 4."},
      {{"ADDSAFE", "SAFE=Odd", "SAFEKEYTYPE=-1"}, "", 255, "SAFEKEYTYPE must be from 1 to 4"},
      {{"ADDSAFE", "SAFE=Odd", "SAFEKEYTYPE=99"}, "", 255, "SAFEKEYTYPE must be from 1 to 4"},
      {{"UPDATESAFE", "SAFE=Sealed", "SAFEKEYTYPE=0"}, "", 255, "SAFEKEYTYPE must be from 1 to 4"},
      {{"ADDSAFE", "SAFE=Odd", "SAFEKEYTYPE=4", "PASSWORD=" + password},
       "",
       255,
       "A safe of SAFEKEYTYPE 4 takes no password (only SAFEKEYTYPE 2 and 3 are keyed by one)"},
      {{"ADDSAFE", "SAFE=Odd", "PASSWORD=" + password}, "", 255, "SAFEKEYTYPE 1 takes no password"},
      // A key file without the password it is made from would not be written.
      {{"ADDSAFE", "SAFE=Odd", "KEYFILEPATH=keys/odd.key"},
       "",
       255,
       "KEYFILEPATH is the file to which the safe key made from PASSWORD is written"},
      {{"ADDSAFE", "SAFE=Odd", "SAFEKEYTYPE=4", "PASSWORD=", "KEYFILEPATH=keys/odd.key"},
       "",
       255,
       "give PASSWORD too"},
      // An update carries no password: the safe keeps the one it has, and a PASSWORD, which
      // the update would drop, is refused.
      {{"UPDATESAFE", "SAFE=Sealed", "DELAY=3"}, "", 0, nullptr},
      {{"UPDATESAFE", "SAFE=Sealed", "PASSWORD=Other-Pw-3k"},
       "",
       255,
       "UPDATESAFE cannot set a safe's password"},
      {{"UPDATESAFE", "SAFE=Filed", "SAFEKEYTYPE=2", "PASSWORD=Other-Pw-3k"},
       "",
       255,
       "Leave PASSWORD out. Nothing was sent."},
  });
  EXPECT_FALSE(std::filesystem::exists(work_ + "/keys/odd.key"));
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Archive\nDemo\nFiled\nSealed\nSealed3\n\n");
  ReadCatalogue([&](CatalogueTransaction& t) {
    CatalogueStatement q =
        t.Prepare("SELECT name, key_type, password_verifier FROM safes ORDER BY name");
    while (q.Step()) {
      const std::string name = q.Text(0);
      const std::string verifier = q.Text(2);
      if (name == "Sealed" || name == "Sealed3") {
        EXPECT_EQ(q.Int(1), name == "Sealed" ? 2 : 3);
        EXPECT_TRUE(SafePasswordMatches(verifier, password)) << name << ": " << verifier;
        EXPECT_FALSE(SafePasswordMatches(verifier, password + "x")) << name;
      } else {
        EXPECT_EQ(verifier, "") << name;
      }
    }
  });
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
  std::u16string wide;
  for (const char c : password) {
    wide += static_cast<char16_t>(c);
  }
  const std::string wide_bytes(reinterpret_cast<const char*>(wide.data()), wide.size() * 2);
  for (const auto& entry : std::filesystem::recursive_directory_iterator(road_.dir())) {
    if (!entry.is_regular_file()) {
      continue;
    }
    const std::string text = road_.Read(entry.path().string());
    EXPECT_EQ(text.find(password), std::string::npos) << entry.path();
    EXPECT_EQ(text.find("Other-Pw-3k"), std::string::npos) << entry.path();
    EXPECT_EQ(text.find(wide_bytes), std::string::npos) << entry.path();
    if (entry.path().string().rfind(road_.dir() + "/vault", 0) == 0) {
      EXPECT_EQ(text.find("sealed.key"), std::string::npos) << entry.path();
    }
  }
}

// SAFEOPTIONS adds its bits to the word the other parameters of ADDSAFE and UPDATESAFE make:
// an update keeps every bit it does not name (text only, and 0x4 of every new safe), and a
// VIRUSFREE=NO beside SAFEOPTIONS=2 leaves the safe virus-free.
TEST_F(RoadTest, SafeOptionsAddToTheOptionsTheStatementMakes) {
  Begin();
  LogOn();
  const std::vector<std::string> kShown = {"OUTPUT (TEXTONLY, VIRUSFREE, SUPPORTOLAC)"};
  auto details = [&](const char* safe) {
    std::vector<std::string> statement = {"SAFEDETAILS", std::string("SAFE=") + safe};
    statement.insert(statement.end(), kShown.begin(), kShown.end());
    return statement;
  };
  RunCases({
      {{"ADDSAFE", "SAFE=S1", "TEXTONLY=YES"}, "", 0, nullptr},
      {{"UPDATESAFE", "SAFE=S1", "SAFEOPTIONS=2"}, "", 0, nullptr},
      {details("S1"), "YES YES NO\n", 0, nullptr},
      {{"UPDATESAFE", "SAFE=S1", "SAFEOPTIONS=1", "TEXTONLY=NO"}, "", 0, nullptr},
      {details("S1"), "NO YES YES\n", 0, nullptr},
      {{"ADDSAFE", "SAFE=S2", "SAFEOPTIONS=2", "VIRUSFREE=NO"}, "", 0, nullptr},
      {details("S2"), "NO YES NO\n", 0, nullptr},
  });
  ReadCatalogue([](CatalogueTransaction& t) {
    CatalogueStatement q = t.Prepare("SELECT name, options FROM safes WHERE name LIKE 'S_'");
    while (q.Step()) {
      EXPECT_EQ(q.Int(1) & 0x4, 0x4) << q.Text(0) << " keeps the bit of a new safe";
    }
  });
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A safe's access hours and its version counts travel in one byte each, its share options in
// four bits: an hour outside 0 to 24, a count outside 0 to 127 or share options outside 0 to 15
// are refused before anything is sent (300 would be kept as 44, 16 as 0), and so is a negative
// confirmation count; the edges are kept as given.
TEST_F(RoadTest, ASafesValuesOutsideTheirFieldsAreRefused) {
  Begin();
  LogOn();
  const std::vector<std::string> details = {
      "SAFEDETAILS", "SAFE=Timed", "OUTPUT (FROMHOUR, TOHOUR, DAILYVERSIONS, YEARLYVERSIONS)"};
  RunCases({
      {{"ADDSAFE", "SAFE=Timed", "FROMHOUR=300"},
       "",
       255,
       "The value of the parameter FROMHOUR must be from 0 to 24."},
      {{"ADDSAFE", "SAFE=Timed", "TOHOUR=-1"}, "", 255, "TOHOUR must be from 0 to 24."},
      {{"ADDSAFE", "SAFE=Timed", "DAILYVERSIONS=300"},
       "",
       255,
       "The value of the parameter DAILYVERSIONS must be from 0 to 127."},
      {{"ADDSAFE", "SAFE=Timed", "FROMHOUR=0", "TOHOUR=24", "DAILYVERSIONS=127",
        "YEARLYVERSIONS=0"},
       "",
       0,
       nullptr},
      {details, "0 24 127 0\n", 0, nullptr},
      {{"UPDATESAFE", "SAFE=Timed", "MONTHLYVERSIONS=128"}, "", 255, "from 0 to 127"},
      {{"UPDATESAFE", "SAFE=Timed", "TOHOUR=25"}, "", 255, "from 0 to 24"},
      {{"UPDATESAFE", "SAFE=Timed", "SHAREOPTIONS=16"},
       "",
       255,
       "The value of the parameter SHAREOPTIONS must be from 0 to 15."},
      {{"UPDATESAFE", "SAFE=Timed", "SHAREOPTIONS=-1"}, "", 255, "SHAREOPTIONS must be from 0"},
      {{"UPDATESAFE", "SAFE=Timed", "CONFIRMATIONCOUNT=-1"},
       "",
       255,
       "CONFIRMATIONCOUNT must be from 0 to 2147483647."},
      {details, "0 24 127 0\n", 0, nullptr},
  });
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// SECURITYLEVELPARM names network areas by six bits: a value outside 0 to 63 is refused before
// anything is sent, naming the parameter and the range; 0 and 63 are taken.
TEST_F(RoadTest, ASafesSecurityLevelOutsideItsSixBitsIsRefused) {
  Begin();
  LogOn();
  RunCases({
      {{"ADDSAFE", "SAFE=Wide", "SECURITYLEVELPARM=200"},
       "",
       255,
       "The value of the parameter SECURITYLEVELPARM must be from 0 to 63."},
      {{"ADDSAFE", "SAFE=Wide", "SECURITYLEVELPARM=64"}, "", 255, "from 0 to 63"},
      {{"ADDSAFE", "SAFE=Wide", "SECURITYLEVELPARM=-1"}, "", 255, "from 0 to 63"},
      {{"ADDSAFE", "SAFE=Low", "SECURITYLEVELPARM=0"}, "", 0, nullptr},
      {{"ADDSAFE", "SAFE=High", "SECURITYLEVELPARM=63"}, "", 0, nullptr},
      {{"UPDATESAFE", "SAFE=High", "SECURITYLEVELPARM=70000"}, "", 255, "from 0 to 63"},
      {{"SAFESLIST", "OUTPUT (NAME)"}, "Archive\nDemo\nHigh\nLow\n\n", 0, nullptr},
  });
  ReadCatalogue([](CatalogueTransaction& t) {
    CatalogueStatement q = t.Prepare("SELECT security_level FROM safes WHERE name = 'High'");
    ASSERT_TRUE(q.Step());
    EXPECT_EQ(q.Int(0) & 63, 63) << "the refused update left the level as it was";
  });
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

TEST_F(RoadTest, TheRoadInOneScript) {
  road_.Write("work/road.txt",
              "INIT;\n"
              "DEFINE VAULT=Demo ADDRESS=127.0.0.1 PORT=" + std::to_string(road_.port()) + ";\n"
              "LOGON VAULT=Demo USER=demo PASSWORD=Demo-Pw-1;\n"
              "SAFESLIST OUTPUT (NAME);\n"
              "OPENSAFE SAFE=Demo OUTPUT (NAME);\n"
              "STOREFILE SAFE=Demo FILE=report.txt LOCALFOLDER=.;\n"
              "RETRIEVEFILE SAFE=Demo FILE=report.txt LOCALFOLDER=out;\n"
              "RETRIEVEFILE SAFE=Demo FILE=Welcome.txt LOCALFOLDER=out;\n"
              "STOREPASSWORDOBJECT SAFE=Demo FILE=service PASSWORD=Obj-Pw-9;\n"
              "RETRIEVEPASSWORDOBJECT SAFE=Demo FILE=service OUTPUT (PASSWORD);\n"
              "FILESLIST SAFE=Demo FOLDER=Root OUTPUT (NAME);\n"
              "FOLDERSLIST SAFE=Demo OUTPUT (NAME);\n"
              "FINDFILES SAFE=Demo FILEPATTERN=report.txt OUTPUT (NAME);\n"
              "CLOSESAFE SAFE=Demo;\n"
              "LOGOFF;\n"
              "TERM;\n");
  const RunResult r = road_.Dorix({"EXECUTEFILE", "FILENAME=road.txt"}, work_);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // LOGON prints its (empty) output line; the list its lines and the reply's line end.
  EXPECT_EQ(r.out,
            "\nArchive\nDemo\n\nDemo\nObj-Pw-9\n"
            "report.txt\nservice\nWelcome.txt\n\n"
            "Root\nRoot\\Reports\n\n"
            "report.txt\n\n");
  EXPECT_EQ(road_.Read(work_ + "/out/report.txt"), "The quarterly figures.\n");
  // The seed's file is retrieved as well.
  EXPECT_EQ(road_.Read(work_ + "/out/Welcome.txt"), "Welcome to the vault.");
}

TEST_F(RoadTest, DefineFromAVaultParameterFileNamedRelativeToTheClient) {
  ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
  road_.Write("work/demo.ini",
              "Vault=Demo\nAddress=127.0.0.1\nPort=" + std::to_string(road_.port()) + "\n");
  Ok({"DEFINEFROMFILE", "PARMFILE=demo.ini"});
  // Without VAULT the name is the file's own: nothing differs, and no warning says it does.
  EXPECT_EQ(road_.Read(road_.dir() + "/state/dorix/" + road_.session_id() + "/Nimbra.Error.log")
                .find("NBSVM001W"),
            std::string::npos);
  LogOn();
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Archive\nDemo\n\n");
  // A second definition of the name is refused with the executor's text.
  const RunResult again = road_.Dorix({"DEFINEFROMFILE", "PARMFILE=demo.ini"}, work_);
  EXPECT_EQ(again.exit_code, 255);
  EXPECT_NE(again.err.find("Vault already exists. Cannot define vault Demo."), std::string::npos)
      << again.err;
}

// A file that names another vault than VAULT, or whose settings do not fit together: the
// statement fails with the reader's warning before its refusal and defines nothing, so that the
// same statement with the file corrected goes through.
TEST_F(RoadTest, AFailedDefinitionFromAFileLeavesNothingDefined) {
  ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
  const std::string port = "\nPort=" + std::to_string(road_.port()) + "\n";
  const std::string file = road_.Write("work/third.ini", "Vault=Other\nAddress=127.0.0.1" + port);
  const RunResult r = road_.Dorix({"DEFINEFROMFILE", "VAULT=Third", "PARMFILE=third.ini"}, work_);
  EXPECT_EQ(r.exit_code, 255);
  EXPECT_EQ(r.err,
            "NBSVM001W Vault name [Third] differs from the Vault name in the Vault configuration "
            "file (" +
                file + ")\nGiven vault name must match vault name in parm file.\n\n");
  const RunResult logon = road_.Dorix({"LOGON", "VAULT=Third", "USER=demo"}, work_, password_);
  EXPECT_EQ(logon.exit_code, 255);
  EXPECT_NE(logon.err.find("Vault doesn't exist. Define vault Third."), std::string::npos)
      << logon.err;

  road_.Write("work/third.ini", "Vault=Third\nAddress=127.0.0.1\nUseOnlyHTTP1=yes" + port);
  const RunResult misfit =
      road_.Dorix({"DEFINEFROMFILE", "VAULT=Third", "PARMFILE=third.ini"}, work_);
  EXPECT_EQ(misfit.exit_code, 255);
  EXPECT_NE(misfit.err.find("USEONLYHTTP1=YES needs BEHINDFIREWALL=YES"), std::string::npos)
      << misfit.err;

  road_.Write("work/third.ini", "Vault=Third\nAddress=127.0.0.1" + port);
  Ok({"DEFINEFROMFILE", "VAULT=Third", "PARMFILE=third.ini"});
  Ok({"LOGON", "VAULT=Third", "USER=demo"}, password_);
  EXPECT_EQ(Ok({"SAFESLIST", "OUTPUT (NAME)"}), "Archive\nDemo\n\n");
}

// An argument that ends in "=" and is followed by a parameter of the command is an empty value
// (a script's "VAULT=$NAME" that expanded to nothing): DEFINE refuses the empty vault name and
// defines no vault named after the next argument; a value given as an argument of its own still
// is taken.
TEST_F(RoadTest, AnEmptyValueDoesNotTakeTheNextParameterForItsValue) {
  ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
  const std::string port = "PORT=" + std::to_string(road_.port());
  for (const std::vector<std::string>& define :
       {std::vector<std::string>{"DEFINE", "VAULT=", port, "ADDRESS=127.0.0.1"},
        std::vector<std::string>{"DEFINE", "VAULT=", "ADDRESS=127.0.0.1", port}}) {
    const RunResult r = road_.Dorix(define, work_);
    EXPECT_EQ(r.exit_code, 255) << define[2];
    EXPECT_NE(r.err.find("NBSVM035E Vault name is missing."), std::string::npos) << r.err;
  }
  for (const std::string& name : {port, std::string("ADDRESS=127.0.0.1")}) {
    const RunResult logon =
        road_.Dorix({"LOGON", "VAULT=" + name, "USER=demo"}, work_, password_);
    EXPECT_EQ(logon.exit_code, 255);
    EXPECT_NE(logon.err.find("Vault doesn't exist."), std::string::npos) << logon.err;
  }
  Ok({"DEFINE", "VAULT=", "Demo", "ADDRESS=127.0.0.1", port});
  LogOn();
}

TEST_F(RoadTest, FailuresOnTheRoad) {
  Begin();
  // Before any logon a vault statement has no session to run on.
  const RunResult early = road_.Dorix({"SAFESLIST"}, work_);
  EXPECT_EQ(early.exit_code, 255);
  EXPECT_NE(early.err.find("NBSTM006E"), std::string::npos) << early.err;
  // A vault that was never defined.
  const RunResult undefined = road_.Dorix({"LOGON", "VAULT=Nowhere", "USER=demo"}, work_, password_);
  EXPECT_EQ(undefined.exit_code, 255);
  EXPECT_NE(undefined.err.find("Vault doesn't exist. Define vault Nowhere."), std::string::npos)
      << undefined.err;
  // A wrong password: the vault's own message on standard error, exit status 255.
  const std::string wrong = road_.Write("wrong", "Not-The-Pw\n");
  const RunResult refused = road_.Dorix({"LOGON", "VAULT=Demo", "USER=demo"}, work_, wrong);
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("QELTS004E"), std::string::npos) << refused.err;
  EXPECT_EQ(refused.err.find("Not-The-Pw"), std::string::npos);
  // The failed logon left no session behind; the right password still logs on.
  LogOn();
  const RunResult unknown = road_.Dorix({"OPENSAFE", "SAFE=NoSuchSafe"}, work_);
  EXPECT_EQ(unknown.exit_code, 255);
  EXPECT_FALSE(unknown.err.empty());
}

// The safes list follows what changes between two lists: the bytes stored in each safe (the
// seeded Welcome.txt holds 21), whether the user has the safe open, and the location asked for.
TEST_F(RoadTest, SafesListFollowsSizesStatusAndLocation) {
  Begin();
  LogOn();
  const std::vector<std::string> list = {"SAFESLIST", "OUTPUT (NAME, STATUS, SIZE)"};
  EXPECT_EQ(Ok(list), "Archive NO 0\nDemo NO 21\n\n");
  Ok({"OPENSAFE", "SAFE=Demo"});
  EXPECT_EQ(Ok(list), "Archive NO 0\nDemo YES 21\n\n");
  Ok({"STOREFILE", "SAFE=Demo", "FOLDER=Root", "FILE=report.txt", "LOCALFOLDER=."});
  Ok({"OPENSAFE", "SAFE=Archive"});
  Ok({"STOREFILE", "SAFE=Archive", "FOLDER=Root", "FILE=report.txt", "LOCALFOLDER=."});
  Ok({"STOREFILE", "SAFE=Archive", "FOLDER=Root", "FILE=report.txt", "LOCALFOLDER=."});
  EXPECT_EQ(Ok(list), "Archive YES 46\nDemo YES 44\n\n");
  Ok({"CLOSESAFE", "SAFE=Demo"});
  EXPECT_EQ(Ok(list), "Archive YES 46\nDemo NO 44\n\n");
  const struct {
    const char* location;
    const char* listed;
  } kLocations[] = {
      {"LOCATION=\\", "Archive\nDemo\n\n"},
      {"LOCATION=\\Branch", "\n"},
  };
  for (const auto& c : kLocations) {
    SCOPED_TRACE(c.location);
    EXPECT_EQ(Ok({"SAFESLIST", c.location, "OUTPUT (NAME)"}), c.listed);
  }
}

TEST_F(RoadTest, SafesListWithAllOutputsAndEnclose) {
  Begin();
  LogOn();
  const std::string all = Ok({"SAFESLIST", "OUTPUT (ALL)"});
  // One line per safe with each of the command's 19 outputs, separated by blanks (after the
  // access level's list no value of these safes holds one); the reply's own line end follows
  // the last line.
  ASSERT_EQ(std::count(all.begin(), all.end(), '\n'), 3) << all;
  const std::string first = all.substr(0, all.find('\n'));
  const std::string second = all.substr(first.size() + 1, all.find('\n', first.size() + 1) -
                                                              first.size() - 1);
  EXPECT_EQ(first.rfind("Archive (Retrieve,Store,", 0), 0u) << first;
  EXPECT_EQ(second.rfind("Demo (Retrieve,Store,", 0), 0u) << second;
  for (const std::string& line : {first, second}) {
    const std::string rest = line.substr(line.find(')') + 1);
    EXPECT_EQ(std::count(rest.begin(), rest.end(), ' '), 17) << line;
  }
  const std::string enclosed = Ok({"SAFESLIST", "OUTPUT (NAME, STATUS, ENCLOSE)"});
  EXPECT_EQ(enclosed, "\"Archive\",\"NO\"\n\"Demo\",\"NO\"\n\n");
}

}  // namespace
