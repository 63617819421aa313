// The LDAP configuration, the directory mapping rules, the provisioning of users and the
// vault's business-logic methods through the client session, its local bridge and the manager,
// against an emulator whose seed holds the directories, hosts, profiles and mappings: what each
// transaction reads back from the vault's state, and the vault's refusal of each (a user
// without the users-admin right, an unknown method, task, account or parameter).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"

namespace {

// admin administers users and owns Machines; alice has no vault-wide right.
std::string DirectorySeed() {
  return std::string("user admin users-admin password=") + kAdminPassword +
         "\nuser alice password=" + kAlicePassword +
         "\nsafe Machines\n"
         "owner Machines admin\n"
         "category Machines Address\n"
         "category Machines OS\n"
         "file Machines Root\\srv01 content=x category:Address=10.0.0.1 category:OS=Linux\n"
         "ldap-profile Corp logon-attr=sAMAccountName mail-attr=mail\n"
         "ldap-directory corp.example profile=Corp usage=1 order=1 base=DC=corp,DC=example ssl=1\n"
         "ldap-host corp.example ldap1.corp.example port=636 ssl=1\n"
         "ldap-host corp.example ldap2.corp.example\n"
         "ldap-directory partners description=\"Partner directory\" usage=2 order=2\n"
         "ldap-host partners ldap.partners.example\n"
         "mapping Staff order=2 options=1\n"
         "mapping Contractors order=1\n";
}

std::string Utf8(const CNBGI18NString& text) { return CNBGI18NString(text).GetAscii(); }

// True when |rc| is a failure whose text carries the vault's message |code|.
::testing::AssertionResult RefusedWith(int rc, const char* code) {
  const std::string text = LastErrorText();
  if (rc < 0 && text.find(code) != std::string::npos) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "rc " << rc << ", error: " << text;
}

class DirectoryProvisioningTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_, DirectorySeed(), &why)) << why;
    admin_ = LogOn("admin", kAdminPassword);
    alice_ = LogOn("alice", kAlicePassword);
  }

  std::unique_ptr<CNBCSession> LogOn(const char* user, const char* password) {
    SessionHarness::Session created = harness_.CreateSession("Main", user);
    EXPECT_EQ(created.rc, 0) << SessionHarness::LastError();
    auto session = std::make_unique<CNBCSession>(created.token);
    EXPECT_EQ(LogOnAndOpen(*session, password, {}), 0) << LastErrorText();
    return session;
  }

  // The catalogue's id of a row named |name| in |table|.
  int64_t IdOf(const char* table, const char* name) {
    int64_t id = 0;
    vault_->catalogue().Transact([&](CatalogueTransaction& t) {
      CatalogueStatement q = t.Prepare(std::string("SELECT id FROM ") + table + " WHERE name = ?1");
      q.Bind(1, std::string_view(name));
      if (q.Step()) {
        id = q.Int(0);
      }
    });
    return id;
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> admin_;
  std::unique_ptr<CNBCSession> alice_;
};

TEST_F(DirectoryProvisioningTest, TheLdapConfigurationHasItsDirectoriesWithTheirHosts) {
  SNBGGetLDAPConfiguraitonDataParms all;
  SNBGGetLDAPConfiguraitonData config;
  ASSERT_EQ(admin_->GetLDAPConfigurationData(all, config), 0) << LastErrorText();
  ASSERT_EQ(config.Profiles.size(), 1u);
  EXPECT_EQ(Utf8(config.Profiles[0]->ProfileName), "Corp");
  EXPECT_EQ(Utf8(config.Profiles[0]->UserLogonName), "sAMAccountName");
  ASSERT_EQ(config.Directorys.size(), 2u);
  const SNBGLDAPDirectory& corp = *config.Directorys[0];
  EXPECT_EQ(Utf8(corp.LDAPDirName), "corp.example");
  EXPECT_EQ(Utf8(corp.DirProfileName), "Corp");
  EXPECT_EQ(Utf8(corp.DirectoryBaseContext), "DC=corp,DC=example");
  EXPECT_EQ(corp.DirQueryOrder, 1);
  EXPECT_EQ(corp.SSLConnect, 1);
  ASSERT_EQ(corp.Hosts.size(), 2u);
  EXPECT_EQ(Utf8(corp.Hosts[0]->LDAPHostName), "ldap1.corp.example");
  EXPECT_EQ(corp.Hosts[0]->Port, 636);
  EXPECT_EQ(corp.Hosts[0]->SSLConnect, 1);
  EXPECT_EQ(Utf8(corp.Hosts[1]->LDAPHostName), "ldap2.corp.example");
  EXPECT_EQ(corp.Hosts[1]->Port, 389);
  EXPECT_EQ(Utf8(config.Directorys[1]->LDAPDirDescription), "Partner directory");
  ASSERT_EQ(config.Directorys[1]->Hosts.size(), 1u);

  // The usage filter keeps the directories with one of its bits.
  SNBGGetLDAPConfiguraitonDataParms partners_only;
  partners_only.DirectoryUsageFilter = 2;
  SNBGGetLDAPConfiguraitonData filtered;
  ASSERT_EQ(admin_->GetLDAPConfigurationData(partners_only, filtered), 0) << LastErrorText();
  ASSERT_EQ(filtered.Directorys.size(), 1u);
  EXPECT_EQ(Utf8(filtered.Directorys[0]->LDAPDirName), "partners");
  EXPECT_EQ(Utf8(filtered.Directorys[0]->Hosts[0]->LDAPHostName), "ldap.partners.example");

  SNBGGetLDAPConfiguraitonData refused;
  EXPECT_TRUE(RefusedWith(alice_->GetLDAPConfigurationData(all, refused), "QELTS825E"));
  EXPECT_TRUE(refused.Directorys.empty());
}

TEST_F(DirectoryProvisioningTest, TheMappingRulesComeInTheirOrder) {
  SNBGMappingListParms all;
  all.RuleListMode = 'A';
  SNBGMappingList every;
  ASSERT_EQ(admin_->RulesList(all, every), 0) << LastErrorText();
  EXPECT_EQ(every.Mappingss.size(), 2u);
  SNBGMappingListParms mappings;
  SNBGMappingList rules;
  ASSERT_EQ(admin_->RulesList(mappings, rules), 0) << LastErrorText();
  ASSERT_EQ(rules.Mappingss.size(), 2u);
  EXPECT_EQ(Utf8(rules.Mappingss[0]->TemplateName), "Contractors");
  EXPECT_EQ(rules.Mappingss[0]->iTemplateQueryOrder, 1);
  EXPECT_EQ(Utf8(rules.Mappingss[1]->TemplateName), "Staff");
  EXPECT_EQ(rules.Mappingss[1]->iTemplateQueryOrder, 2);
  EXPECT_EQ(rules.Mappingss[1]->iOptions, 1u);

  SNBGMappingList refused;
  EXPECT_TRUE(RefusedWith(alice_->RulesList(mappings, refused), "QELTS825E"));
}

TEST_F(DirectoryProvisioningTest, AProvisionedAccountLeavesTasksUntilTheMachineReportsThem) {
  SNBGProvisionedUserParms account;
  account.UserName.AssignUTF8("alice");
  account.SafeName.AssignUTF8("Machines");
  account.FileNumber = IdOf("files", "srv01");
  account.ProvisionUnixID = 1001;
  account.AssignedGroupsList.AssignUTF8("wheel, dev,");
  SNBGProvisionedUserDetails added;
  ASSERT_EQ(admin_->AddUpdateProvisionedUser(account, added), 0) << LastErrorText();
  EXPECT_EQ(Utf8(added.UserName), "alice");
  EXPECT_EQ(Utf8(added.SafeName), "Machines");
  EXPECT_EQ(added.i64FileNumber, account.FileNumber);
  EXPECT_EQ(added.i64ProvisionUnixID, 1001);
  EXPECT_EQ(added.i64ExistingUnixID, 0);
  account.ProvisionUnixID = 1002;
  SNBGProvisionedUserDetails updated;
  ASSERT_EQ(admin_->AddUpdateProvisionedUser(account, updated), 0) << LastErrorText();
  EXPECT_EQ(updated.i64ProvisionUnixID, 1002);
  EXPECT_EQ(updated.i64ExistingUnixID, 1001);

  SNBGGetProvisionedUserGroupsParms which;
  which.UserName.AssignUTF8("alice");
  which.SafeName.AssignUTF8("Machines");
  which.FileNumber = account.FileNumber;
  SNBGProvisionedUserGroupsList groups;
  ASSERT_EQ(admin_->GetProvisionedUserGroups(which, groups), 0) << LastErrorText();
  ASSERT_EQ(groups.ProvisionedUserGroups.size(), 2u);
  EXPECT_EQ(Utf8(groups.ProvisionedUserGroups[0]->GroupName), "wheel");
  EXPECT_EQ(Utf8(groups.ProvisionedUserGroups[1]->GroupName), "dev");

  // The add left a create task, the update an update task, each with its account and the
  // machine file's categories; a recalculation counts a retry on each.
  SNBGGetProvisionedUserTasksParms open;
  open.RunRecalc = true;
  SNBGProvisionedUserTasksList tasks;
  ASSERT_EQ(admin_->GetProvisionedUserTasks(open, tasks), 0) << LastErrorText();
  ASSERT_EQ(tasks.ProvisionedUserTasks.size(), 2u);
  const SNBGProvisionedUserTaskDetailsEx& create = *tasks.ProvisionedUserTasks[0];
  EXPECT_EQ(create.iTaskType, 1);
  EXPECT_EQ(create.iTaskRetries, 1);
  EXPECT_GT(create.TaskTimeStamp, 0);
  EXPECT_EQ(Utf8(create.ProvisionedUserDetails.UserName), "alice");
  EXPECT_EQ(create.ProvisionedUserDetails.i64ProvisionUnixID, 1002);
  ASSERT_EQ(create.MachineFileCategoriess.size(), 2u);
  EXPECT_EQ(Utf8(create.MachineFileCategoriess[0]->Name), "Address");
  EXPECT_EQ(Utf8(create.MachineFileCategoriess[0]->Value), "10.0.0.1");
  EXPECT_EQ(tasks.ProvisionedUserTasks[1]->iTaskType, 2);

  // The machine reports the create task done: it goes, and a second report is refused.
  SNBGProvisionedUserTaskParms done;
  done.UserID = IdOf("users", "alice");
  done.SafeId = IdOf("safes", "Machines");
  done.FileNumber = account.FileNumber;
  done.TaskType = 1;
  SNBGProvisionedUserTaskDetails status;
  ASSERT_EQ(admin_->ProvisionedUserTaskOperation(done, status), 0) << LastErrorText();
  EXPECT_EQ(status.i64StatusCode, 0);
  EXPECT_TRUE(RefusedWith(admin_->ProvisionedUserTaskOperation(done, status), "QELTS851E"));
  SNBGGetProvisionedUserTasksParms creates;
  creates.TaskType = 1;
  SNBGProvisionedUserTasksList none;
  ASSERT_EQ(admin_->GetProvisionedUserTasks(creates, none), 0) << LastErrorText();
  EXPECT_TRUE(none.ProvisionedUserTasks.empty());

  // Provisioning alice again queues a create task for each of her accounts; admin has none.
  SNBGAutoProvisionOperationParms again;
  again.ProvisioningData.AssignUTF8("alice");
  SNBGSessionTransactionGenericResult generic;
  ASSERT_EQ(admin_->AutoProvisionOperation(again, generic), 0) << LastErrorText();
  SNBGProvisionedUserTasksList queued;
  ASSERT_EQ(admin_->GetProvisionedUserTasks(creates, queued), 0) << LastErrorText();
  EXPECT_EQ(queued.ProvisionedUserTasks.size(), 1u);
  again.ProvisioningData.AssignUTF8("admin");
  EXPECT_TRUE(RefusedWith(admin_->AutoProvisionOperation(again, generic), "QELTS851E"));

  // Only a users administrator provisions.
  SNBGProvisionedUserDetails refused;
  EXPECT_TRUE(RefusedWith(alice_->AddUpdateProvisionedUser(account, refused), "QELTS825E"));
}

TEST_F(DirectoryProvisioningTest, TheProvisioningConfigurationKeepsNumbersAndTexts) {
  struct Case {
    const char* parameter;
    int32_t type;
    int64_t number;
    const char* text;
  };
  const Case cases[] = {{"MinUnixId", 1, 5000, ""}, {"HomeFolder", 2, 0, "/home/%u"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parameter);
    SNBGSetUserProvisioningConfigurationParms set;
    set.ConfigParameter.AssignUTF8(c.parameter);
    set.ConfigDataType = c.type;
    set.NumericValue = c.number;
    set.LiteralValue.AssignUTF8(c.text);
    SNBGSessionTransactionGenericResult generic;
    ASSERT_EQ(admin_->SetUserProvisioningConfiguration(set, generic), 0) << LastErrorText();
    SNBGGetUserProvisioningConfigurationParms get;
    get.ConfigParameter.AssignUTF8(c.parameter);
    SNBGUserProvisioningConfigurationDetails value;
    ASSERT_EQ(admin_->GetUserProvisioningConfiguration(get, value), 0) << LastErrorText();
    EXPECT_EQ(Utf8(value.ConfigParameter), c.parameter);
    EXPECT_EQ(value.ConfigDataType, c.type);
    EXPECT_EQ(value.NumericValue, c.number);
    EXPECT_EQ(Utf8(value.LiteralValue), c.text);
  }
  SNBGGetUserProvisioningConfigurationParms unknown;
  unknown.ConfigParameter.AssignUTF8("NoSuchParameter");
  SNBGUserProvisioningConfigurationDetails value;
  EXPECT_TRUE(RefusedWith(admin_->GetUserProvisioningConfiguration(unknown, value), "QELTS852E"));
  SNBGSetUserProvisioningConfigurationParms bad_type;
  bad_type.ConfigParameter.AssignUTF8("MinUnixId");
  bad_type.ConfigDataType = 7;
  SNBGSessionTransactionGenericResult generic;
  EXPECT_TRUE(
      RefusedWith(admin_->SetUserProvisioningConfiguration(bad_type, generic), "QELTS831E"));
}

TEST_F(DirectoryProvisioningTest, TheBusinessLogicMethodsRunAndAnswerTheirResult) {
  struct Case {
    const char* method;
    const char* arguments;
    const char* result;
  };
  const Case cases[] = {{"Echo", "a=1;b=two", "a=1;b=two"}, {"usersafes", "", "Machines"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    SNBGRunBLServiceParms run;
    run.i18nServiceSender.AssignUTF8("dorix");
    run.i18nServiceMethod.AssignUTF8(c.method);
    run.i18nServiceArguments.AssignUTF8(c.arguments);
    SNBGRunBLServiceResult answer;
    ASSERT_EQ(admin_->RunBLService(run, answer), 0) << LastErrorText();
    EXPECT_EQ(Utf8(answer.Result), c.result);
  }
  SNBGRunBLServiceParms unknown;
  unknown.i18nServiceMethod.AssignUTF8("FormatDisk");
  SNBGRunBLServiceResult answer;
  EXPECT_TRUE(RefusedWith(admin_->RunBLService(unknown, answer), "QELTS850E"));
  EXPECT_NE(LastErrorText().find("FormatDisk"), std::string::npos) << LastErrorText();
}

}  // namespace
