// The commands on what a safe carries besides its files, end to end through the real dorix and
// vaultemu binaries: its owners, its file categories, its events, its shares, its history, the
// vault-wide category switch and the safe's name, each followed by the listing that shows what
// it changed, and their coded failures (a category the safe does not have, an owner or a share
// that is not there).
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"
#include "tests/e2e/EmulatorCatalogue.h"

namespace {

// demo: safes and file-categories admin (authorizations 0x12) with every permission on Demo,
// which forces file categories (option 0x10); bob may list Demo (0x400); gw owns nothing.
constexpr char kSafeAreaSeed[] =
    "user demo password=Demo-Pw-1 authorizations=18\n"
    "user bob\n"
    "user gw\n"
    "safe Demo options=16\n"
    "owner Demo demo permissions=all\n"
    "owner Demo bob permissions=1024\n"
    "file Demo \"Root\\a.txt\" content=one by=demo\n"
    "file Demo \"Root\\a.txt\" content=two by=demo\n";

class SafeAreaRoadTest : public DorixRoadTest {
 protected:
  SafeAreaRoadTest() : DorixRoadTest(kSafeAreaSeed) {
    password_ = road_.Write("password", "Demo-Pw-1\n");
  }

  std::string password_;
};

TEST_F(SafeAreaRoadTest, EachCommandAndTheListingAfterIt) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password_));
  Ok({"OPENSAFE", "SAFE=Demo"});
  const std::vector<std::string> kOwners = {"OWNERSLIST", "SAFEPATTERN=Demo", "OWNERPATTERN=gw",
                                            "OUTPUT (NAME, ACCESSLEVEL, READONLYBYDEFAULT)"};
  const std::vector<std::string> kCategories = {
      "LISTSAFEFILECATEGORIES", "SAFE=Demo",
      "OUTPUT (CATEGORYNAME, CATEGORYTYPE, CATEGORYREQUIRED, CATEGORYVALIDVALUES)"};
  // In table order, on the one session: each statement, its exit status and the code its
  // failure names (empty: none), then a listing and what it prints. A command with a result
  // printer prints its (empty) text and a line end; one without prints nothing.
  const struct {
    std::vector<std::string> statement;
    int exit_code;
    const char* error_code;
    std::vector<std::string> listing;
    const char* listed;
  } kCases[] = {
      {{"ADDOWNER", "SAFE=Demo", "OWNER=gw", "RETRIEVE=YES", "LIST=YES"},
       0,
       "",
       kOwners,
       "gw (Retrieve,List) NO\n\n"},
      // The update changes what it names and keeps the owner's other permissions.
      {{"UPDATEOWNER", "SAFE=Demo", "OWNER=gw", "READONLYBYDEFAULT=YES", "STORE=YES"},
       0,
       "",
       kOwners,
       "gw (Retrieve,Store,List) YES\n\n"},
      {{"DELETEOWNER", "SAFE=Demo", "OWNER=gw"}, 0, "", kOwners, "\n"},
      {{"DELETEOWNER", "SAFE=Demo", "OWNER=gw"}, 255, "QELTS829E", {}, ""},
      {{"ADDSAFEFILECATEGORY", "SAFE=Demo", "CATEGORY=Owner", "TYPE=LIST", "REQUIRED=YES",
        "VALIDVALUES=ann"},
       0,
       "",
       kCategories,
       "Owner LIST YES ann\n\n"},
      // A rename keeps what the statement does not change.
      {{"UPDATESAFEFILECATEGORY", "SAFE=Demo", "CATEGORY=owner", "CATEGORYNEWNAME=Holder"},
       0,
       "",
       kCategories,
       "Holder LIST YES ann\n\n"},
      {{"DELETESAFEFILECATEGORY", "SAFE=Demo", "CATEGORY=Owner"}, 255, "NBSTM122E", {}, ""},
      {{"DELETESAFEFILECATEGORY", "SAFE=Demo", "CATEGORY=Holder"}, 0, "", kCategories, "\n"},
      {{"ADDEVENT", "SAFE=Demo", "SOURCEID=4", "EVENTTYPEID=9", "DATA=closed"},
       0,
       "",
       {"SAFEEVENTSLIST", "SAFEPATTERNNAME=Demo",
        "OUTPUT (SOURCEID, EVENTTYPEID, USERNAME, SAFENAME, DATA)"},
       "4 9 demo Demo closed\n\n"},
      // The events whose data holds a text, in any letter case unless asked otherwise.
      {{"ADDEVENT", "SAFE=Demo", "SOURCEID=5", "EVENTTYPEID=9", "DATA=Reopened"},
       0,
       "",
       {"SAFEEVENTSLIST", "SAFEPATTERNNAME=Demo", "DATASUBSTRING=OPEN", "OUTPUT (SOURCEID, DATA)"},
       "5 Reopened\n\n"},
      {{"ADDEVENT", "SAFE=Demo", "SOURCEID=6", "EVENTTYPEID=9", "DATA=OPEN"},
       0,
       "",
       {"SAFEEVENTSLIST", "SAFEPATTERNNAME=Demo", "DATASUBSTRING=OPEN", "CASESENSITIVE=YES",
        "OUTPUT (SOURCEID, DATA)"},
       "6 OPEN\n\n"},
      // SOURCEIDLIST and EVENTTYPEIDLIST are lists of ids: an event with any of them.
      {{"ADDEVENT", "SAFE=Demo", "SOURCEID=7", "EVENTTYPEID=3", "DATA=moved"},
       0,
       "",
       {"SAFEEVENTSLIST", "SAFEPATTERNNAME=Demo", "SOURCEIDLIST=4, 6,7", "EVENTTYPEIDLIST=9,3",
        "OUTPUT (SOURCEID, DATA)"},
       "4 closed\n6 OPEN\n7 moved\n\n"},
      {{"ADDEVENT", "SAFE=Demo", "SOURCEID=5", "EVENTTYPEID=2", "DATA=other"},
       0,
       "",
       {"SAFEEVENTSLIST", "SAFEPATTERNNAME=Demo", "SOURCEIDLIST=5,7", "EVENTTYPEIDLIST=9",
        "OUTPUT (SOURCEID, DATA)"},
       "5 Reopened\n\n"},
      {{"SAFEEVENTSLIST", "SAFEPATTERNNAME=Demo", "SOURCEIDLIST=4,x"}, 255, "QELTS831E", {}, ""},
      {{"ADDSAFESHARE", "SAFE=Demo", "GWACCOUNT=gw"}, 0, "", {}, ""},
      {{"DELETESAFESHARE", "SAFE=Demo", "GWACCOUNT=gw"}, 0, "", {}, ""},
      {{"DELETESAFESHARE", "SAFE=Demo", "GWACCOUNT=gw"}, 255, "QELTS834E", {}, ""},
      // Only the current version of a file stays.
      {{"CLEARSAFEHISTORY", "SAFE=Demo"},
       0,
       "",
       {"FILEVERSIONSLIST", "SAFE=Demo", "FILE=a.txt", "OUTPUT (NAME)"},
       "a.txt\n\n"},
      {{"ENABLEVAULTFILECATEGORIES", "ENABLE=YES"}, 0, "", {}, ""},
      {{"RENAMESAFE", "SAFE=Demo", "NEWNAME=Ledger"},
       0,
       "",
       {"SAFESLIST", "OUTPUT (NAME)"},
       "Ledger\n\n"},
  };
  const std::set<std::string> kPrinted = {"ADDOWNER",    "UPDATEOWNER", "ADDSAFEFILECATEGORY",
                                          "UPDATESAFEFILECATEGORY", "ADDEVENT", "RENAMESAFE"};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.statement[0] + " " + c.statement[1]);
    const RunResult r = road_.Dorix(c.statement, work_);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.out, kPrinted.count(c.statement[0]) != 0 ? "\n" : "");
    } else {
      EXPECT_NE(r.err.find(c.error_code), std::string::npos) << r.err;
    }
    if (!c.listing.empty()) {
      EXPECT_EQ(Ok(c.listing), c.listed);
    }
  }
  Ok({"LOGOFF"});
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// CATEGORY picks one category by its name in any letter case and prints it alone, without the
// list's line end; a name the safe does not have prints nothing, and the statement succeeds.
TEST_F(SafeAreaRoadTest, OneSafeFileCategoryByName) {
  ASSERT_EQ(road_.Dorix({"INIT"}, road_.dir() + "/server").exit_code, 0);
  Ok({"DEFINE", "VAULT=Demo", "ADDRESS=127.0.0.1", "PORT=" + std::to_string(road_.port())});
  Ok({"LOGON", "VAULT=Demo", "USER=demo"}, password_);
  Ok({"ADDSAFEFILECATEGORY", "SAFE=Demo", "CATEGORY=Owner", "TYPE=TEXT"});
  Ok({"ADDSAFEFILECATEGORY", "SAFE=Demo", "CATEGORY=Kind", "TYPE=LIST", "VALIDVALUES=a,b"});
  const std::string kOutputs = "OUTPUT (CATEGORYNAME, CATEGORYTYPE, CATEGORYVALIDVALUES)";
  const struct {
    const char* category;  // nullptr: no CATEGORY
    const char* printed;
  } kCases[] = {
      {nullptr, "Kind LIST a,b\nOwner TEXT \n\n"},
      {"kIND", "Kind LIST a,b\n"},
      {"Owner", "Owner TEXT \n"},
      {"Own", ""},
      // A name longer than any category can be matches none: nothing, and success.
      {"OwnerOwnerOwnerOwnerOwnerOwne", ""},
      {"OwnerOwnerOwnerOwnerOwnerOwnerOwnerOwnerOwnerOwnerOwner", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.category != nullptr ? c.category : "(none)");
    std::vector<std::string> statement = {"LISTSAFEFILECATEGORIES", "SAFE=Demo"};
    if (c.category != nullptr) {
      statement.push_back(std::string("CATEGORY=") + c.category);
    }
    statement.push_back(kOutputs);
    EXPECT_EQ(Ok(statement), c.printed);
  }
  Ok({"LOGOFF"});
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

// A list asked again answers what the vault holds now: after a change made through the
// session (a safe added, one renamed) and after one that another process wrote into the
// vault's catalogue while the vault ran.
TEST_F(SafeAreaRoadTest, ASafesListAskedAgainShowsEveryChangeSinceTheLastOne) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("demo", password_));
  const std::vector<std::string> kList = {"SAFESLIST", "OUTPUT (NAME)"};
  EXPECT_EQ(Ok(kList), "Demo\n\n");
  EXPECT_EQ(Ok(kList), "Demo\n\n");
  Ok({"ADDSAFE", "SAFE=Bank"});
  EXPECT_EQ(Ok(kList), "Bank\nDemo\n\n");
  ASSERT_NO_FATAL_FAILURE(
      ChangeEmulatorCatalogue(road_.dir() + "/vault", [](CatalogueTransaction& t) {
        t.Prepare("INSERT INTO safes (name, created, created_by, last_updated) "
                  "VALUES ('Cellar', 0, 'demo', 0)")
            .Run();
        t.Prepare("INSERT INTO owners (safe_id, user_id, permissions) SELECT s.id, u.id, 1024 "
                  "FROM safes s, users u WHERE s.name = 'Cellar' AND u.name = 'demo'")
            .Run();
      }));
  EXPECT_EQ(Ok(kList), "Bank\nCellar\nDemo\n\n");
  Ok({"RENAMESAFE", "SAFE=Bank", "NEWNAME=Attic"});
  EXPECT_EQ(Ok(kList), "Attic\nCellar\nDemo\n\n");
  EXPECT_EQ(Ok(kList), "Attic\nCellar\nDemo\n\n");
  Ok({"LOGOFF"});
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
