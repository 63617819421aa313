// The group and location commands, end to end through the real dorix and vaultemu binaries:
// ADDLOCATION, UPDATELOCATION, RENAMELOCATION, DELETELOCATION and LOCATIONSLIST, ADDGROUP,
// UPDATEGROUP, DELETEGROUP, GROUPDETAILS, GROUPMEMBERS, ADDGROUPMEMBER and DELETEGROUPMEMBER,
// each followed by the listing that shows what it changed, their coded failures, and the
// vault's refusal of a user without the users-admin authorization.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/e2e/DorixRoadSupport.h"

namespace {

constexpr char kGroupsLocationsSeed[] =
    "user admin password=Admin-Pw-1 users-admin\n"
    "user carol password=Carol-Pw-1\n"
    "user bob\n";

class GroupsLocationsRoadTest : public DorixRoadTest {
 protected:
  GroupsLocationsRoadTest() : DorixRoadTest(kGroupsLocationsSeed) {
    admin_password_ = road_.Write("admin-password", "Admin-Pw-1\n");
    carol_password_ = road_.Write("carol-password", "Carol-Pw-1\n");
  }

  std::string admin_password_;
  std::string carol_password_;
};

TEST_F(GroupsLocationsRoadTest, EachCommandAndTheListingAfterIt) {
  ASSERT_NO_FATAL_FAILURE(BeginAs("admin", admin_password_));
  const std::vector<std::string> kLocations = {"LOCATIONSLIST", "OUTPUT (NAME, QUOTA)"};
  const std::vector<std::string> kDetails = {"GROUPDETAILS", "GROUP=Ops",
                                             "OUTPUT (DESCRIPTION, MAPNAME)"};
  const std::vector<std::string> kMembers = {"GROUPMEMBERS", "GROUP=Ops", "OUTPUT (NAME)"};
  // In table order, on the one session: each statement, its exit status, what it prints (or
  // the code its failure names), then a listing and what it prints.
  const struct {
    std::vector<std::string> statement;
    int exit_code;
    // The output (the empty text for a command that prints nothing, the text and a line feed
    // for one that prints), or the error code of a failure.
    const char* printed;
    std::vector<std::string> listing;
    const char* listed;
  } kCases[] = {
      {{"LOCATIONSLIST", "OUTPUT (NAME, QUOTA, USEDQUOTA)"}, 0, "\\ -1 0\n\n", {}, ""},
      {{"ADDLOCATION", "LOCATION=\\Teams", "QUOTA=100"}, 0, "\n", kLocations,
       "\\ -1\n\\Teams 100\n\n"},
      {{"ADDLOCATION", "LOCATION=\\Teams"}, 255, "QELTS875E", {}, ""},
      {{"ADDLOCATION", "LOCATION=\\Nowhere\\Team"}, 255, "QELTS874E", kLocations,
       "\\ -1\n\\Teams 100\n\n"},
      {{"UPDATELOCATION", "LOCATION=\\Teams", "QUOTA=250"}, 0, "\n", kLocations,
       "\\ -1\n\\Teams 250\n\n"},
      {{"RENAMELOCATION", "LOCATION=\\Teams", "NEWNAME=Squads"}, 0, "\n", kLocations,
       "\\ -1\n\\Squads 250\n\n"},
      {{"ADDGROUP", "GROUP=Ops", "LOCATION=\\Squads", "DESCRIPTION=Nights"}, 0, "\n", kDetails,
       "Nights admin\n"},
      {{"ADDGROUP", "GROUP=Ops"}, 255, "QELTS871E", {}, ""},
      {{"GROUPMEMBERS", "GROUP=Ops", "OUTPUT (NAME)"}, 0, "\n", {}, ""},
      {{"ADDGROUPMEMBER", "GROUP=Ops", "MEMBER=carol"}, 0, "", kMembers, "carol\n\n"},
      {{"ADDGROUPMEMBER", "GROUP=Ops", "MEMBER=bob"}, 0, "", kMembers, "bob\ncarol\n\n"},
      {{"ADDGROUPMEMBER", "GROUP=Ops", "MEMBER=nobody"}, 255, "QELTS811E", kMembers,
       "bob\ncarol\n\n"},
      {{"UPDATEGROUP", "GROUP=Ops", "DESCRIPTION=Days"}, 0, "", kDetails, "Days admin\n"},
      {{"DELETEGROUPMEMBER", "GROUP=Ops", "MEMBER=bob"}, 0, "", kMembers, "carol\n\n"},
      {{"DELETEGROUPMEMBER", "GROUP=Ops", "MEMBER=bob"}, 255, "QELTS873E", {}, ""},
      {{"DELETELOCATION", "LOCATION=\\Squads"}, 255, "QELTS876E", kLocations,
       "\\ -1\n\\Squads 250\n\n"},
      {{"DELETEGROUP", "GROUP=Ops"}, 0, "", {}, ""},
      {{"GROUPDETAILS", "GROUP=Ops", "OUTPUT (DESCRIPTION)"}, 255, "QELTS870E", {}, ""},
      {{"DELETELOCATION", "LOCATION=\\Squads"}, 0, "", kLocations, "\\ -1\n\n"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.statement[0] + " " + c.statement[1]);
    const RunResult r = road_.Dorix(c.statement, work_);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
    if (c.exit_code == 0) {
      EXPECT_EQ(r.out, c.printed);
    } else {
      EXPECT_NE(r.err.find(c.printed), std::string::npos) << r.err;
    }
    if (!c.listing.empty()) {
      EXPECT_EQ(Ok(c.listing), c.listed);
    }
  }
  // A user without the users-admin authorization reads the groups but cannot change them.
  Ok({"ADDGROUP", "GROUP=Readers"});
  Ok({"LOGOFF"});
  Ok({"LOGON", "VAULT=Demo", "USER=carol"}, carol_password_);
  const RunResult refused = road_.Dorix({"ADDGROUPMEMBER", "GROUP=Readers", "MEMBER=carol"}, work_);
  EXPECT_EQ(refused.exit_code, 255);
  EXPECT_NE(refused.err.find("QELTS825E"), std::string::npos) << refused.err;
  EXPECT_EQ(Ok({"GROUPMEMBERS", "GROUP=Readers", "OUTPUT (NAME)"}), "\n");
  Ok({"LOGOFF"});
  EXPECT_EQ(road_.Dorix({"TERM"}, work_).exit_code, 0);
}

}  // namespace
