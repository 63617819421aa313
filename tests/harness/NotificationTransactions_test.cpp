// The notification and monitoring transactions through the client session, its local bridge and
// the manager, against an emulator: a registration, the publish that lists the registered users,
// the wait that receives the notification once, the unregistration (and its refusal when there
// is none), a registration on a safe the user does not own refused, and the monitoring lists.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "client/CNBCBridgeLocalSession.h"
#include "client/CNBCSession.h"
#include "emulator/process/CatalogueSeed.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/transactions/NBSTransactionRecords.h"
#include "tests/harness/HarnessSessions.h"
#include "tests/harness/SessionHarness.h"

namespace {


std::string Ascii(const CNBGI18NString& text) {
  return CNBGI18NString(text).GetAscii();
}

template <typename Parms>
Parms OnReport(const char* safe) {
  Parms parms;
  parms.ProcessType = 4;
  parms.VaultEntityType = 2;
  parms.SafeName.AssignUTF8(safe);
  parms.FolderName.AssignUTF8("Root\\Q1");
  parms.FileName.AssignUTF8("report.xls");
  return parms;
}

class NotificationTransactionsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(harness_.StartAgent(), 1) << SessionHarness::LastError();
    vault_ = &harness_.AddVault("Main");
    ASSERT_NE(vault_->port(), 0);
    std::string why;
    ASSERT_TRUE(LoadCatalogueSeed(*vault_,
                                  std::string("user alice password=") + kAlicePassword +
                                      "\nuser bob\nsafe Payroll\nowner Payroll alice\n"
                                      "safe Private\nowner Private bob\n",
                                  &why))
        << why;
    SessionHarness::Session created = harness_.CreateSession("Main", "alice");
    ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
    session_ = std::make_unique<CNBCSession>(created.token);
    ASSERT_EQ(LogOnAndOpen(*session_, kAlicePassword, {}), 0) << LastErrorText();
  }

  SessionHarness harness_;
  VaultEmulator* vault_ = nullptr;
  std::unique_ptr<CNBCSession> session_;
};

TEST_F(NotificationTransactionsTest, RegisterPublishWaitAndUnregister) {
  SNBGRegisterMeForNotificationParms registration =
      OnReport<SNBGRegisterMeForNotificationParms>("Payroll");
  registration.RegistrationValidDays = 5;
  SNBGRegisterMeForNotificationDetails registered;
  ASSERT_EQ(session_->RegisterMeForNotification(registration, registered), 0) << LastErrorText();
  EXPECT_GT(registered.i64RegistrationId, 0);
  EXPECT_EQ(Ascii(registered.FolderName), "Root\\Q1");
  EXPECT_EQ(Ascii(registered.FileName), "report.xls");
  EXPECT_EQ(registered.iRegistrationValidDays, 5);

  SNBGPublishNotificationParms publish = OnReport<SNBGPublishNotificationParms>("Payroll");
  publish.NotificationData.AssignUTF8("figures ready");
  SNBGPublishNotificationDetails published;
  ASSERT_EQ(session_->PublishNotification(publish, published), 0) << LastErrorText();
  EXPECT_EQ(published.iNumberOfRegisteredUsers, 1);
  ASSERT_EQ(published.RegisteredUsers.size(), 1u);
  EXPECT_EQ(Ascii(published.RegisteredUsers[0]->UserName), "alice");
  EXPECT_EQ(published.RegisteredUsers[0]->i64RegistrationId, registered.i64RegistrationId);
  const int64_t stamp = published.i64PublishRequestId;

  SNBGWaitForNotificationParms wait;
  wait.WaitTimeout = 2;
  SNBGNotificationDetails received;
  ASSERT_EQ(session_->WaitForNotification(wait, received), 0) << LastErrorText();
  EXPECT_EQ(received.i64NotificationStamp, stamp);
  EXPECT_EQ(Ascii(received.NotificationData), "figures ready");
  EXPECT_EQ(Ascii(received.PublisherUserName), "alice");
  // A wait after that stamp has nothing to receive.
  wait.NotificationStamp = stamp;
  SNBGNotificationDetails none;
  ASSERT_EQ(session_->WaitForNotification(wait, none), 0) << LastErrorText();
  EXPECT_EQ(none.i64NotificationStamp, 0);

  SNBGUnregisterMeForNotificationDetails unregistered;
  ASSERT_EQ(session_->UnregisterMeForNotification(
                OnReport<SNBGUnregisterMeForNotificationParms>("Payroll"), unregistered),
            0)
      << LastErrorText();
  EXPECT_EQ(unregistered.i64RegistrationId, registered.i64RegistrationId);
  EXPECT_LT(session_->UnregisterMeForNotification(
                OnReport<SNBGUnregisterMeForNotificationParms>("Payroll"), unregistered),
            0);
  EXPECT_NE(LastErrorText().find("QELTS895E"), std::string::npos) << LastErrorText();
}

TEST_F(NotificationTransactionsTest, ASafeTheUserDoesNotOwnAndTheMonitoringLists) {
  SNBGRegisterMeForNotificationDetails registered;
  EXPECT_LT(session_->RegisterMeForNotification(
                OnReport<SNBGRegisterMeForNotificationParms>("Private"), registered),
            0);
  EXPECT_NE(LastErrorText().find("QELTS822E"), std::string::npos) << LastErrorText();

  SNBGComponentAggregativeParms aggregative;
  SNBGComponentAggregativeDetailsList components;
  ASSERT_EQ(session_->GetMonitorAggregativeData(aggregative, components), 0) << LastErrorText();
  ASSERT_EQ(components.ComponentAggregativeDetailss.size(), 1u);
  EXPECT_EQ(Ascii(components.ComponentAggregativeDetailss[0]->ComponentName), "Vault");
  SNBGComponentDrillDownParms drill_down;
  SNBGComponentDrillDownDetailsList instances;
  ASSERT_EQ(session_->GetMonitorDrillDownData(drill_down, instances), 0) << LastErrorText();
  ASSERT_EQ(instances.ComponentDrillDownDetailss.size(), 1u);
  EXPECT_EQ(Ascii(instances.ComponentDrillDownDetailss[0]->ComponentUserName), "alice");
  EXPECT_TRUE(instances.ComponentDrillDownDetailss[0]->IsLoggedOn);
}

}  // namespace
