// The notification and monitoring transactions through the client session, its local bridge and
// the manager, against an emulator: a registration, the publish that lists the registered users,
// the wait that receives the notification once, the unregistration (and its refusal when there
// is none), a registration on a safe the user does not own refused, and the monitoring lists;
// the wait that the vault holds until a second session publishes, and one that runs out of time
// with the session still usable after it.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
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
                                      "\nuser bob password=" + kBobPassword +
                                      "\nsafe Payroll\nowner Payroll alice\nowner Payroll bob\n"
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
  // A wait after that stamp has nothing to receive: the vault holds it until the client's
  // wait time runs out.
  wait.NotificationStamp = stamp;
  SNBGNotificationDetails none;
  EXPECT_LT(session_->WaitForNotification(wait, none), 0);
  EXPECT_NE(LastErrorText().find("QELCM012S"), std::string::npos) << "[" << LastErrorText() << "]";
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

// The wait of one session returns as soon as another session publishes what it is registered
// for; a wait with nothing published fails with the client's time-out after its wait time, and
// the session goes on serving.
TEST_F(NotificationTransactionsTest, AWaitReturnsOnAnotherSessionsPublishOrRunsOutOfTime) {
  SNBGRegisterMeForNotificationParms registration =
      OnReport<SNBGRegisterMeForNotificationParms>("Payroll");
  SNBGRegisterMeForNotificationDetails registered;
  ASSERT_EQ(session_->RegisterMeForNotification(registration, registered), 0) << LastErrorText();

  SessionHarness::Session created = harness_.CreateSession("Main", "bob");
  ASSERT_EQ(created.rc, 0) << SessionHarness::LastError();
  CNBCSession bob(created.token);
  ASSERT_EQ(LogOnAndOpen(bob, kBobPassword, {}), 0) << LastErrorText();

  using Clock = std::chrono::steady_clock;
  const Clock::time_point started = Clock::now();
  SNBGNotificationDetails received;
  std::future<int> waited = std::async(std::launch::async, [&] {
    SNBGWaitForNotificationParms wait;
    wait.WaitTimeout = 30;
    return session_->WaitForNotification(wait, received);
  });
  // The wait is held: nothing has come back before the publish.
  EXPECT_EQ(waited.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  SNBGPublishNotificationParms publish = OnReport<SNBGPublishNotificationParms>("Payroll");
  publish.NotificationData.AssignUTF8("bob's figures");
  SNBGPublishNotificationDetails published;
  ASSERT_EQ(bob.PublishNotification(publish, published), 0) << LastErrorText();
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  const int rc = waited.get();
  EXPECT_LT(Clock::now() - started, std::chrono::seconds(15));
  ASSERT_EQ(rc, 0) << LastErrorText();
  EXPECT_EQ(received.i64NotificationStamp, published.i64PublishRequestId);
  EXPECT_EQ(received.i64RegistrationId, registered.i64RegistrationId);
  EXPECT_EQ(Ascii(received.NotificationData), "bob's figures");
  EXPECT_EQ(Ascii(received.PublisherUserName), "bob");

  // Nothing after that one: the wait runs out of time.
  SNBGWaitForNotificationParms wait;
  wait.NotificationStamp = received.i64NotificationStamp;
  wait.WaitTimeout = 2;
  SNBGNotificationDetails none;
  const Clock::time_point timed = Clock::now();
  EXPECT_LT(session_->WaitForNotification(wait, none), 0);
  const auto took = Clock::now() - timed;
  EXPECT_NE(LastErrorText().find("QELCM012S"), std::string::npos) << "[" << LastErrorText() << "]";
  EXPECT_GE(took, std::chrono::milliseconds(1900));
  EXPECT_LT(took, std::chrono::seconds(10));
  EXPECT_EQ(none.i64NotificationStamp, 0);
  // The session still answers, and a notification published meanwhile is waiting for it.
  ASSERT_EQ(bob.PublishNotification(publish, published), 0) << LastErrorText();
  wait.WaitTimeout = 10;
  SNBGNotificationDetails next;
  ASSERT_EQ(session_->WaitForNotification(wait, next), 0) << LastErrorText();
  EXPECT_EQ(next.i64NotificationStamp, published.i64PublishRequestId);
}

// A wait held when the vault stops ends with the vault: the stop does not wait for it.
TEST_F(NotificationTransactionsTest, AHeldWaitEndsWhenTheVaultStops) {
  SNBGRegisterMeForNotificationDetails registered;
  ASSERT_EQ(session_->RegisterMeForNotification(
                OnReport<SNBGRegisterMeForNotificationParms>("Payroll"), registered),
            0)
      << LastErrorText();
  SNBGNotificationDetails none;
  std::future<int> waited = std::async(std::launch::async, [&] {
    SNBGWaitForNotificationParms wait;
    wait.WaitTimeout = 60;
    return session_->WaitForNotification(wait, none);
  });
  ASSERT_EQ(waited.wait_for(std::chrono::milliseconds(1000)), std::future_status::timeout);
  const auto stopping = std::chrono::steady_clock::now();
  vault_->Stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, std::chrono::seconds(5));
  ASSERT_EQ(waited.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_LT(waited.get(), 0);
  EXPECT_EQ(none.i64NotificationStamp, 0);
}

}  // namespace
