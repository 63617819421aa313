// The readers of the user result records, from reply records built here and flattened as the
// reply layer does it.
#include <gtest/gtest.h>

#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGRecordReader.h"
#include "records/SNBGReplyMainFields.h"
#include "records/SNBGUserDetailsRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVUserRecords.def"
#include "records/SNBGReplyMainFields.inc"

namespace {

using records_test::Bytes;
using records_test::Dump;
using records_test::FlatOf;
using records_test::Str;

constexpr BINVERSIONINFO kPeer12 = {12, 1, 0, 0};
constexpr BINVERSIONINFO kPeer710 = {7, 10, 0, 0};  // older than 7.10.10
constexpr BINVERSIONINFO kPeer6 = {6, 0, 0, 0};
constexpr BINVERSIONINFO kPeer460 = {4, 60, 0, 0};
constexpr BINVERSIONINFO kPeer310 = {3, 10, 0, 0};

class UserReadersTest : public records_test::ReplyReadersTest {};

const std::string kEmail60 = "firstname.lastname.department.division@mail.example.com.test";

void FillDetails(UserDetailsOutputNG& reply) {
  reply.m_UserRetPd.SetValue(7);
  reply.m_UsersAdmin.SetValue(2);
  reply.m_RulesAdmin.SetValue(-1);
  reply.m_UserAuths.SetValue(0x800010u);
  reply.m_Location.Value().AssignUTF8("\\Branch");
  reply.m_FromHour.SetValue(-3);
  reply.m_ToHour.SetValue(18);
  reply.m_Expdt.SetValue(-1);
  reply.m_AuthType.SetValue(int16_t{0x101});
  reply.m_Options.SetValue(0x2000002);
  reply.m_FirstName.Value().AssignUTF8("Ren\xC3\xA9");
  reply.m_Email1.Value().AssignUTF8(kEmail60.c_str());
  reply.m_HomeZip.Value().AssignUTF8("12345");
  reply.m_Notes.Value().AssignUTF8("last personal field");
  reply.m_CertificateDN.Value().AssignUTF8("CN=alice");
  for (uint32_t i = 0; i < 64; ++i) {
    const uint8_t byte = static_cast<uint8_t>(i + 1);
    reply.m_mdCertFingerprint.SetElement(&byte, i);
  }
  reply.m_nQuota.SetValue(100);
  reply.m_nUsedQuota.SetValue(10);
  reply.m_UserName.Value().AssignUTF8("alice");
  reply.m_iTemplateQueryOrder.SetValue(3);
  reply.m_LDAPFullDN.Value().AssignUTF8("CN=alice,DC=example");
  reply.m_LDAPDirName.Value().AssignUTF8("corp");
  reply.m_iTemplateOptions.SetValue(0xFFFFFFFEu);
  reply.m_i64CreatorObjectId.SetValue(int64_t{123456789012});
  reply.m_i18nCreatorName.Value().AssignUTF8("map1");
  reply.m_PrevLogonDate.SetValue(1600000000);
  reply.m_LastLogonDate.SetValue(-2);
  reply.m_iUserTypeId.SetValue(5);
  reply.m_i18nNonAllowedClients.Value().AssignUTF8("PIMSU");
  reply.m_i18nApplicationMetadata.Value().AssignUTF8("meta");
  reply.m_CreationDate.SetValue(1700000000);
  reply.m_i64ManagingGroupObjectId.SetValue(int64_t{77});
  reply.m_i18nManagingGroupName.Value().AssignUTF8("Managers");
}

TEST_F(UserReadersTest, ReaderRowsFollowTheReplyRegistration) {
  SNBGReplyMainFields<UsersListOutputNG> users;
  SNBGReplyMainFields<UserGroupOutputNG> group;
  SNBGReplyMainFields<UserPersonalDetailsOutputNG> personal;
  SNBGReplyMainFields<UserDetailsOutputNG> details;
  SNBGReplyMainFields<UnixUserDetailsOutputNG> unix_user;
  SNBGReplyMainFields<UserNameToImpersonateDetailsOutputNG> impersonate;
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(users));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(group));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(personal));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(details));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(unix_user));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(impersonate));
}

TEST_F(UserReadersTest, DetailsFromARecentVaultFillEveryMember) {
  UserDetailsOutputNG reply;
  FillDetails(reply);
  Bytes flat = FlatOf(reply, kPeer12);
  flat.push_back(0xAB);  // the next entry
  std::span<const uint8_t> cursor(flat);
  SNBGUserDetails user;
  ASSERT_EQ(user.ReadFromOutput(&kPeer12, cursor), 0);
  EXPECT_EQ(cursor.size(), 1u) << "the cursor stops behind the entry";

  EXPECT_EQ(user.UserRetPd, 7);
  EXPECT_TRUE(user.bUsersAdmin) << "any value but 0 sets a flag";
  EXPECT_FALSE(user.bSafesAdmin);
  EXPECT_TRUE(user.bRulesAdmin);
  EXPECT_EQ(user.UserAuths, 0x800010u);
  EXPECT_STREQ(user.i18nLocation.GetUTF8(), "\\Branch");
  EXPECT_STREQ(user.Location.Cstr(), "\\") << "the narrow half keeps its default";
  EXPECT_EQ(user.FromHour, -3);
  EXPECT_EQ(user.ToHour, 18);
  EXPECT_EQ(user.Expdt, -1) << "widened with its sign";
  EXPECT_EQ(user.AuthType, 0x101);
  EXPECT_EQ(user.Options, 0x2000002);
  // The personal details, read at the same cursor.
  EXPECT_STREQ(user.PersonalDetails.i18nFirstName.GetUTF8(), "Ren\xC3\xA9");
  EXPECT_EQ(user.PersonalDetails.i18nEmail1.GetUTF8(), kEmail60) << "60 characters, whole";
  EXPECT_STREQ(user.PersonalDetails.i18nNotes.GetUTF8(), "last personal field");
  EXPECT_STREQ(user.i18nCertificateDN.GetUTF8(), "CN=alice");
  ASSERT_EQ(user.mdCertFingerprint.GetSize(), 64u);
  EXPECT_EQ(user.mdCertFingerprint.ToVector()[0], 1);
  EXPECT_EQ(user.mdCertFingerprint.ToVector()[63], 64);
  EXPECT_EQ(user.nQuota, 100);
  EXPECT_EQ(user.nUsedQuota, 10);
  EXPECT_STREQ(user.i18nUserName.GetUTF8(), "alice");
  EXPECT_EQ(user.iTemplateQueryOrder, 3);
  EXPECT_STREQ(user.i18nLDAPFullDN.GetUTF8(), "CN=alice,DC=example");
  EXPECT_STREQ(user.i18nLDAPDirName.GetUTF8(), "corp");
  EXPECT_EQ(user.iTemplateOptions, 0xFFFFFFFEu);
  EXPECT_EQ(user.i64CreatorObjectId, 123456789012);
  EXPECT_STREQ(user.i18nCreatorName.GetUTF8(), "map1");
  EXPECT_EQ(user.PrevLogonDate, 1600000000);
  EXPECT_EQ(user.LastLogonDate, -2);
  EXPECT_EQ(user.UserTypeId, 5);
  EXPECT_STREQ(user.i18nNonAllowedClients.GetUTF8(), "PIMSU");
  EXPECT_STREQ(user.i18nApplicationMetadata.GetUTF8(), "meta");
  EXPECT_EQ(user.CreationDate, 1700000000);
  EXPECT_EQ(user.i64ManagingGroupObjectId, 77);
  EXPECT_STREQ(user.i18nManagingGroupName.GetUTF8(), "Managers");

  // A flat entry cut short fails where it ends; what was read before keeps its values.
  const Bytes cut(flat.begin(), flat.begin() + 120);
  std::span<const uint8_t> short_cursor(cut);
  SNBGUserDetails partial;
  EXPECT_ANY_THROW(partial.ReadFromOutput(&kPeer12, short_cursor));
  EXPECT_STREQ(partial.i18nLocation.GetUTF8(), "\\Branch") << "read before the failure";
  EXPECT_TRUE(partial.i18nUserName.IsEmpty());

  const std::string dump = Dump(user, false);
  EXPECT_NE(dump.find("<Field Name=\"bUsersAdmin\" Type=\"bool\">1</Field>"), std::string::npos);
  EXPECT_NE(dump.find("<Field Name=\"Expdt\" Type=\"time_t\">-1</Field>"), std::string::npos);
  EXPECT_NE(dump.find("<Field Name=\"mdCertFingerprint\" Type=\"DestructableBuffer\">...</Field>"),
            std::string::npos);
}

// What older vaults leave out: the ids before 3.51 in a list entry, the creation date before
// 7.10.10, the managing group before 8.60; the fingerprint is 64 bytes whatever was sent.
TEST_F(UserReadersTest, DetailsFromOlderVaultsLeaveTheNewerMembersEmpty) {
  const struct {
    const char* what;
    BINVERSIONINFO peer;
    bool creation_date;
    const char* zip;  // a 3.10 to 7.00 vault has a 10-byte fixed area for it
  } kCases[] = {
      {"7.10.0", kPeer710, false, "12345"},
      {"6.00", kPeer6, false, "12345"},
      {"4.60", kPeer460, false, "12345"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    UserDetailsOutputNG reply;
    FillDetails(reply);
    for (uint32_t i = 0; i < 64; ++i) {
      const uint8_t zero = 0;
      reply.m_mdCertFingerprint.SetElement(&zero, i);
    }
    const Bytes flat = FlatOf(reply, c.peer);
    std::span<const uint8_t> cursor(flat);
    SNBGUserDetails user;
    user.i18nManagingGroupName.AssignUTF8("stale");
    user.CreationDate = 5;
    ASSERT_EQ(user.ReadFromOutput(&c.peer, cursor), 0);
    EXPECT_TRUE(cursor.empty()) << "every flat entry read, nothing beyond";
    EXPECT_STREQ(user.i18nUserName.GetUTF8(), "alice");
    EXPECT_STREQ(user.PersonalDetails.i18nHomeZip.GetUTF8(), c.zip);
    EXPECT_STREQ(user.PersonalDetails.i18nNotes.GetUTF8(), "last personal field");
    EXPECT_EQ(user.mdCertFingerprint.GetSize(), 64u) << "zeros are still 64 bytes";
    EXPECT_EQ(user.CreationDate != 0, c.creation_date);
    EXPECT_EQ(user.i64ManagingGroupObjectId, 0);
    EXPECT_TRUE(user.i18nManagingGroupName.IsEmpty());
    EXPECT_EQ(user.LastLogonDate, -2) << "sent from 4.50";
  }
}

// With the legacy switch on, every pair's text lands in its narrow half, cut to the field's
// size at a character boundary, and the Unicode halves are empty; standalone Unicode members
// keep their text.
TEST_F(UserReadersTest, LegacySwitchMovesTextsIntoTheNarrowHalves) {
  UserDetailsOutputNG reply;
  FillDetails(reply);
  std::string zip = "a";
  for (int i = 0; i < 10; ++i) {
    zip += "\xC3\xA9";  // 11 characters, 21 bytes: byte 21 ends a character
  }
  reply.m_HomeZip.Value().AssignUTF8(zip.c_str());
  const Bytes flat = FlatOf(reply, kPeer12);
  SetRecordsUnicodeOnly(false);
  std::span<const uint8_t> cursor(flat);
  SNBGUserDetails user;
  user.ReadFromOutput(&kPeer12, cursor);
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(Str(user.Location), "\\Branch");
  EXPECT_EQ(Str(user.UserName), "alice");
  EXPECT_EQ(Str(user.LDAPDirName), "corp");
  EXPECT_EQ(Str(user.CreatorName), "map1");
  EXPECT_EQ(Str(user.PersonalDetails.Email1), kEmail60);
  EXPECT_EQ(Str(user.PersonalDetails.HomeZip), zip.substr(0, 19))
      << "at most 20 bytes, the field's size, and no broken character";
  EXPECT_TRUE(user.i18nUserName.IsEmpty());
  EXPECT_TRUE(user.PersonalDetails.i18nEmail1.IsEmpty());
  EXPECT_STREQ(user.i18nManagingGroupName.GetUTF8(), "Managers");

  EXPECT_STREQ(user.GetUserNameI18N().GetUTF8(), "alice") << "the getter converts the narrow half";
  SNBGUserDetails upper;
  upper = user;
  upper.UserName.AssignChars("");
  upper.i18nUserName.AssignUTF8("ALICE");
  EXPECT_TRUE(upper.IsEqualTo(user)) << "the same user, whichever half holds the name";
  const std::string dump = Dump(user, true);
  EXPECT_NE(dump.find("<Field Name=\"UserName\" Type=\"UserNameI18N\"></Field>"), std::string::npos)
      << "the dump writes the empty Unicode half";
}

TEST_F(UserReadersTest, UsersListEntriesOfAnOldAndARecentVault) {
  const struct {
    const char* what;
    BINVERSIONINFO peer;
    int64_t user_id;
  } kCases[] = {
      {"12.1", kPeer12, 42},
      {"4.60, fixed areas", kPeer460, 42},
      {"3.10, before the ids", kPeer310, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    UsersListOutputNG reply;
    reply.m_UserName.Value().AssignUTF8("alice");
    reply.m_Location.Value().AssignUTF8("\\Loc");
    reply.m_FirstName.Value().AssignUTF8("Alice");
    reply.m_LastName.Value().AssignUTF8("Smith");
    reply.m_Auth.SetValue(1);
    reply.m_Options.SetValue(0x101);
    reply.m_nQuota.SetValue(-1);
    reply.m_nUsedQuota.SetValue(10);
    reply.m_i64UserObjectId.SetValue(42);
    reply.m_i64LocationId.SetValue(3);
    const Bytes flat = FlatOf(reply, c.peer);
    std::span<const uint8_t> cursor(flat);
    SNBGUser user;
    ASSERT_EQ(user.ReadFromOutput(&c.peer, cursor), 0);
    EXPECT_TRUE(cursor.empty());
    EXPECT_STREQ(user.i18nUserName.GetUTF8(), "alice");
    EXPECT_STREQ(user.i18nLocation.GetUTF8(), "\\Loc");
    EXPECT_STREQ(user.i18nFirstName.GetUTF8(), "Alice");
    EXPECT_STREQ(user.i18nLastName.GetUTF8(), "Smith");
    EXPECT_EQ(user.Auth, 1);
    EXPECT_EQ(user.Options, 0x101);
    EXPECT_EQ(user.nQuota, -1);
    EXPECT_EQ(user.nUsedQuota, 10);
    EXPECT_EQ(user.i64UserObjectId, c.user_id);
    EXPECT_EQ(user.i64LocationId, c.user_id == 0 ? 0 : 3);
  }

  for (const BINVERSIONINFO& peer : {kPeer12, kPeer460}) {
    UserGroupOutputNG group_reply;  // a reply record is written for one version only
    group_reply.m_GroupName.Value().AssignUTF8("Auditors");
    const Bytes flat = FlatOf(group_reply, peer);
    std::span<const uint8_t> cursor(flat);
    SNBGUserGroup group;
    group.ReadFromOutput(&peer, cursor);
    EXPECT_TRUE(cursor.empty());
    EXPECT_STREQ(group.i18nGroupName.GetUTF8(), "Auditors");
  }
}

// A stand-alone personal-details entry (get user details by identifier, find user).
TEST_F(UserReadersTest, PersonalDetailsEntryOnItsOwn) {
  for (const BINVERSIONINFO& peer : {kPeer12, kPeer6}) {
    UserPersonalDetailsOutputNG reply;
    reply.m_Email1.Value().AssignUTF8(kEmail60.c_str());
    reply.m_JobZip.Value().AssignUTF8("0123456789");
    reply.m_Notes.Value().AssignUTF8("n");
    const Bytes flat = FlatOf(reply, peer);
    std::span<const uint8_t> cursor(flat);
    SNBGUserDetails user;
    user.PersonalDetails.ReadFromOutput(&peer, cursor);
    EXPECT_TRUE(cursor.empty());
    // A 6.00 vault has 50 fixed bytes for the address (49 characters and the end).
    const size_t email_len = peer.major == 12 ? 60 : 49;
    EXPECT_EQ(user.PersonalDetails.i18nEmail1.GetUTF8(), kEmail60.substr(0, email_len));
    EXPECT_STREQ(user.PersonalDetails.i18nJobZip.GetUTF8(), peer.major == 12 ? "0123456789"
                                                                              : "012345678");
    EXPECT_STREQ(user.PersonalDetails.i18nNotes.GetUTF8(), "n");
  }
}

TEST_F(UserReadersTest, UnixUserAndUserToImpersonate) {
  // A reply record is written for one version only.
  const auto fill_unix = [](UnixUserDetailsOutputNG& unix_reply) {
    unix_reply.m_i18nUserName.Value().AssignUTF8("alice");
    unix_reply.m_i64GeneratedUnixID.SetValue(int64_t{5000000001});
    unix_reply.m_i64ExistingUnixID.SetValue(int64_t{-1});
  };
  SetRecordsUnicodeOnly(false);  // the names stay Unicode all the same
  const struct {
    const char* what;
    BINVERSIONINFO peer;
    bool unix_sent;
    bool impersonate_sent;
  } kCases[] = {
      {"12.1", kPeer12, true, true},
      {"9.10", {9, 10, 0, 0}, false, true},
      {"8.00", {8, 0, 0, 0}, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    UnixUserDetailsOutputNG unix_reply;
    fill_unix(unix_reply);
    const Bytes unix_flat = FlatOf(unix_reply, c.peer);
    std::span<const uint8_t> unix_cursor(unix_flat);
    SNBGUnixUserDetails unix_user;
    ASSERT_EQ(unix_user.ReadFromOutput(&c.peer, unix_cursor), 0);
    EXPECT_TRUE(unix_cursor.empty());
    EXPECT_STREQ(unix_user.i18nUserName.GetUTF8(), c.unix_sent ? "alice" : "");
    EXPECT_EQ(unix_user.i64GeneratedUnixID, c.unix_sent ? 5000000001 : 0);
    EXPECT_EQ(unix_user.i64ExistingUnixID, c.unix_sent ? -1 : 0);

    UserNameToImpersonateDetailsOutputNG impersonate_reply;
    impersonate_reply.m_UserName.Value().AssignUTF8("bob");
    const Bytes name_flat = FlatOf(impersonate_reply, c.peer);
    std::span<const uint8_t> name_cursor(name_flat);
    SNBGUserNameToImpersonateDetails impersonate;
    ASSERT_EQ(impersonate.ReadFromOutput(&c.peer, name_cursor), 0);
    EXPECT_TRUE(name_cursor.empty());
    EXPECT_STREQ(impersonate.UserName.GetUTF8(), c.impersonate_sent ? "bob" : "");
  }
  // The last record read wins: a second read replaces the first.
  UnixUserDetailsOutputNG unix_reply;
  fill_unix(unix_reply);
  const Bytes flat = FlatOf(unix_reply, kPeer12);
  std::span<const uint8_t> cursor(flat);
  SNBGUnixUserDetails twice;
  twice.i18nUserName.AssignUTF8("earlier");
  twice.ReadFromOutput(&kPeer12, cursor);
  EXPECT_STREQ(twice.i18nUserName.GetUTF8(), "alice");
}

}  // namespace
