#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"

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

using testsupport::kPeer3_10, testsupport::kPeer3_50, testsupport::kPeer3_51,
    testsupport::kPeer4_00, testsupport::kPeer4_50, testsupport::kPeer5_00, testsupport::kPeer5_50,
    testsupport::kPeer5_90, testsupport::kPeer6_00, testsupport::kPeer7_00, testsupport::kPeer9_00,
    testsupport::kPeer9_10, testsupport::kPeer9_30;

class AdministrationRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

using testsupport::Text;

TEST_F(AdministrationRecordsTest, EmptyRecordSizesByVersion) {
  const EmptyRecordSize kSizes[] = {
      {5, kPeer3_10, 4 + 29},
      {5, kPeer3_51, 33 + 8},  // + the user id
      {5, kPeer5_00, 4 + 1 + 8},
      {5, kPeer7_00, 13 + 4},         // + the member options
      {6, kPeer3_10, 4 + 101 + 257},  // the description and the external group only
      {6, kPeer4_00, 4 + 101 + 1025 + 257 + 29 + 29 + 8 + 29},
      {6, kPeer4_50, 1482 + 4},
      {6, kPeer5_00, 4 + 1 + 1 + 1 + 1 + 1 + 8 + 1 + 4},
      {6, kPeer7_00, 22},
      {21, kPeer3_10, 4 + 129 + 2},
      {21, kPeer5_00, 4 + 1 + 2 + 4},
      {38, kPeer3_50, 4},
      {38, kPeer4_00, 4 + 29 + 4 + 4},
      {38, kPeer5_00, 4 + 1 + 4 + 4},
      {62, kPeer3_50, 4},
      {62, kPeer4_00, 4 + 8 + 8 + 29 + 257 + 1025 + 1025},  // no group match before 5.50
      {62, kPeer5_50, 4 + 16 + 5},
      {62, kPeer7_00, 25},
      {67, kPeer3_50, 4},
      {67, kPeer4_00, 5},
      {67, kPeer5_90, 5},
      {67, kPeer7_00, 5},
      {84, kPeer6_00, 4},
      {84, kPeer7_00, 4 + 4 + 1},
      {85, kPeer6_00, 4},
      {85, kPeer7_00, 4 + 1 + 4 + 1},
      {86, kPeer6_00, 4},
      {86, kPeer7_00, 10},
      {93, kPeer9_00, 4},
      {93, kPeer9_10, 4 + 1 + 4 + 1 + 8},
      {93, kPeer9_30, 18 + 8},  // + the existing Unix id
      {94, kPeer9_00, 4},
      {94, kPeer9_10, 12},
      {95, kPeer9_00, 4},
      {95, kPeer9_10, 4 + 4 + 4 + 4},  // the time stamp travels in 4 bytes
      {97, kPeer9_10, 4},
      {97, kPeer9_30, 4 + 1 + 4 + 8 + 1},
      {98, kPeer9_10, 4},
      {98, kPeer9_30, 5},
  };
  ExpectEmptyRecordSizes(kSizes);
}

TEST_F(AdministrationRecordsTest, GroupOfThreeVaultGenerations) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
    const char* full_dn;
    const char* group_name;
    const char* creator;
    int64_t creator_id;
    const char* external_from;
    int32_t options;
  } kCases[] = {
      // The external group name takes 257 fixed bytes from 3.10 but 29 from 4.00.
      {"group_details_3_10.hex", kPeer3_10, 362, "", "", "", 0, "i18nExternalGroupName_3_20SR1", 0},
      {"group_details_4_00.hex", kPeer4_00, 1482, "cn=a", "admins", "root", 1,
       "i18nExternalGroupName_4_00", 0},
      {"group_details_7_00.hex", kPeer7_00, 244, "cn=a", "admins", "root", 1,
       "i18nExternalGroupName", 4},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    GroupDetailsOutputNG group;
    EXPECT_EQ(group.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), c.size);
    EXPECT_EQ(Text(group.m_i18nDescription.Value()), "Admins");
    EXPECT_EQ(Text(group.m_i18nLDAPFullDN.Value()), c.full_dn);
    EXPECT_EQ(Text(group.m_i18nGroupName.Value()), c.group_name);
    EXPECT_EQ(Text(group.m_i18nCreatorName.Value()), c.creator);
    EXPECT_EQ(group.m_i64CreatorObjectId.GetValue(), c.creator_id);
    EXPECT_STREQ(group.m_i18nExternalGroupName.GetSource()->GetName(), c.external_from);
    EXPECT_EQ(Text(group.m_i18nExternalGroupName.Value()), "CN=Admins");
    EXPECT_EQ(group.m_iGroupOptions.GetValue(), c.options);

    ExpectWrittenBackAsRead(wire, c.peer);
    ExpectEveryCutRefused(wire, c.peer);
  }
}

TEST_F(AdministrationRecordsTest, AreaDescriptionFixedBefore500) {
  std::string zeros;  // the rest of the 129-byte fixed area
  for (int i = 0; i < 125; ++i) {
    zeros += "00 ";
  }
  const struct {
    BINVERSIONINFO peer;
    std::string expected;
  } kCases[] = {
      {kPeer4_00, "00 00 00 15 4D 61 69 6E " + zeros + "00 07 "},  // no options
      {kPeer5_00, "00 00 00 15 4D 61 69 6E 00 00 07 00 00 00 02 "},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(VersionText(c.peer));
    AreasListOutputNG area;
    area.m_AreaDesc.SetElement("Main", 0);
    area.m_WSSecurityLevel.SetValue(7);
    area.m_Options.SetValue(2);
    const Bytes wire = WriteRecord(area, c.peer);
    EXPECT_EQ(HexOf(wire), c.expected);
    AreasListOutputNG read;
    EXPECT_EQ(read.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), wire.size());
    EXPECT_STREQ(read.m_AreaDesc.GetTextStorage(), "Main");
    EXPECT_EQ(read.m_Options.GetValue(), BinVersionIsOlder(c.peer, kPeer5_00) ? 0 : 2);
    ExpectEveryCutRefused(wire, c.peer);
  }
}

TEST_F(AdministrationRecordsTest, ProvisionedUserFileNumberIsFourBytes) {
  ProvisionedUserDetailsOutputNG user;
  user.m_UserName.Value().AssignAscii("u");
  user.m_i64FileNumber.SetValue(0x01020304);
  user.m_SafeName.Value().AssignAscii("s");
  user.m_i64ProvisionUnixID.SetValue(1001);
  user.m_i64ExistingUnixID.SetValue(1002);
  const Bytes older = WriteRecord(user, kPeer9_10);
  ASSERT_EQ(older.size(), 4u + 29 + 4 + 29 + 8);
  EXPECT_EQ(HexOf(std::span(older).subspan(4 + 29, 4)), "01 02 03 04 ");
  ProvisionedUserDetailsOutputNG read;
  EXPECT_EQ(read.Deserialize(&kPeer9_10, ExactBytes(older, older.size()).span()), older.size());
  EXPECT_EQ(read.m_i64ProvisionUnixID.GetValue(), 1001);
  EXPECT_EQ(read.m_i64ExistingUnixID.GetValue(), 0) << "9.30 sends it";

  ProvisionedUserTaskDetailsExOutputNG task;
  task.m_TaskTimeStamp.SetValue(1700000000);
  EXPECT_EQ(HexOf(WriteRecord(task, kPeer9_10)),
            "00 00 00 5F 00 00 00 00 00 00 00 00 65 53 F1 00 ");
}

TEST_F(AdministrationRecordsTest, StoredNames) {
  EXPECT_STREQ(GroupMemberOutputNG().GetName(), "GroupMemberOutputNameListOutput");
  EXPECT_STREQ(GroupDetailsOutputNG().GetName(), "GroupDetailsOutputNameListOutpu");
  EXPECT_STREQ(ControlVaultConfigurationOutputNG().GetName(), "ControlVaultConfigurationOutput");
  EXPECT_STREQ(LDAPDirectoryConfTestDetailsOutputNG().GetName(), "LDAPDirectoryConfTestDetailsOut");
  EXPECT_STREQ(LDAPHostConfTestDetailsOutputNG().GetName(), "LDAPHostConfTestDetailsOutput");
  EXPECT_STREQ(ProvisionedUserGroupDetailsOutputNG().GetName(), "ProvisionedUserGroupDetailsOutp");
  EXPECT_STREQ(ProvisionedUserTaskDetailsExOutputNG().GetName(), "ProvisionedUserTaskDetailsExOut");
  EXPECT_STREQ(ProvisionedUserTaskDetailsOutputNG().GetName(), "ProvisionedUserTaskDetailsOutpu");
  EXPECT_STREQ(UserProvisioningConfigurationDetailsOutputNG().GetName(),
               "UserProvisioningConfigurationDe");
  EXPECT_STREQ(ObjectLDAPBranchOutputNG().GetName(), "ObjectLDAPBranchOutput");
}

}  // namespace
