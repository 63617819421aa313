#include "records/SNBGProvisioningRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"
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

class ProvisioningReadersTest : public records_test::ReplyReadersTest {};
using records_test::ReadWhole;
using records_test::Utf8;

constexpr BINVERSIONINFO kPeer1201 = {12, 1, 0, 0};

TEST_F(ProvisioningReadersTest, UsersTasksGroupsAndConfiguration) {
  ProvisionedUserDetailsOutputNG user_reply;
  user_reply.m_UserName.Value().AssignUTF8("alice");
  user_reply.m_i64FileNumber.SetValue(-3);
  user_reply.m_SafeName.Value().AssignUTF8("Unix");
  user_reply.m_i64ProvisionUnixID.SetValue(int64_t{5001});
  user_reply.m_i64ExistingUnixID.SetValue(int64_t{1000});
  for (const BINVERSIONINFO& peer : {kPeer1201, BINVERSIONINFO{9, 10, 0, 0}}) {
    SCOPED_TRACE(peer.major);
    SNBGProvisionedUserDetails user;
    ReadWhole(user_reply, user, peer);
    EXPECT_EQ(Utf8(user.UserName), "alice");
    EXPECT_EQ(user.i64FileNumber, -3);
    EXPECT_EQ(Utf8(user.SafeName), "Unix");
    EXPECT_EQ(user.i64ProvisionUnixID, 5001);
    EXPECT_EQ(user.i64ExistingUnixID, peer.major == 12 ? 1000 : 0) << "from 9.30 only";
  }

  ProvisionedUserTaskDetailsExOutputNG task_reply;
  task_reply.m_iTaskType.SetValue(2);
  task_reply.m_iTaskRetries.SetValue(5);
  task_reply.m_TaskTimeStamp.SetValue(-100);
  SNBGProvisionedUserTaskDetailsEx task;
  task.ProvisionedUserDetails.i64FileNumber = 7;
  ReadWhole(task_reply, task, kPeer1201);
  EXPECT_EQ(task.iTaskType, 2);
  EXPECT_EQ(task.iTaskRetries, 5);
  EXPECT_EQ(task.TaskTimeStamp, int64_t{4294967196}) << "the time travels as 32 unsigned bits";
  EXPECT_EQ(task.ProvisionedUserDetails.i64FileNumber, 7) << "its user comes in its own record";

  ProvisionedUserTaskDetailsOutputNG status_reply;
  status_reply.m_i64StatusCode.SetValue(int64_t{-1});
  SNBGProvisionedUserTaskDetails status;
  ReadWhole(status_reply, status, kPeer1201);
  EXPECT_EQ(status.i64StatusCode, -1);

  ProvisionedUserGroupDetailsOutputNG group_reply;
  group_reply.m_i18nGroupName.Value().AssignUTF8("wheel");
  SNBGProvisionedUserGroupDetails group;
  ReadWhole(group_reply, group, kPeer1201);
  EXPECT_EQ(Utf8(group.GroupName), "wheel");

  UserProvisioningConfigurationDetailsOutputNG config_reply;
  config_reply.m_ConfigParameter.Value().AssignUTF8("MinUnixID");
  config_reply.m_ConfigDataType.SetValue(1);
  config_reply.m_NumericValue.SetValue(int64_t{1} << 40);
  config_reply.m_LiteralValue.Value().AssignUTF8("n/a");
  SNBGUserProvisioningConfigurationDetails config;
  ReadWhole(config_reply, config, kPeer1201);
  EXPECT_EQ(Utf8(config.ConfigParameter), "MinUnixID");
  EXPECT_EQ(config.ConfigDataType, 1);
  EXPECT_EQ(config.NumericValue, int64_t{1} << 40);
  EXPECT_EQ(Utf8(config.LiteralValue), "n/a");
}

TEST_F(ProvisioningReadersTest, SshKeysAndSecurityQuestions) {
  UserSSHPublicKeyOutputNG key_reply;
  key_reply.m_Fingerprint.SetElement("ab:cd", 0);
  key_reply.m_SSHPublicKey.SetElement("ssh-ed25519 AAAA", 0);
  key_reply.m_KeyCreationTime.SetValue(1700000000);
  key_reply.m_SSHKeyStoreType.SetValue(2);
  const struct {
    const char* why;
    BINVERSIONINFO peer;
    bool recent;  // the time and key store, from 12.01
  } kCases[] = {
      {"a 12.01 vault", kPeer1201, true},
      {"a 9.60 vault", {9, 60, 0, 0}, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    SNBGUserSSHPublicKey key;
    ReadWhole(key_reply, key, c.peer);
    EXPECT_EQ(Str(key.Fingerprint), "ab:cd");
    EXPECT_EQ(Str(key.SSHPublicKey), "ssh-ed25519 AAAA");
    EXPECT_EQ(key.KeyCreationTime, c.recent ? 1700000000 : 0);
    EXPECT_EQ(key.SSHKeyStoreType, c.recent ? 2 : 0);

    UserSSHPublicKeyDetailsOutputNG added_reply;
    added_reply.m_Fingerprint.SetElement("ef:01", 0);
    added_reply.m_KeyCreationTime.SetValue(1600000000);
    SNBGUserSSHPublicKeyDetails added;
    ReadWhole(added_reply, added, c.peer);
    EXPECT_EQ(Str(added.Fingerprint), "ef:01");
    EXPECT_EQ(added.KeyCreationTime, c.recent ? 1600000000 : 0);
  }

  UserSecuiryQuestionsOutputNG question_reply;
  question_reply.m_i64UserId.SetValue(int64_t{8});
  question_reply.m_i64QuestionId.SetValue(int64_t{-9});
  question_reply.m_iOptions.SetValue(1);
  SNBGUserSecuiryQuestions question;
  ReadWhole(question_reply, question, kPeer1201);
  EXPECT_EQ(question.i64UserId, 8);
  EXPECT_EQ(question.i64QuestionId, -9);
  EXPECT_EQ(question.iOptions, 1);
}

}  // namespace
