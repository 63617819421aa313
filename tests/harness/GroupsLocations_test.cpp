// The group, location and trusted-network-area transactions through the client session, its
// local bridge and the manager, against an emulator: a group's life with its members (one of
// them a user only the logon knows), the update and add modes, the vault's refusals of a user
// without the right, the location tree with its rename and the locations that cannot go, and a
// user's trusted network areas.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "records/SNBGRecord.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"
#include "testsupport/TestText.h"

namespace {

constexpr char kCarolPassword[] = "Corr3ct-Horse-carol";

using testsupport::Text;

// "name:quota:used;" per location, in list order.
std::string Locations(const SNBGLocationsList& list) {
  std::string text;
  for (const SNBGLocation* l : list.Locations) {
    text += std::string(l->LocationName.Cstr()) + ":" + std::to_string(l->nQuota) + ":" +
            std::to_string(l->nUsedQuota) + ";";
  }
  return text;
}

// "name;" per member, in list order.
std::string Members(const SNBGGroupDetails& group) {
  std::string text;
  for (const SNBGGroupMember* m : group.GroupMemberLists) {
    text += std::string(m->UserName.Cstr()) + ";";
  }
  return text;
}

class GroupsLocationsTest : public ::testing::Test {
 protected:
  // The readers fill the narrow names, as the session server's client infrastructure has them.
  void SetUp() override {
    SetRecordsUnicodeOnly(false);
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user admin users-admin authorizations=4 password=") +
                                      kAdminPassword + "\nuser carol password=" + kCarolPassword +
                                      "\nuser bob\nsafe Payroll location=\\Europe\n",
                                  &why))
        << why;
    // A user the logon knows and the catalogue does not yet.
    ASSERT_TRUE(harness_.AddUser("Main", "dave", "Dave-Pa55word"));
    admin_ = LogOn("admin", kAdminPassword);
  }

  void TearDown() override { SetRecordsUnicodeOnly(true); }

  std::unique_ptr<CNBCSession> LogOn(const char* user, const char* password) {
    SessionHarness::Session created = harness_.CreateSession("Main", user);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    auto session = std::make_unique<CNBCSession>(created.token);
    EXPECT_EQ(LogOnAndOpen(*session, password, {}), 0) << LastErrorText();
    return session;
  }

  int Details(CNBCSession& session, const char* name, SNBGGroupDetails& out) {
    SNBGGroupDetailsParms which;
    which.GroupNameI18N = Text(name);
    return session.GroupDetails(which, out);
  }

  int Member(CNBCSession& session, bool add, const char* group, const char* user) {
    SNBGSessionTransactionGenericResult none;
    if (add) {
      SNBGGroupAddMemberParms p;
      p.GroupNameI18N = Text(group);
      p.UserNameI18N = Text(user);
      return session.GroupAddMember(p, none);
    }
    SNBGGroupDeleteMemberParms p;
    p.GroupNameI18N = Text(group);
    p.UserNameI18N = Text(user);
    return session.GroupDeleteMember(p, none);
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> admin_;
};

TEST_F(GroupsLocationsTest, GroupWithItsMembers) {
  SNBGLocationAddUpdateParms europe;
  europe.i18nLocation = Text("\\Teams");
  europe.Quota = -1;
  SNBGLocationsList added;
  ASSERT_EQ(admin_->LocationAdd(europe, added), 0) << LastErrorText();

  SNBGGroupAddUpdateParms add;
  add.GroupNameI18N = Text("Ops");
  add.LocationI18N = Text("\\Teams");
  add.DescriptionI18N = Text("Night shift");
  SNBGGroupDetails created;
  ASSERT_EQ(admin_->GroupAdd(add, created), 0) << LastErrorText();
  EXPECT_STREQ(created.GroupName.Cstr(), "Ops");
  EXPECT_STREQ(created.Description.Cstr(), "Night shift");
  EXPECT_STREQ(created.CreatorName.Cstr(), "admin");
  EXPECT_GT(created.i64CreatorObjectId, 0);
  EXPECT_TRUE(created.GroupMemberLists.empty());
  // The add mode: a second add of the name is refused, not taken for an update.
  SNBGGroupDetails again;
  EXPECT_LT(admin_->GroupAdd(add, again), 0);
  EXPECT_NE(LastErrorText().find("QELTS871E"), std::string::npos) << LastErrorText();

  ASSERT_EQ(Member(*admin_, true, "Ops", "bob"), 0) << LastErrorText();
  ASSERT_EQ(Member(*admin_, true, "Ops", "dave"), 0) << LastErrorText();
  EXPECT_LT(Member(*admin_, true, "Ops", "bob"), 0);
  EXPECT_NE(LastErrorText().find("QELTS872E"), std::string::npos) << LastErrorText();
  EXPECT_LT(Member(*admin_, true, "Ops", "nobody"), 0);
  EXPECT_NE(LastErrorText().find("QELTS811E"), std::string::npos) << LastErrorText();

  SNBGGroupDetails details;
  ASSERT_EQ(Details(*admin_, "ops", details), 0) << LastErrorText();
  EXPECT_EQ(Members(details), "bob;dave;");
  EXPECT_NE(details.GroupMemberLists[0]->i64UserObjectId,
            details.GroupMemberLists[1]->i64UserObjectId);

  // The update mode changes the group in place and answers with its members too.
  add.DescriptionI18N = Text("Day shift");
  SNBGGroupDetails updated;
  ASSERT_EQ(admin_->GroupUpdate(add, updated), 0) << LastErrorText();
  EXPECT_STREQ(updated.Description.Cstr(), "Day shift");
  EXPECT_EQ(Members(updated), "bob;dave;");

  SNBGGroupRenameParms rename;
  rename.GroupNameI18N = Text("Ops");
  rename.NewGroupNameI18N = Text("Operations");
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(admin_->GroupRename(rename, none), 0) << LastErrorText();
  SNBGGroupDetails gone;
  EXPECT_LT(Details(*admin_, "Ops", gone), 0);
  EXPECT_NE(LastErrorText().find("QELTS870E"), std::string::npos) << LastErrorText();

  ASSERT_EQ(Member(*admin_, false, "Operations", "bob"), 0) << LastErrorText();
  EXPECT_LT(Member(*admin_, false, "Operations", "bob"), 0);
  EXPECT_NE(LastErrorText().find("QELTS873E"), std::string::npos) << LastErrorText();
  SNBGGroupDetails left;
  ASSERT_EQ(Details(*admin_, "Operations", left), 0) << LastErrorText();
  EXPECT_EQ(Members(left), "dave;");
  EXPECT_STREQ(left.Description.Cstr(), "Day shift");

  // A location that holds a group stays.
  SNBGLocationDeleteParms drop;
  drop.i18nLocation = Text("\\Teams");
  EXPECT_LT(admin_->LocationDelete(drop, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS876E"), std::string::npos) << LastErrorText();

  SNBGGroupDeleteParms del;
  del.GroupNameI18N = Text("Operations");
  ASSERT_EQ(admin_->GroupDelete(del, none), 0) << LastErrorText();
  EXPECT_LT(Details(*admin_, "Operations", gone), 0);
  ASSERT_EQ(admin_->LocationDelete(drop, none), 0) << LastErrorText();
}

// A user without the users-admin authorization reads groups and locations but changes neither:
// the vault refuses, and nothing changes.
TEST_F(GroupsLocationsTest, ChangesNeedTheRight) {
  SNBGGroupAddUpdateParms add;
  add.GroupNameI18N = Text("Ops");
  SNBGGroupDetails created;
  ASSERT_EQ(admin_->GroupAdd(add, created), 0) << LastErrorText();

  std::unique_ptr<CNBCSession> carol = LogOn("carol", kCarolPassword);
  SNBGSessionTransactionGenericResult none;
  SNBGGroupAddUpdateParms other;
  other.GroupNameI18N = Text("Mine");
  SNBGGroupDetails refused;
  EXPECT_LT(carol->GroupAdd(other, refused), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
  EXPECT_LT(Member(*carol, true, "Ops", "carol"), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
  SNBGLocationAddUpdateParms location;
  location.i18nLocation = Text("\\Asia");
  SNBGLocationsList locations;
  EXPECT_LT(carol->LocationAdd(location, locations), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();

  SNBGGroupDetails details;
  ASSERT_EQ(Details(*carol, "Ops", details), 0) << LastErrorText();
  EXPECT_TRUE(details.GroupMemberLists.empty());
  EXPECT_LT(Details(*carol, "Mine", details), 0);
  SNBGDepartmentsListParms all;
  SNBGLocationsList listed;
  ASSERT_EQ(carol->DepartmentsList(all, listed), 0) << LastErrorText();
  EXPECT_EQ(Locations(listed), "\\:-1:0;");
}

TEST_F(GroupsLocationsTest, LocationTree) {
  SNBGLocationsList added;
  SNBGLocationAddUpdateParms add;
  add.Quota = 100;
  add.i18nLocation = Text("\\Europe\\Paris");
  EXPECT_LT(admin_->LocationAdd(add, added), 0);  // its parent is not there yet
  EXPECT_NE(LastErrorText().find("QELTS874E"), std::string::npos) << LastErrorText();
  EXPECT_TRUE(added.Locations.empty());

  add.i18nLocation = Text("\\Europe");
  ASSERT_EQ(admin_->LocationAdd(add, added), 0) << LastErrorText();
  // The vault answers with the location, its used quota the safes it holds.
  EXPECT_EQ(Locations(added), "\\Europe:100:0;");
  add.i18nLocation = Text("\\Europe\\Paris");
  add.Quota = 20;
  SNBGLocationsList paris;
  ASSERT_EQ(admin_->LocationAdd(add, paris), 0) << LastErrorText();

  SNBGLocationAddUpdateParms update;
  update.i18nLocation = Text("\\Europe");
  update.Quota = 500;
  SNBGLocationsList updated;
  ASSERT_EQ(admin_->LocationUpdate(update, updated), 0) << LastErrorText();
  EXPECT_EQ(Locations(updated), "\\Europe:500:0;");

  // The rename moves the locations under it, and the safe in it.
  SNBGLocationRenameParms rename;
  rename.i18nLocation = Text("\\Europe");
  rename.i18nNewName = Text("EMEA");
  SNBGLocationsList renamed;
  ASSERT_EQ(admin_->LocationRename(rename, renamed), 0) << LastErrorText();
  EXPECT_EQ(Locations(renamed), "\\EMEA:500:0;");
  SNBGDepartmentsListParms all;
  SNBGLocationsList listed;
  ASSERT_EQ(admin_->DepartmentsList(all, listed), 0) << LastErrorText();
  EXPECT_EQ(Locations(listed), "\\:-1:0;\\EMEA:500:0;\\EMEA\\Paris:20:0;");
  SNBGDepartmentsListParms paris_only;
  paris_only.i18nLocationPattern = Text("*Paris");
  SNBGLocationsList one;
  ASSERT_EQ(admin_->DepartmentsList(paris_only, one), 0) << LastErrorText();
  EXPECT_EQ(Locations(one), "\\EMEA\\Paris:20:0;");

  // A location with a location or a safe under it stays; an empty one goes.
  SNBGSessionTransactionGenericResult none;
  SNBGLocationDeleteParms drop;
  drop.i18nLocation = Text("\\EMEA");
  EXPECT_LT(admin_->LocationDelete(drop, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS876E"), std::string::npos) << LastErrorText();
  drop.i18nLocation = Text("\\EMEA\\Paris");
  ASSERT_EQ(admin_->LocationDelete(drop, none), 0) << LastErrorText();
  drop.i18nLocation = Text("\\EMEA");
  EXPECT_LT(admin_->LocationDelete(drop, none), 0);  // the safe Payroll moved there
  EXPECT_NE(LastErrorText().find("QELTS876E"), std::string::npos) << LastErrorText();
}

TEST_F(GroupsLocationsTest, TrustedNetworkAreasOfAUser) {
  // A user trusts one of the vault's network areas.
  SNBGAreaAddUpdateParms office;
  office.AreaDescription = Stringic("Office");
  SNBGSessionTransactionGenericResult none;
  ASSERT_EQ(admin_->AreaAdd(office, none), 0) << LastErrorText();
  SNBGStationAddUpdateParms add;
  add.RequestCode = 3006;
  add.i18nTrusterName = Text("carol");
  add.Station.AreaDesc = Stringic("Office");
  add.Station.MaxViolCount = 3;
  add.Station.FromHour = 8;
  add.Station.ToHour = 18;
  ASSERT_EQ(admin_->StationAddUpdate(add, none), 0) << LastErrorText();
  EXPECT_LT(admin_->StationAddUpdate(add, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS882E"), std::string::npos) << LastErrorText();
  add.RequestCode = 3007;  // any other code updates
  add.Station.ToHour = 20;
  ASSERT_EQ(admin_->StationAddUpdate(add, none), 0) << LastErrorText();

  // The user lists her own areas; another user's need the stations-admin authorization.
  std::unique_ptr<CNBCSession> carol = LogOn("carol", kCarolPassword);
  SNBGStationsListParms mine;
  mine.i18nTrusterName = Text("carol");
  SNBGStationsListDetails areas;
  ASSERT_EQ(carol->StationsList(mine, areas), 0) << LastErrorText();
  ASSERT_EQ(areas.Stations.size(), 1u);
  EXPECT_STREQ(areas.Stations[0]->AreaDesc.Cstr(), "Office");
  EXPECT_EQ(areas.Stations[0]->MaxViolCount, 3);
  EXPECT_EQ(areas.Stations[0]->FromHour, 8);
  EXPECT_EQ(areas.Stations[0]->ToHour, 20);
  SNBGStationsListParms admins;
  admins.i18nTrusterName = Text("admin");
  SNBGStationsListDetails refused;
  EXPECT_LT(carol->StationsList(admins, refused), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();

  SNBGStationDeleteParms del;
  del.i18nTrusterName = Text("carol");
  del.NetworkArea = MuscleString("Office");
  ASSERT_EQ(admin_->StationDelete(del, none), 0) << LastErrorText();
  EXPECT_LT(admin_->StationDelete(del, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS883E"), std::string::npos) << LastErrorText();
}

}  // namespace
