#include "nimbrageneric/NimbraSedes/NBVFindUserRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVRecordTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "testsupport/VaultVersions.h"
#include "testsupport/TestText.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer3_10, testsupport::kPeer3_50, testsupport::kPeer4_50,
    testsupport::kPeer4_60, testsupport::kPeer5_00, testsupport::kPeer5_50, testsupport::kPeer7_00,
    testsupport::kPeer7_10_59, testsupport::kPeer7_10_60;

class FindUserRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

using testsupport::Text;

TEST_F(FindUserRecordsTest, EmptyRecordSizesByVersion) {
  constexpr uint64_t kPersonalFixed = 915;
  const EmptyRecordSize kSizes[] = {
      {71, kPeer3_10, 4 + kPersonalFixed},  // the personal block is all a 3.10 vault sends
      {71, kPeer3_50, 919 + 1},             // + the group description, zero-terminated
      // + the creator id and name, the logon dates and the external group id.
      {71, kPeer4_50, 920 + 8 + 1 + 8 + 8},
      // + the user name, the settings and rights, and the external group name.
      {71, kPeer4_60, 945 + 1 + 52 + 8 + 1},
      // Every text zero-terminated; the location, key file, certificate and LDAP names, the
      // user type, the non-allowed clients and the metadata appear.
      {71, kPeer5_00, 1007 + 1 + 1 + 1 + 1 + 1 + 4 + 1 + 1},
      {71, kPeer5_50, 1018},
      // Unicode texts: the personal block shrinks to 27 bytes; the audit fields appear.
      {71, kPeer7_00, 4 + 1 + 1 + 52 + 1 + 8 + 27 + 3 + 8 + 1 + 8 + 1 + 8 + 1 + 4 + 2 + 4 + 3 + 2},
      {91, kPeer7_10_59, 4},
      {91, kPeer7_10_60, 5},
  };
  ExpectEmptyRecordSizes(kSizes);
}

TEST_F(FindUserRecordsTest, UserFoundByAnOldAndARecentVault) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
    const char* user_from;
    const char* location;
    int32_t user_type;
    int32_t creation_date;
  } kCases[] = {
      {"find_user_4_60.hex", kPeer4_60, 1022, "UserName_4_60", "", 0, 0},
      {"find_user_7_00.hex", kPeer7_00, 389, "UserName", "\\Loc", 4, 1500000000},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    FindUserOutputNG user;
    EXPECT_EQ(user.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), c.size);
    EXPECT_STREQ(user.m_UserName.GetSource()->GetName(), c.user_from);
    EXPECT_EQ(Text(user.m_UserName.Value()), "alice");
    EXPECT_EQ(Text(user.m_Location.Value()), c.location);
    EXPECT_EQ(user.m_Options.GetValue(), 0x401);
    EXPECT_EQ(user.m_i64UserObjectId.GetValue(), 42);
    EXPECT_EQ(user.m_UsersAdmin.GetValue(), 2);
    EXPECT_EQ(user.m_RulesAdmin.GetValue(), 1);
    EXPECT_EQ(user.m_StationsAdmin.GetValue(), 0);
    EXPECT_EQ(user.m_UserAuths.GetValue(), 0x800010u);
    EXPECT_EQ(user.m_ToHour.GetValue(), 18);
    EXPECT_EQ(user.m_Expdt.GetValue(), -1);
    EXPECT_EQ(user.m_AuthType.GetValue(), 0x101);
    EXPECT_EQ(Text(user.m_FirstName.Value()), "Alice");
    EXPECT_EQ(Text(user.m_LastName.Value()), "Smith");
    EXPECT_EQ(user.m_i64CreatorObjectId.GetValue(), 1);
    EXPECT_EQ(Text(user.m_i18nCreatorName.Value()), "admin");
    EXPECT_EQ(user.m_LastLogonDate.GetValue(), 1600000016);
    EXPECT_EQ(Text(user.m_i18nGroupDescription.Value()), "staff");
    EXPECT_EQ(user.m_i64ExternalGroupObjectId.GetValue(), 5);
    EXPECT_EQ(user.m_iUserTypeId.GetValue(), c.user_type);
    EXPECT_EQ(user.m_CreationDate.GetValue(), c.creation_date);
    EXPECT_EQ(user.m_bIsUserLoggedOn.GetValue(), c.creation_date == 0 ? 0 : 1);

    ExpectWrittenBackAsRead(wire, c.peer);
    ExpectEveryCutRefused(wire, c.peer);
  }
}

// The personal-details reader walks the find-user record's block with the personal-details
// record, so the rows must be the same, between AuthType and CertificateDN.
TEST_F(FindUserRecordsTest, PersonalBlockIsThatOfThePersonalDetailsRecord) {
  const NBVRecordDescriptor& alone = UserPersonalDetailsOutputNG::GetDescriptor();
  const NBVRecordDescriptor& found = FindUserOutputNG::GetDescriptor();
  ASSERT_EQ(found.fields.size(), 105u);
  for (size_t i = 0; i < alone.fields.size(); ++i) {
    const NBVFieldDescriptor& a = alone.fields[i];
    const NBVFieldDescriptor& f = found.fields[22 + i];
    SCOPED_TRACE(a.name);
    EXPECT_STREQ(a.name, f.name);
    EXPECT_STREQ(a.kind, f.kind);
    EXPECT_STREQ(a.arguments, f.arguments);
    EXPECT_EQ(a.since, f.since);
    EXPECT_EQ(a.main_member == nullptr, f.main_member == nullptr);
  }
  EXPECT_STREQ(found.fields[21].name, "AuthType");
  EXPECT_STREQ(found.fields[76].name, "CertificateDN");

  // The flattened block of a 4.60 record reads back with a personal-details reader.
  const Bytes wire = LoadNBVVector("find_user_4_60.hex");
  FindUserOutputNG flattener;
  uint64_t taken = 0;
  uint64_t size = 0;
  flattener.DirectFlatten(&kPeer4_60, ExactBytes(wire, wire.size()).span(), {}, taken, size);
  Bytes flat(size);
  flattener.DirectFlatten(&kPeer4_60, ExactBytes(wire, wire.size()).span(), flat, taken, size);
  std::span<const uint8_t> cursor = std::span<const uint8_t>(flat).subspan(6 + 52 + 8);
  const UserPersonalDetailsOutputNG personal;
  CNBGI18NString text;
  personal.m_FirstName.ReadFromOutputBuffer(&kPeer4_60, cursor, text);
  EXPECT_EQ(Text(text), "Alice");
  personal.m_MiddleName.ReadFromOutputBuffer(&kPeer4_60, cursor, text);
  personal.m_LastName.ReadFromOutputBuffer(&kPeer4_60, cursor, text);
  EXPECT_EQ(Text(text), "Smith");
}

TEST_F(FindUserRecordsTest, ApplicationMetadataByVersion) {
  const struct {
    BINVERSIONINFO peer;
    const char* sent_as;
    size_t kept;
  } kCases[] = {
      {kPeer5_00, "i18nApplicationMetadata_5_00", 1024},
      {kPeer5_50, "i18nApplicationMetadata_5_50", 3999},
      {kPeer7_00, "i18nApplicationMetadata", 4500},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(VersionText(c.peer));
    FindUserOutputNG sender;
    sender.m_i18nApplicationMetadata.Value().AssignAscii(std::string(4500, 'm').c_str());
    const Bytes wire = WriteRecord(sender, c.peer);
    FindUserOutputNG read;
    EXPECT_EQ(read.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), wire.size());
    EXPECT_STREQ(read.m_i18nApplicationMetadata.GetSource()->GetName(), c.sent_as);
    EXPECT_EQ(Text(read.m_i18nApplicationMetadata.Value()), std::string(c.kept, 'm'));
  }
}

TEST_F(FindUserRecordsTest, ExtendedMetadataFrom71060) {
  FindUserExtendMetaDataNG item;
  item.m_i18nApplicationMetadata.Value().AssignAscii("k=v");
  EXPECT_EQ(HexOf(WriteRecord(item, kPeer7_10_59)), "00 00 00 5B ");
  const Bytes wire = WriteRecord(item, kPeer7_10_60);
  ASSERT_EQ(wire.size(), 4u + 27 + 6);
  FindUserExtendMetaDataNG read;
  EXPECT_EQ(read.Deserialize(&kPeer7_10_60, ExactBytes(wire, wire.size()).span()), wire.size());
  EXPECT_EQ(Text(read.m_i18nApplicationMetadata.Value()), "k=v");
  ExpectEveryCutRefused(wire, kPeer7_10_60);
}

TEST_F(FindUserRecordsTest, StoredNames) {
  EXPECT_STREQ(FindUserOutputNG().GetName(), "FindUserOutputNameListOutput");
  EXPECT_STREQ(FindUserExtendMetaDataNG().GetName(), "FindUserExtendMetaDataListOutpu");
}

}  // namespace
