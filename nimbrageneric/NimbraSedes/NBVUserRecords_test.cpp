#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;

class UserRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

// The writers set their texts as local-code-page text, which the Unicode form carries as UTF-16
// (the form of the vectors).
TEST_F(UserRecordsTest, UsersListOfThreeVaultGenerations) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
  } kCases[] = {
      {"users_list_4_60.hex", {4, 60, 0, 0}, 254},   // fixed areas
      {"users_list_6_00.hex", {6, 0, 0, 0}, 59},     // zero-terminated narrow text
      {"users_list_10_01.hex", {10, 1, 0, 0}, 182},  // the Unicode form
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    const ExactBytes received(wire, wire.size());
    UsersListOutputNG user;
    EXPECT_EQ(user.Deserialize(&c.peer, received.span()), c.size);
    // Whichever form the version sent, the value is the main field's.
    EXPECT_STREQ(user.m_UserName.Value().GetUTF8(), "alice");
    EXPECT_STREQ(user.m_Location.Value().GetUTF8(), "\\Loc");
    EXPECT_STREQ(user.m_FirstName.Value().GetUTF8(), "Alice");
    EXPECT_STREQ(user.m_LastName.Value().GetUTF8(), "Smith");
    EXPECT_EQ(user.m_Options.GetValue(), 0x401);
    EXPECT_EQ(user.m_nQuota.GetValue(), 100);
    EXPECT_EQ(user.m_i64UserObjectId.GetValue(), 42);
    EXPECT_EQ(user.m_i64LocationId.GetValue(), 3);

    UsersListOutputNG written;
    written.m_UserName.Value().AssignAscii("alice");
    written.m_Location.Value().AssignAscii("\\Loc");
    written.m_FirstName.Value().AssignAscii("Alice");
    written.m_LastName.Value().AssignAscii("Smith");
    written.m_Auth.SetValue(1);
    written.m_Options.SetValue(0x401);
    written.m_nQuota.SetValue(100);
    written.m_nUsedQuota.SetValue(10);
    written.m_i64UserObjectId.SetValue(42);
    written.m_i64LocationId.SetValue(3);
    EXPECT_EQ(HexOf(WriteRecord(written, c.peer)), HexOf(wire));
  }
}

TEST_F(UserRecordsTest, UserDetailsOfA710Vault) {
  const BINVERSIONINFO peer = {7, 10, 0, 0};
  const Bytes wire = LoadNBVVector("user_details_7_10_0.hex");
  ASSERT_EQ(wire.size(), 282u);
  const ExactBytes received(wire, wire.size());
  UserDetailsOutputNG user;
  EXPECT_EQ(user.Deserialize(&peer, received.span()), wire.size());
  EXPECT_EQ(user.m_UsersAdmin.GetValue(), 2);
  EXPECT_EQ(user.m_UserAuths.GetValue(), 0x800010u);
  EXPECT_EQ(user.m_ToHour.GetValue(), 18);
  EXPECT_EQ(user.m_Expdt.GetValue(), -1);
  EXPECT_EQ(user.m_AuthType.GetValue(), 0x101);
  EXPECT_STREQ(user.m_FirstName.Value().GetUTF8(), "Alice");
  EXPECT_EQ(*user.m_mdCertFingerprint.GetElement(63), 0xAB);
  EXPECT_STREQ(user.m_UserName.Value().GetUTF8(), "alice");
  EXPECT_EQ(user.m_i64CreatorObjectId.GetValue(), 9);
  EXPECT_EQ(user.m_LastLogonDate.GetValue(), 1600000016);
  EXPECT_EQ(user.m_iUserTypeId.GetValue(), 5);
  EXPECT_EQ(user.m_CreationDate.GetValue(), 0) << "7.10.0 is older than 7.10.10";

  UserDetailsOutputNG written;
  written.m_UserRetPd.SetValue(7);
  written.m_UsersAdmin.SetValue(2);
  written.m_StationsAdmin.SetValue(1);
  written.m_UserAuths.SetValue(0x800010u);
  written.m_Location.Value().AssignAscii("\\Loc");
  written.m_FromHour.SetValue(8);
  written.m_ToHour.SetValue(18);
  written.m_Expdt.SetValue(-1);
  written.m_AuthType.SetValue(0x101);
  written.m_Options.SetValue(2);
  written.m_FirstName.Value().AssignAscii("Alice");
  for (uint32_t i = 0; i < 64; ++i) {
    const uint8_t byte = 0xAB;
    written.m_mdCertFingerprint.SetElement(&byte, i);
  }
  written.m_nQuota.SetValue(100);
  written.m_nUsedQuota.SetValue(10);
  written.m_UserName.Value().AssignAscii("alice");
  written.m_i64CreatorObjectId.SetValue(9);
  written.m_PrevLogonDate.SetValue(1600000000);
  written.m_LastLogonDate.SetValue(1600000016);
  written.m_iUserTypeId.SetValue(5);
  written.m_CreationDate.SetValue(1700000000);  // not sent to this version
  written.m_i18nManagingGroupName.Value().AssignAscii("managers");
  EXPECT_EQ(HexOf(WriteRecord(written, peer)), HexOf(wire));
}

// The personal-details record is the user-details record's block, row for row, so that one
// reader walks both; a 6.00 vault sends each of its texts as a fixed area.
TEST_F(UserRecordsTest, PersonalBlockIsTheSameRowsInBothRecords) {
  const NBVRecordDescriptor& alone = UserPersonalDetailsOutputNG::GetDescriptor();
  const NBVRecordDescriptor& details = UserDetailsOutputNG::GetDescriptor();
  ASSERT_EQ(alone.fields.size(), 54u);
  ASSERT_EQ(details.fields.size(), 104u);
  for (size_t i = 0; i < alone.fields.size(); ++i) {
    const NBVFieldDescriptor& a = alone.fields[i];
    const NBVFieldDescriptor& d = details.fields[17 + i];
    SCOPED_TRACE(a.name);
    EXPECT_STREQ(a.name, d.name);
    EXPECT_STREQ(a.kind, d.kind);
    EXPECT_STREQ(a.arguments, d.arguments);
    EXPECT_EQ(a.since, d.since);
  }
  EXPECT_STREQ(details.fields[16].name, "Options");
  EXPECT_STREQ(details.fields[71].name, "CertificateDN");

  const BINVERSIONINFO peer = {6, 0, 0, 0};
  UserPersonalDetailsOutputNG sender;
  sender.m_Email1.Value().AssignUTF8("alice@example.com");
  sender.m_HomeZip.Value().AssignUTF8("12345");
  // No record type header (a negative id); the fixed areas add up to 915 bytes.
  const Bytes wire = WriteRecord(sender, peer);
  ASSERT_EQ(wire.size(), 915u);
  EXPECT_EQ(wire[0], 0) << "FirstName's fixed area comes first";
  const size_t email1 = 30 * 3 + 25 * 5;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&wire[email1])), "alice@example.com");
  EXPECT_EQ(wire[email1 + 49], 0) << "50 bytes from 3.10 up to 7.00";

  const ExactBytes received(wire, wire.size());
  UserPersonalDetailsOutputNG read;
  EXPECT_EQ(read.Deserialize(&peer, received.span()), 915u);
  EXPECT_STREQ(read.m_Email1.Value().GetUTF8(), "alice@example.com");
  EXPECT_STREQ(read.m_HomeZip.Value().GetUTF8(), "12345");
}

TEST_F(UserRecordsTest, StoredNamesAndFieldsOfOlderVaults) {
  EXPECT_STREQ(UserPersonalDetailsOutputNG().GetName(), "UserPersonalDetailsOutputNameLi");
  EXPECT_STREQ(UserNameToImpersonateDetailsOutputNG().GetName(),
               "UserNameToImpersonateDetailsOut");
  EXPECT_STREQ(UserDetailsOutputNG().GetName(), "UserDetailsOutputNameListOutput");

  // Vaults older than the fields' versions send the header alone.
  const struct {
    BINVERSIONINFO peer;
    uint64_t impersonate_size;
    uint64_t unix_size;
  } kCases[] = {
      {{8, 0, 0, 0}, 4, 4},
      {{9, 10, 0, 0}, 4 + 27 + 10, 4},
      {{9, 30, 0, 0}, 4 + 27 + 10, 4 + 27 + 10 + 16},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.peer.major * 100 + c.peer.minor);
    UserNameToImpersonateDetailsOutputNG impersonate;
    impersonate.m_UserName.Value().AssignAscii("alice");
    EXPECT_EQ(WriteRecord(impersonate, c.peer).size(), c.impersonate_size);
    UnixUserDetailsOutputNG unix_user;
    unix_user.m_i18nUserName.Value().AssignAscii("alice");
    unix_user.m_i64GeneratedUnixID.SetValue(1001);
    EXPECT_EQ(WriteRecord(unix_user, c.peer).size(), c.unix_size);
  }
}

}  // namespace
