#include "nimbrageneric/NimbraSedes/NBVNotificationRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVRecordTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "testsupport/VaultVersions.h"
#include "testsupport/TestText.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer6_00, testsupport::kPeer7_00, testsupport::kPeer10_00,
    testsupport::kPeer10_01, testsupport::kPeer12_01;

class NotificationRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

using testsupport::Text;

TEST_F(NotificationRecordsTest, EmptyRecordSizesByVersion) {
  // The process and entity block: two numbers, the data, the entity type, four texts, the
  // safe id and the file number.
  constexpr uint64_t kEntity = 4 + 2 + 1 + 2 + 1 + 8 + 1 + 1 + 4 + 1;
  const EmptyRecordSize kSizes[] = {
      {79, kPeer6_00, 4},   {79, kPeer7_00, 4 + kEntity + 8 + 8 + 8 + 4 + 4 + 6 * 4 + 4 * 4},
      {80, kPeer6_00, 4},   {80, kPeer7_00, 4 + 8 + 4 + 2 + 1 + 8 + 1 + 1 + 4 + 1 + 4},
      {81, kPeer6_00, 4},   {81, kPeer7_00, 38},
      {82, kPeer6_00, 4},   {82, kPeer7_00, 4 + 8 + 1 + 8 + 1 + 4 + 8 + 4 + 1 + 4 + 4},
      {89, kPeer6_00, 4},   {89, kPeer7_00, 4 + 8 + 8 + kEntity + 8 + 4 + 1 + 1 + 8 + 6 * 4},
      {109, kPeer10_00, 4}, {109, kPeer10_01, 4 + 4 + 4 + 8 + 1 + 1},
      {110, kPeer10_00, 4}, {110, kPeer10_01, 4 + 1 + 1 + 1 + 1 + 4 + 8},
  };
  ExpectEmptyRecordSizes(kSizes);
}

// The layout is the same for every vault from 7.00 on.
TEST_F(NotificationRecordsTest, NotificationOfA700AndA1201Vault) {
  const Bytes wire = LoadNBVVector("notification_details_7_00.hex");
  ASSERT_EQ(wire.size(), 275u);
  for (const BINVERSIONINFO& peer : {kPeer7_00, kPeer12_01}) {
    SCOPED_TRACE(VersionText(peer));
    NotificationDetailsOutputNG notification;
    EXPECT_EQ(notification.Deserialize(&peer, ExactBytes(wire, wire.size()).span()), 275u);
    EXPECT_EQ(notification.m_i64RegistrationId.GetValue(), 5);
    EXPECT_EQ(notification.m_i64NotificationStamp.GetValue(), 6);
    EXPECT_EQ(notification.m_sProcessPhase.GetValue(), 2);
    EXPECT_EQ(Text(notification.m_NotificationData.Value()), "hi");
    EXPECT_EQ(Text(notification.m_SafeName.Value()), "Payroll");
    EXPECT_EQ(Text(notification.m_FileName.Value()), "a.txt");
    EXPECT_EQ(notification.m_FileNumber.GetValue(), 12);
    EXPECT_EQ(notification.m_i64PublishRequestId.GetValue(), 77);
    EXPECT_EQ(notification.m_PublishTime.GetValue(), 1600000000);
    EXPECT_EQ(Text(notification.m_PublisherUserName.Value()), "alice");
    EXPECT_STREQ(notification.m_PublisherClientIPAddress.GetTextStorage(), "10.0.0.7");
    EXPECT_EQ(notification.m_iNumberOfRegisteredUsers.GetValue(), 6);
    EXPECT_EQ(notification.m_iNumberOfReadyListeners.GetValue(), 3);
    ExpectWrittenBackAsRead(wire, peer);
    ExpectEveryCutRefused(wire, peer);
  }
  // A 6.00 vault sends the header alone.
  NotificationDetailsOutputNG older;
  EXPECT_EQ(older.Deserialize(&kPeer6_00, ExactBytes(wire, 4).span()), 4u);
  EXPECT_EQ(older.m_i64RegistrationId.GetValue(), 0);
}

// The publication shares the process and entity block with the notification, field for field,
// and registering and unregistering confirm the same fields.
TEST_F(NotificationRecordsTest, SharedBlocksAreTheSameRows) {
  const NBVRecordDescriptor& details = NotificationDetailsOutputNG::GetDescriptor();
  const NBVRecordDescriptor& publish = PublishNotificationOutputNG::GetDescriptor();
  ASSERT_EQ(details.fields.size(), 23u);
  ASSERT_EQ(publish.fields.size(), 25u);
  for (size_t i = 0; i < 10; ++i) {
    SCOPED_TRACE(publish.fields[i].name);
    EXPECT_STREQ(publish.fields[i].name, details.fields[2 + i].name);
    EXPECT_STREQ(publish.fields[i].kind, details.fields[2 + i].kind);
    EXPECT_STREQ(publish.fields[i].arguments, details.fields[2 + i].arguments);
  }
  const NBVRecordDescriptor& registered = RegisterMeForNotificationOutputNG::GetDescriptor();
  const NBVRecordDescriptor& unregistered = UnregisterMeForNotificationOutputNG::GetDescriptor();
  ASSERT_EQ(registered.fields.size(), 10u);
  ASSERT_EQ(unregistered.fields.size(), 10u);
  for (size_t i = 0; i < 10; ++i) {
    EXPECT_STREQ(registered.fields[i].name, unregistered.fields[i].name);
    EXPECT_STREQ(registered.fields[i].kind, unregistered.fields[i].kind);
  }
}

TEST_F(NotificationRecordsTest, RegisteredUserWithItsEightByteStatus) {
  RegisteredUsersListOutputNG user;
  user.m_i64NotificationStamp.SetValue(1);
  user.m_NotificationStatus.SetValue(int64_t{1} << 33);
  user.m_UserClientIPAddress.SetElement("192.168.100.200", 0);
  user.m_UserLastTransactionTime.SetValue(-1);
  const Bytes wire = WriteRecord(user, kPeer7_00);
  EXPECT_EQ(HexOf(std::span(wire).subspan(4, 8 + 1 + 8 + 16 + 4)),
            "00 00 00 00 00 00 00 01 00 00 00 00 02 00 00 00 00 31 39 32 2E 31 36 38 2E 31 30 30 "
            "2E 32 30 30 00 FF FF FF FF ");
  RegisteredUsersListOutputNG read;
  EXPECT_EQ(read.Deserialize(&kPeer7_00, ExactBytes(wire, wire.size()).span()), wire.size());
  EXPECT_EQ(read.m_NotificationStatus.GetValue(), int64_t{1} << 33);
  EXPECT_STREQ(read.m_UserClientIPAddress.GetTextStorage(), "192.168.100.200");
  ExpectEveryCutRefused(wire, kPeer7_00);
}

TEST_F(NotificationRecordsTest, StoredNames) {
  EXPECT_STREQ(UnregisterMeForNotificationOutputNG().GetName(), "UnregisterMeForNotificationOutp");
  EXPECT_STREQ(RegisterMeForNotificationOutputNG().GetName(), "RegisterMeForNotificationOutput");
  EXPECT_STREQ(ComponentAggregativeOutputNG().GetName(), "ComponentAggregativeOutput");
  EXPECT_STREQ(ComponentDrillDownOutputNG().GetName(), "ComponentDrillDownOutput");
  PublishNotificationOutputNG publish;
  EXPECT_STREQ(publish.m_iNumberOfRevokedRegistrationUsers.GetName(),
               "iNumberOfRevokedRegistrationUse");
  EXPECT_STREQ(publish.m_iNumberOfCancellationTargetUsers.GetName(),
               "iNumberOfCancellationTargetUser");
  // A decoding message names the field by its stored name.
  const Bytes cut = LoadNBVVector("notification_details_7_00.hex");
  NotificationDetailsOutputNG notification;
  const std::string reason = ExpectProtocolFailure("GXRPT075E", [&] {
    notification.Deserialize(&kPeer7_00, ExactBytes(cut, cut.size() - 10).span());
  });
  EXPECT_NE(reason.find("[iNumberOfRevokedRegistrationUse]"), std::string::npos) << reason;
}

}  // namespace
