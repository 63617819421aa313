#include "records/SNBGProvisioningRecords.h"

#include <gtest/gtest.h>

#include <string>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "records/RecordsTestSupport.h"

namespace {

using records_test::CheckCase;
using records_test::Dump;
using records_test::FieldLines;
using records_test::Str;

class ProvisioningRecordsTest : public records_test::RecordsTest {};

TEST_F(ProvisioningRecordsTest, KeyStoreDefaultsAndTheCheck) {
  SNBGUserSSHPublicKey key;
  EXPECT_EQ(key.SSHKeyStoreType, -1);
  EXPECT_NE(Dump(key, true).find("<Field Name=\"SSHKeyStoreType\" Type=\"SSHKeyStoreType\">-1"
                                 "</Field>"),
            std::string::npos);
  key.SSHKeyStoreType = 2;
  key.Fingerprint = "ab:cd";
  key.Reset();
  EXPECT_EQ(key.SSHKeyStoreType, -1);
  EXPECT_EQ(Str(key.Fingerprint), "");

  SNBGDeleteUserSSHPublicKeyParms del;
  del.SSHKeyStoreType = 1;
  del.Reset();
  EXPECT_EQ(del.SSHKeyStoreType, -1);
  EXPECT_EQ(SNBGGetUserSSHPublicKeysParms().SSHKeyStoreType, 0);

  const CheckCase kCases[] = {
      {"add: store not set", [] { return SNBGAddUserSSHPublicKeyParms().CheckParms(); },
       "NBSVL019E"},
      {"add: store 0",
       [] {
         SNBGAddUserSSHPublicKeyParms p;
         p.SSHKeyStoreType = 0;
         return p.CheckParms();
       },
       ""},
  };
  records_test::ExpectCheckCases(kCases);
}

TEST_F(ProvisioningRecordsTest, EqualityTable) {
  const struct {
    const char* what;
    bool (*same)();
    bool expected;
  } kCases[] = {
      {"tenants differ in case",
       [] {
         SNBGVaultConfigurationParms a, b;
         a.TenantId = "t1";
         b.TenantId = "T1";
         return a.IsEqualTo(b);
       },
       false},
      {"values differ in case",
       [] {
         SNBGVaultConfigurationParms a, b;
         a.ConfigurationValue.AssignUTF8("on");
         b.ConfigurationValue.AssignUTF8("ON");
         return a.IsEqualTo(b);
       },
       true},
      {"fingerprints differ in case",
       [] {
         SNBGUserSSHPublicKey a, b;
         a.Fingerprint = "ab";
         b.Fingerprint = "AB";
         return a.IsEqualTo(b);
       },
       false},
      {"provisioned users differ in case",
       [] {
         SNBGProvisionedUserDetails a, b;
         a.UserName.AssignUTF8("root");
         b.UserName.AssignUTF8("ROOT");
         return a.IsEqualTo(b);
       },
       true},
      {"batch mode",
       [] {
         SNBGSetModeParms a, b;
         b.BatchMode = true;
         return a.IsEqualTo(b);
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.same(), c.expected);
  }
}

TEST_F(ProvisioningRecordsTest, TaskDumpNestsItsUserAndCategories) {
  SNBGProvisionedUserTasksList tasks;
  auto* task = new SNBGProvisionedUserTaskDetailsEx;
  task->iTaskType = 3;
  task->TaskTimeStamp = 1700000000;
  task->ProvisionedUserDetails.UserName.AssignUTF8("alice");
  task->ProvisionedUserDetails.i64ProvisionUnixID = 1001;
  task->MachineFileCategoriess.push_back(new SNBGFileCategory);
  task->MachineFileCategoriess.push_back(new SNBGFileCategory);
  tasks.ProvisionedUserTasks.push_back(task);
  const std::string full = Dump(tasks, false);
  EXPECT_LT(full.find("TaskTimeStamp"), full.find("<Item Name=\"ProvisionedUserDetails\">"));
  EXPECT_NE(full.find("<Field Name=\"i64ProvisionUnixID\" Type=\"int64\">1001</Field>"),
            std::string::npos);
  EXPECT_NE(full.find("End of MachineFileCategoriess list. Total: 2"), std::string::npos);
  const std::string brief = Dump(tasks, true);
  for (const char* gone : {"TaskTimeStamp", "i64ProvisionUnixID", "i64ExistingUnixID"}) {
    SCOPED_TRACE(gone);
    EXPECT_EQ(brief.find(gone), std::string::npos);
  }
  SNBGUserSecuiryQuestions question;
  EXPECT_EQ(FieldLines(Dump(question, true)), 3u) << "nothing left out";
  MuscleString text;
  uint64_t len = 0;
  EXPECT_THROW(task->DumpXml(text, len, 0, 0, true, true), CNBGExceptionAssertion)
      << "the categories have no sort order";
  task->Reset();
  EXPECT_TRUE(task->MachineFileCategoriess.empty());
  EXPECT_TRUE(task->ProvisionedUserDetails.UserName.IsEmpty());
}

}  // namespace
