// The network-area, trusted-network-area and LDAP-branch transactions through the client
// session, its local bridge and the manager, against an emulator: the add and update of an
// area chosen by the transaction whatever the record's code, the activation chosen by the
// record's code, the branch the vault answers with read into the caller's record, and the
// vault's refusal of a user without the right.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"

namespace {


class NetworkAreaTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user admin authorizations=5 password=") +
                                      kAdminPassword + "\nuser bob password=" + kBobPassword +
                                      "\n",
                                  &why))
        << why;
  }

  std::unique_ptr<CNBCSession> LogOn(const char* user, const char* password) {
    SessionHarness::Session created = harness_.CreateSession("Main", user);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    auto session = std::make_unique<CNBCSession>(created.token);
    EXPECT_EQ(LogOnAndOpen(*session, password, {}), 0) << LastErrorText();
    return session;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
};

std::string AreaNames(CNBCSession& session) {
  SNBGAreasListParms parms;
  SNBGAreasList list;
  EXPECT_EQ(session.AreasList(parms, list), 0) << LastErrorText();
  std::string names;
  for (const SNBGArea* area : list.Areas) {
    names += std::string(area->AreaDesc.Cstr()) + "/" + std::to_string(area->WSSecurityLevel) +
             " ";
  }
  return names;
}

TEST_F(NetworkAreaTransactionsTest, AreaAddAndUpdateAndActivation) {
  std::unique_ptr<CNBCSession> admin = LogOn("admin", kAdminPassword);
  SNBGSessionTransactionGenericResult none;

  // The record's own code says "update"; AreaAdd adds all the same, and AreaUpdate updates
  // though the record says "add": updating an area the vault does not have is refused.
  SNBGAreaAddUpdateParms add;
  add.OperationCode = 3029;
  add.AreaDescription = Stringic("Office");
  add.SecurityLevel = 3;
  ASSERT_EQ(admin->AreaAdd(add, none), 0) << LastErrorText();
  SNBGAreaAddUpdateParms update;
  update.OperationCode = 3009;
  update.AreaDescription = Stringic("Office");
  update.SecurityLevel = 5;
  ASSERT_EQ(admin->AreaUpdate(update, none), 0) << LastErrorText();
  EXPECT_EQ(AreaNames(*admin), "Office/5 ");
  update.AreaDescription = Stringic("Lab");
  EXPECT_NE(admin->AreaUpdate(update, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS881E"), std::string::npos) << LastErrorText();
  EXPECT_EQ(AreaNames(*admin), "Office/5 ");

  SNBGStationAddUpdateParms trust;
  trust.RequestCode = 3006;
  trust.i18nTrusterName.AssignUTF8("bob");
  trust.Station.AreaDesc = Stringic("Office");
  trust.Station.ToHour = 24;
  ASSERT_EQ(admin->StationAddUpdate(trust, none), 0) << LastErrorText();

  // 3007 activates; any other code deactivates.
  const struct {
    int32_t code;
    int16_t active;
  } kCodes[] = {{0, 0}, {3007, 1}, {3008, 0}};
  for (const auto& c : kCodes) {
    SCOPED_TRACE(c.code);
    SNBGStationActDeActParms act;
    act.OperationCode = c.code;
    act.TrusterName.AssignUTF8("bob");
    act.StationDescription = MuscleString("Office");
    ASSERT_EQ(admin->StationActDeAct(act, none), 0) << LastErrorText();
    SNBGStationsListParms list_parms;
    list_parms.i18nTrusterName.AssignUTF8("bob");
    SNBGStationsListDetails list;
    ASSERT_EQ(admin->StationsList(list_parms, list), 0) << LastErrorText();
    ASSERT_EQ(list.Stations.size(), 1u);
    EXPECT_EQ(list.Stations[0]->Active, c.active);
    EXPECT_EQ(list.Stations[0]->ToHour, 24);
  }
}

TEST_F(NetworkAreaTransactionsTest, BranchesAndRefusals) {
  std::unique_ptr<CNBCSession> admin = LogOn("admin", kAdminPassword);
  SNBGAddLDAPBranchParms add;
  add.LDAPMapName = Stringic("Corp");
  add.LDAPDirName = Stringic("corp.example");
  add.LDAPBranchName = Stringic("ou=\xC3\x89quipe,dc=example");
  add.LDAPQuery = Stringic("(cn=*)");
  SNBGLDAPBranchDetails added;
  ASSERT_EQ(admin->LDAPBranchAdd(add, added), 0) << LastErrorText();
  EXPECT_EQ(added.i64OLBRecordId, 1);
  EXPECT_STREQ(added.i18nLDAPBranchName.GetUTF8(), "ou=\xC3\x89quipe,dc=example");
  EXPECT_STREQ(added.i18nLDAPQuery.GetUTF8(), "(cn=*)");

  SNBGDeleteLDAPBranchParms del;
  del.LDAPMapName = Stringic("Corp");
  del.LDAPBranchId = 7;
  SNBGLDAPBranchDetails deleted;
  EXPECT_NE(admin->LDAPBranchDelete(del, deleted), 0);
  EXPECT_NE(LastErrorText().find("QELTS884E"), std::string::npos) << LastErrorText();
  EXPECT_EQ(deleted.i64OLBRecordId, 0);

  // bob has no vault-wide rights: the vault refuses him the branches and the areas.
  std::unique_ptr<CNBCSession> bob = LogOn("bob", kBobPassword);
  SNBGLDAPBranchesListParms list_parms;
  list_parms.LDAPMapName = Stringic("*");
  SNBGLDAPBrancesList list;
  EXPECT_NE(bob->LDAPBranchesList(list_parms, list), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
  EXPECT_TRUE(list.LDAPBranchDetailss.empty());
  SNBGAreaDeleteParms area;
  area.AreaDescription = Stringic("Office");
  SNBGSessionTransactionGenericResult none;
  EXPECT_NE(bob->AreaDelete(area, none), 0);
  EXPECT_NE(LastErrorText().find("QELTS825E"), std::string::npos) << LastErrorText();
}

// The mode of a vault user made for a directory user: bit 1 adds the user, bit 2 updates the
// user when it exists; a user the mode may neither add nor update is refused.
TEST_F(NetworkAreaTransactionsTest, ExternalUserModeAddsAndUpdatesByItsBits) {
  std::unique_ptr<CNBCSession> admin = LogOn("admin", kAdminPassword);
  const struct {
    const char* user;
    uint32_t mode;
    const char* refusal;  // null: the vault answers with the user
  } kCases[] = {
      {"dave", 0, "QELTS811E"}, {"dave", 2, "QELTS811E"}, {"dave", 1, nullptr},
      {"Dave", 1, "QELTS885E"}, {"dave", 2, nullptr},     {"dave", 3, nullptr},
      {"erin", 3, nullptr},     {"bob", 1, "QELTS885E"},  {"bob", 0, "QELTS885E"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(std::string(c.user) + " mode " + std::to_string(c.mode));
    SNBGExternalObjectOperationParms parms;
    parms.UserNameI18N.AssignUTF8(c.user);
    parms.LDAPDirNameI18N.AssignUTF8("corp.example");
    parms.LDAPFullDNI18N.AssignUTF8("cn=someone");
    parms.ExternalObjectOperationMode = c.mode;
    SNBGExternalObjectDetails details;
    const int rc = admin->ExternalObjectOperation(parms, details);
    if (c.refusal == nullptr) {
      EXPECT_EQ(rc, 0) << LastErrorText();
      EXPECT_STRCASEEQ(details.i18nUserName.GetUTF8(), c.user);
    } else {
      EXPECT_NE(rc, 0);
      EXPECT_NE(LastErrorText().find(c.refusal), std::string::npos) << LastErrorText();
    }
  }
}

}  // namespace
