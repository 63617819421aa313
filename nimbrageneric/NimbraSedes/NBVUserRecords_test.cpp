#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVRecordTestSupport.h"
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

TEST_F(UserRecordsTest, EmptyRecordSizesByVersion) {
  const BINVERSIONINFO v3_10 = {3, 10, 0, 0};
  const BINVERSIONINFO v3_51 = {3, 51, 0, 0};
  const BINVERSIONINFO v4_00 = {4, 0, 0, 0};
  const BINVERSIONINFO v4_50 = {4, 50, 0, 0};
  const BINVERSIONINFO v5_00 = {5, 0, 0, 0};
  const BINVERSIONINFO v5_50 = {5, 50, 0, 0};
  const BINVERSIONINFO v6_00 = {6, 0, 0, 0};
  const BINVERSIONINFO v7_00 = {7, 0, 0, 0};
  const BINVERSIONINFO v9_50 = {9, 50, 0, 0};
  const BINVERSIONINFO v9_60 = {9, 60, 0, 0};
  const BINVERSIONINFO v12_00 = {12, 0, 0, 0};
  const BINVERSIONINFO v12_01 = {12, 1, 0, 0};
  const EmptyRecordSize kSizes[] = {
      {3, v3_10, 4 + 29 + 129 + 30 + 30 + 4 * 4},  // the fixed forms
      {3, v3_51, 238 + 16},                        // + the two ids
      {3, v5_00, 4 + 1 + 1 + 1 + 1 + 16 + 16},     // zero-terminated
      {3, v7_00, 40},
      {4, v3_10, 4 + 29},
      {4, v5_00, 5},
      {7, v3_10, 4 + 29 + 4 + 4},
      {7, v5_00, 4 + 1 + 4 + 4},
      {7, v5_50, 13 + 4},  // SafeOwnershipOptions
      {69, v4_00, 4},
      {69, v4_50, 4 + 171 + 4 + 171 + 4},
      {69, v7_00, 4 + 1 + 4 + 1 + 4},
      {78, v5_50, 4},
      {78, v6_00, 4 + 8 + 8 + 4},
      {99, v9_50, 4},
      {99, v9_60, 4 + 1 + 1},
      {99, v12_00, 6},
      {99, v12_01, 6 + 4 + 4},  // the creation time travels in 4 bytes
      {105, v9_50, 4},
      {105, v9_60, 5},
      {105, v12_01, 5 + 4},
  };
  ExpectEmptyRecordSizes(kSizes);
}

// The file of a user's safe: fixed names from 4.50, zero-terminated from 7.00.
TEST_F(UserRecordsTest, SafeFileOfAnOldAndARecentVault) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
  } kCases[] = {
      {"user_safe_files_4_50.hex", {4, 50, 0, 0}, 354},
      {"user_safe_files_7_00.hex", {7, 0, 0, 0}, 33},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    UserSafeFilesListOutputNG file;
    EXPECT_EQ(file.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), c.size);
    EXPECT_STREQ(file.m_Folder.GetTextStorage(), "Root\\Reports");
    EXPECT_EQ(file.m_FolderNumber.GetValue(), 3);
    EXPECT_STREQ(file.m_FileName.GetTextStorage(), "q1.xlsx");
    EXPECT_EQ(file.m_FileNumber.GetValue(), 12);

    // The reader of the flat buffer takes the names at the main fields, in their own form.
    UserSafeFilesListOutputNG reader;
    uint64_t taken = 0;
    uint64_t size = 0;
    reader.DirectFlatten(&c.peer, ExactBytes(wire, wire.size()).span(), {}, taken, size);
    Bytes flat(size);
    reader.DirectFlatten(&c.peer, ExactBytes(wire, wire.size()).span(), flat, taken, size);
    std::span<const uint8_t> cursor = flat;
    EXPECT_STREQ(reader.m_Folder.ReadFromBuffer(&c.peer, cursor), "Root\\Reports");
    EXPECT_EQ(reader.m_FolderNumber.ReadFromOutputBuffer(&c.peer, cursor), 3);
    EXPECT_STREQ(reader.m_FileName.ReadFromBuffer(&c.peer, cursor), "q1.xlsx");
    EXPECT_EQ(reader.m_FileNumber.ReadFromOutputBuffer(&c.peer, cursor), 12);
    EXPECT_TRUE(cursor.empty());

    ExpectWrittenBackAsRead(wire, c.peer);
    ExpectEveryCutRefused(wire, c.peer);
  }
}

TEST_F(UserRecordsTest, SSHKeyOfA1201Vault) {
  const BINVERSIONINFO peer = {12, 1, 0, 0};
  const Bytes wire = LoadNBVVector("user_ssh_key_12_01.hex");
  ASSERT_EQ(wire.size(), 35u);
  UserSSHPublicKeyOutputNG key;
  EXPECT_EQ(key.Deserialize(&peer, ExactBytes(wire, wire.size()).span()), 35u);
  EXPECT_STREQ(key.m_Fingerprint.GetTextStorage(), "ab:cd");
  EXPECT_STREQ(key.m_SSHPublicKey.GetTextStorage(), "ssh-ed25519 AAAA");
  EXPECT_EQ(key.m_KeyCreationTime.GetValue(), 1700000000);
  EXPECT_EQ(key.m_SSHKeyStoreType.GetValue(), 2);
  ExpectWrittenBackAsRead(wire, peer);
  ExpectEveryCutRefused(wire, peer);

  // A vault before 12.01.00 sends the fingerprint and the key alone.
  const BINVERSIONINFO older = {11, 7, 0, 0};
  const Bytes short_wire(wire.begin(), wire.end() - 8);
  UserSSHPublicKeyOutputNG old_key;
  EXPECT_EQ(old_key.Deserialize(&older, ExactBytes(short_wire, short_wire.size()).span()), 27u);
  EXPECT_EQ(old_key.m_KeyCreationTime.GetValue(), 0);
  // The key just added: the fingerprint, and the time from 12.01.00.
  UserSSHPublicKeyDetailsOutputNG added;
  added.m_Fingerprint.SetElement("ab:cd", 0);
  added.m_KeyCreationTime.SetValue(1700000000);
  EXPECT_EQ(HexOf(WriteRecord(added, peer)), "00 00 00 69 61 62 3A 63 64 00 65 53 F1 00 ");
}

TEST_F(UserRecordsTest, StoredNamesOfTheListRecords) {
  EXPECT_STREQ(UserSafesListOutputNG().GetName(), "UserSafesListOutputNameListOutp");
  EXPECT_STREQ(UserSafeFilesListOutputNG().GetName(), "UserSafeFilesListOutputNameList");
  EXPECT_STREQ(UserSecuiryQuestionsOutputNG().GetName(), "UserSecuiryQuestionsOutput");
  EXPECT_STREQ(UserSSHPublicKeyOutputNG().GetName(), "GetUserSSHPublicKeyOutput");
  EXPECT_STREQ(UserSSHPublicKeyDetailsOutputNG().GetName(), "AddUserSSHPublicKeyOutput");
}

}  // namespace
