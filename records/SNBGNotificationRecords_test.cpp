#include "records/SNBGNotificationRecords.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
