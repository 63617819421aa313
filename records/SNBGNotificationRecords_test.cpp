#include "records/SNBGNotificationRecords.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVNotificationRecords.h"
#include "records/RecordsTestSupport.h"

namespace {

using records_test::Dump;
using records_test::Str;

class NotificationRecordsTest : public records_test::RecordsTest {};

TEST_F(NotificationRecordsTest, RequestDefaultsComeBackAfterReset) {
  SNBGPublishNotificationParms publish;
  SNBGPublishNotificationParms fresh;
  EXPECT_EQ(publish.ProcessType, 1);
  EXPECT_EQ(publish.VaultEntityType, 1);
  EXPECT_EQ(publish.WaitForSendsTimeout, 3);
  EXPECT_EQ(publish.WaitForApprovalsTimeout, 7);
  publish.ProcessType = 4;
  publish.ProcessPhase = 2;
  publish.NotificationData.AssignUTF8("data");
  publish.WaitForApprovalsTimeout = 70;
  publish.BundleParms.BundleEntryValue1 = 3;
  publish.Reset();
  EXPECT_TRUE(publish.IsEqualTo(fresh)) << "whatever the bundle header holds";
  EXPECT_EQ(SNBGRegisterMeForNotificationParms().ProcessType, 1);
  EXPECT_EQ(SNBGUnregisterMeForNotificationParms().VaultEntityType, 1);
  EXPECT_EQ(publish.GetStructVersion(), 1);

  const struct {
    const char* what;
    bool (*same)();
    bool expected;
  } kCases[] = {
      {"client ids differ in case",
       [] {
         SNBGComponentAggregativeParms a, b;
         a.ClientID = "PSM";
         b.ClientID = "psm";
         return a.IsEqualTo(b);
       },
       true},
      {"safe names differ in case",
       [] {
         SNBGRegisterMeForNotificationParms a, b;
         a.SafeName.AssignUTF8("Payroll");
         b.SafeName.AssignUTF8("PAYROLL");
         return a.IsEqualTo(b);
       },
       true},
      {"the wait time counts",
       [] {
         SNBGWaitForNotificationParms a, b;
         b.WaitTimeout = 120;
         return a.IsEqualTo(b);
       },
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.same(), c.expected);
  }
}

TEST_F(NotificationRecordsTest, ResultDumpsAndBrief) {
  SNBGRegisteredUser user;
  user.i64NotificationStamp = 9;
  user.UserName.AssignUTF8("bob");
  user.NotificationStatus = 2;
  user.UserClientIPAddress.SetAddress("10.0.0.7");
  user.iRegistrationValidDays = 30;
  user.SendNotificationErrorMessage.AssignUTF8("<none>");
  user.NotificationSentTime = 2147483648;
  const std::string full = Dump(user, false);
  EXPECT_NE(full.find("<Field Name=\"UserClientIPAddress\" Type=\"IP\">10.0.0.7</Field>"),
            std::string::npos);
  EXPECT_NE(full.find("<Field Name=\"NotificationSentTime\" Type=\"time_t\">-2147483648</Field>"),
            std::string::npos);
  EXPECT_NE(Dump(user, true).find(
                "\t\t<Fields>\n"
                "\t\t\t<Field Name=\"UserName\" Type=\"UserNameI18N\">bob</Field>\n"
                "\t\t\t<Field Name=\"NotificationStatus\" Type=\"int64\">2</Field>\n"
                "\t\t\t<Field Name=\"iRegistrationValidDays\" Type=\"int\">30</Field>\n"
                "\t\t\t<Field Name=\"SendNotificationErrorMessage\" Type=\"I18NString\">"
                "&lt;none&gt;</Field>\n"
                "\t\t</Fields>\n"),
            std::string::npos)
      << "brief keeps exactly four fields";
  SNBGRegisteredUser other;
  other = user;
  other.UserName.AssignUTF8("BOB");
  EXPECT_TRUE(other.IsEqualTo(user));
  user.Reset();
  EXPECT_TRUE(user.UserClientIPAddress.GetAddress().Length() == 0);
  EXPECT_NE(Dump(user, false).find("<Field Name=\"UserClientIPAddress\" Type=\"IP\"></Field>"),
            std::string::npos);

  SNBGComponentDrillDownDetails component;
  component.IsLoggedOn = true;
  component.ComponentVersion.AssignUTF8("12.1");
  component.LastLogonDate = -1;
  EXPECT_NE(Dump(component, false).find("<Field Name=\"IsLoggedOn\" Type=\"bool\">1</Field>"),
            std::string::npos);
  const std::string brief = Dump(component, true);
  EXPECT_EQ(brief.find("ComponentVersion"), std::string::npos);
  EXPECT_EQ(brief.find("LastLogonDate"), std::string::npos);

  SNBGPublishNotificationDetails published;
  for (int i = 0; i < 3; ++i) {
    published.RegisteredUsers.push_back(new SNBGRegisteredUser);
  }
  MuscleString text;
  uint64_t len = 0;
  EXPECT_EQ(published.DumpXml(text, len, 0, 0, true, false), -1) << "a plain record";
  published.Reset();
  EXPECT_TRUE(published.RegisteredUsers.empty());
}

class NotificationReadersTest : public records_test::ReplyReadersTest {};
using records_test::ReadWhole;
using records_test::Utf8;

constexpr BINVERSIONINFO kPeer1107 = {11, 7, 0, 0};

TEST_F(NotificationReadersTest, RegisteredUsersAndTheirAddresses) {
  RegisteredUsersListOutputNG reply;
  reply.m_i64NotificationStamp.SetValue(int64_t{3});
  reply.m_UserName.Value().AssignUTF8("alice");
  reply.m_NotificationStatus.SetValue(int64_t{-1});
  reply.m_UserLastTransactionTime.SetValue(-20);
  reply.m_i64RegistrationId.SetValue(int64_t{4});
  reply.m_iRegistrationValidDays.SetValue(30);
  reply.m_SendNotificationErrorMessage.Value().AssignUTF8("not reachable");
  reply.m_NotificationSentTime.SetValue(1700000000);
  reply.m_NotificationApproveTime.SetValue(1700000060);
  const struct {
    const char* why;
    const char* text;
    const char* address;
  } kCases[] = {
      {"an address", "10.0.0.7", "10.0.0.7"},
      {"no address", "", ""},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    reply.m_UserClientIPAddress.SetElement(c.text, 0);
    SNBGRegisteredUser user;
    user.UserClientIPAddress.SetAddress("192.168.1.1");
    ReadWhole(reply, user, kPeer1107);
    EXPECT_EQ(Str(user.UserClientIPAddress.GetAddress()), c.address);
    EXPECT_EQ(user.i64NotificationStamp, 3);
    EXPECT_EQ(Utf8(user.UserName), "alice");
    EXPECT_EQ(user.NotificationStatus, -1);
    EXPECT_EQ(user.UserLastTransactionTime, -20) << "widened with its sign";
    EXPECT_EQ(user.i64RegistrationId, 4);
    EXPECT_EQ(user.iRegistrationValidDays, 30);
    EXPECT_EQ(Utf8(user.SendNotificationErrorMessage), "not reachable");
    EXPECT_EQ(user.NotificationSentTime, 1700000000);
    EXPECT_EQ(user.NotificationApproveTime, 1700000060);
  }

  SNBGRegisteredUser old;
  ReadWhole(reply, old, BINVERSIONINFO{6, 0, 0, 0});
  EXPECT_EQ(old.i64NotificationStamp, 0) << "no notification fields before 7.00";
  EXPECT_EQ(Utf8(old.UserName), "");
  EXPECT_EQ(Str(old.UserClientIPAddress.GetAddress()), "");
}

TEST_F(NotificationReadersTest, NotificationsPublicationsAndRegistrations) {
  NotificationDetailsOutputNG details_reply;
  details_reply.m_i64RegistrationId.SetValue(int64_t{1});
  details_reply.m_i64NotificationStamp.SetValue(int64_t{2});
  details_reply.m_iProcessType.SetValue(3);
  details_reply.m_sProcessPhase.SetValue(int16_t{-4});
  details_reply.m_NotificationData.Value().AssignUTF8("changed \xC3\xA9");
  details_reply.m_SafeName.Value().AssignUTF8("Payroll");
  details_reply.m_FileNumber.SetValue(9);
  details_reply.m_PublishTime.SetValue(-1);
  details_reply.m_PublisherUserName.Value().AssignUTF8("boss");
  details_reply.m_PublisherClientIPAddress.SetElement("10.1.2.3", 0);
  details_reply.m_i64Options.SetValue(int64_t{5});
  details_reply.m_iNumberOfRegisteredUsers.SetValue(6);
  details_reply.m_iNumberOfReadyListeners.SetValue(7);
  SNBGNotificationDetails details;
  ReadWhole(details_reply, details, kPeer1107);
  EXPECT_EQ(details.i64RegistrationId, 1);
  EXPECT_EQ(details.i64NotificationStamp, 2);
  EXPECT_EQ(details.iProcessType, 3);
  EXPECT_EQ(details.sProcessPhase, -4);
  EXPECT_EQ(Utf8(details.NotificationData), "changed \xC3\xA9");
  EXPECT_EQ(Utf8(details.SafeName), "Payroll");
  EXPECT_EQ(details.FileNumber, 9);
  EXPECT_EQ(details.PublishTime, -1);
  EXPECT_EQ(Utf8(details.PublisherUserName), "boss");
  EXPECT_EQ(Str(details.PublisherClientIPAddress.GetAddress()), "10.1.2.3");
  EXPECT_EQ(details.i64Options, 5);
  EXPECT_EQ(details.iNumberOfRegisteredUsers, 6);
  EXPECT_EQ(details.iNumberOfReadyListeners, 7);

  PublishNotificationOutputNG publish_reply;
  publish_reply.m_iPublishRC.SetValue(int64_t{-8});
  publish_reply.m_PublishStartTime.SetValue(100);
  publish_reply.m_PublishEndTime.SetValue(200);
  publish_reply.m_iNumberOfTargetUsers.SetValue(10);
  publish_reply.m_iNumberOfCancellationSentUsers.SetValue(11);
  SNBGPublishNotificationDetails publish;
  publish.RegisteredUsers.push_back(new SNBGRegisteredUser);
  ReadWhole(publish_reply, publish, kPeer1107);
  EXPECT_EQ(publish.iPublishRC, -8);
  EXPECT_EQ(publish.PublishStartTime, 100);
  EXPECT_EQ(publish.PublishEndTime, 200);
  EXPECT_EQ(publish.iNumberOfTargetUsers, 10);
  EXPECT_EQ(publish.iNumberOfCancellationSentUsers, 11);
  EXPECT_EQ(publish.RegisteredUsers.size(), 1u) << "the users arrive in their own records";

  RegisterMeForNotificationOutputNG register_reply;
  UnregisterMeForNotificationOutputNG unregister_reply;
  register_reply.m_i64RegistrationId.SetValue(int64_t{12});
  register_reply.m_VaultEntityName.Value().AssignUTF8("entity");
  register_reply.m_iRegistrationValidDays.SetValue(13);
  unregister_reply.m_i64RegistrationId.SetValue(int64_t{14});
  SNBGRegisterMeForNotificationDetails registered;
  SNBGUnregisterMeForNotificationDetails unregistered;
  ReadWhole(register_reply, registered, kPeer1107);
  ReadWhole(unregister_reply, unregistered, kPeer1107);
  EXPECT_EQ(registered.i64RegistrationId, 12);
  EXPECT_EQ(Utf8(registered.VaultEntityName), "entity");
  EXPECT_EQ(registered.iRegistrationValidDays, 13);
  EXPECT_EQ(unregistered.i64RegistrationId, 14);
}

TEST_F(NotificationReadersTest, MonitoringComponents) {
  ComponentAggregativeOutputNG aggregate_reply;
  aggregate_reply.m_iConnectedComponentCount.SetValue(2);
  aggregate_reply.m_iComponentTotalCount.SetValue(3);
  aggregate_reply.m_i64NumberOfObjectsManaged.SetValue(int64_t{1} << 35);
  aggregate_reply.m_ComponentName.Value().AssignUTF8("CPM");
  aggregate_reply.m_AggregativeAdditionalData.Value().AssignUTF8("ok");
  ComponentDrillDownOutputNG drill_reply;
  drill_reply.m_ComponentUserName.Value().AssignUTF8("cpm-1");
  drill_reply.m_ComponentIP.Value().AssignUTF8("10.0.0.9");
  drill_reply.m_ComponentVersion.Value().AssignUTF8("12.1");
  drill_reply.m_IsLoggedOn.SetValue(true);
  drill_reply.m_LastLogonDate.SetValue(-2);
  drill_reply.m_i64NumberOfObjectsManaged.SetValue(int64_t{40});
  for (const BINVERSIONINFO& peer : {kPeer1107, BINVERSIONINFO{10, 0, 0, 0}}) {
    SCOPED_TRACE(peer.major);
    const bool delivered = peer.major == 11;  // from 10.01
    SNBGComponentAggregativeDetails aggregate;
    SNBGComponentDrillDownDetails drill;
    ReadWhole(aggregate_reply, aggregate, peer);
    ReadWhole(drill_reply, drill, peer);
    EXPECT_EQ(aggregate.iConnectedComponentCount, delivered ? 2 : 0);
    EXPECT_EQ(aggregate.iComponentTotalCount, delivered ? 3 : 0);
    EXPECT_EQ(aggregate.i64NumberOfObjectsManaged, delivered ? int64_t{1} << 35 : 0);
    EXPECT_EQ(Utf8(aggregate.ComponentName), delivered ? "CPM" : "");
    EXPECT_EQ(Utf8(aggregate.AggregativeAdditionalData), delivered ? "ok" : "");
    EXPECT_EQ(Utf8(drill.ComponentUserName), delivered ? "cpm-1" : "");
    EXPECT_EQ(Utf8(drill.ComponentIP), delivered ? "10.0.0.9" : "");
    EXPECT_EQ(Utf8(drill.ComponentVersion), delivered ? "12.1" : "");
    EXPECT_EQ(drill.IsLoggedOn, delivered);
    EXPECT_EQ(drill.LastLogonDate, delivered ? -2 : 0);
    EXPECT_EQ(drill.i64NumberOfObjectsManaged, delivered ? 40 : 0);
  }
}

}  // namespace
