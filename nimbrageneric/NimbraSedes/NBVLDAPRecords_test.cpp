#include "nimbrageneric/NimbraSedes/NBVLDAPRecords.h"

#include <gtest/gtest.h>

#include <string>
#include <type_traits>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVRecordTestSupport.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"
#include "testsupport/VaultVersions.h"
#include "testsupport/TestText.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer3_50, testsupport::kPeer4_00, testsupport::kPeer4_50,
    testsupport::kPeer4_60, testsupport::kPeer5_00, testsupport::kPeer5_90, testsupport::kPeer6_00,
    testsupport::kPeer7_00, testsupport::kPeer8_50, testsupport::kPeer8_60, testsupport::kPeer9_60,
    testsupport::kPeer9_70, testsupport::kPeer9_90, testsupport::kPeer11_02;
constexpr BINVERSIONINFO kPeer7_00_GA = {7, 0, 414, 0};

class LDAPRecordsTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

using testsupport::Text;

TEST_F(LDAPRecordsTest, EmptyRecordSizesByVersion) {
  const EmptyRecordSize kSizes[] = {
      {66, kPeer3_50, 4},
      // Fixed forms; the groups' base context only from 4.60.
      {66, kPeer4_00, 4 + 257 + 257 + 128 + 4 + 4 + 29 + 2 + 1025 + 4},
      {66, kPeer4_50, 1714},
      {66, kPeer4_60, 1714 + 1025},
      {66, kPeer5_00, 2739},
      // Zero-terminated forms, the 5.90 numbers and the domain's DNS name.
      {66, kPeer5_90, 4 + 1 + 1 + 1 + 4 + 4 + 1 + 2 + 1 + 1 + 4 + 4 + 4 + 1},
      {66, kPeer6_00, 33},
      // + the bind user, the password object's path, two flags and the bind password.
      {66, kPeer7_00, 33 + 1 + 1 + 1 + 1 + 1},
      {66, kPeer7_00_GA, 38 + 1},  // bDisablePaging
      {66, kPeer8_50, 39 + 1 + 1},
      {66, kPeer8_60, 41 + 1},
      {65, kPeer3_50, 4},
      {65, kPeer4_00, 4 + 257 + 257 + 4 + 4},
      {65, kPeer7_00, 4 + 1 + 1 + 4 + 4},
      {64, kPeer3_50, 4},
      {64, kPeer4_00, 4 + 41 * 128},
      {64, kPeer4_60, 4 + 42 * 128},  // the alternative authentication identifier
      {64, kPeer7_00, 4 + 42 + 12},   // 54 Unicode texts, one byte each when empty
      {64, kPeer8_60, 59},
      {64, kPeer9_60, 59},
      {64, kPeer9_70, 60},
      {64, kPeer9_90, 61},
      {64, kPeer11_02, 62},
  };
  ExpectEmptyRecordSizes(kSizes);
}

TEST_F(LDAPRecordsTest, DirectoryOfAnOldAndARecentVault) {
  const struct {
    const char* vector;
    BINVERSIONINFO peer;
    uint64_t size;
    const char* description;
    const char* groups_context;
    int32_t options;
    const char* dns_name;
    const char* bind_user;
    bool recent;  // sends the fields of 7.00 GA and 8.50
  } kCases[] = {
      {"ldap_directory_5_00.hex", kPeer5_00, 2739, "Corp AD", "ou=g", 0, "", "", false},
      {"ldap_directory_8_60.hex", kPeer8_60, 330, "", "", 16, "corp.example", "svc", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.vector);
    const Bytes wire = LoadNBVVector(c.vector);
    ASSERT_EQ(wire.size(), c.size);
    LDAPDirectoryOutputNG directory;
    EXPECT_EQ(directory.Deserialize(&c.peer, ExactBytes(wire, wire.size()).span()), c.size);
    EXPECT_EQ(Text(directory.m_i18nLDAPDirName.Value()), "corp");
    EXPECT_EQ(Text(directory.m_i18nLDAPDirDescription.Value()), c.description);
    EXPECT_EQ(Text(directory.m_i18nDirProfileName.Value()), "AD");
    EXPECT_EQ(directory.m_iDirQueryOrder.GetValue(), 1);
    EXPECT_EQ(directory.m_iDirUsage.GetValue(), 2);
    EXPECT_EQ(Text(directory.m_i18nDirVaultObjectNamesPrefix.Value()), "v_");
    EXPECT_EQ(directory.m_bUseLDAPCertificatesOnly.GetValue(), 1);
    EXPECT_EQ(Text(directory.m_i18nDirectoryBaseContext.Value()), "dc=corp");
    EXPECT_EQ(Text(directory.m_i18nDirectoryGroupsBaseContext.Value()), c.groups_context);
    EXPECT_EQ(directory.m_iSSLConnect.GetValue(), 1);
    EXPECT_EQ(directory.m_iOptions.GetValue(), c.options);
    EXPECT_EQ(Text(directory.m_i18nDomainFullDNSName.Value()), c.dns_name);
    EXPECT_EQ(Text(directory.m_i18nBindUserName.Value()), c.bind_user);
    EXPECT_EQ(Text(directory.m_i18nBindPassword.Value()), c.recent ? "s3cret" : "");
    EXPECT_EQ(directory.m_bDisablePaging.GetValue(), c.recent);
    EXPECT_EQ(Text(directory.m_i18nDomainName.Value()), c.recent ? "CORP" : "");
    EXPECT_EQ(directory.m_bAddDomainToUsername.GetValue(), c.recent);

    ExpectWrittenBackAsRead(wire, c.peer);
    ExpectEveryCutRefused(wire, c.peer);
  }
}

// Which field of each directory text's group a version receives: the groups' base context is
// missing before 4.60, the DNS name before 5.90, and 7.00 builds before GA lack the paging flag.
TEST_F(LDAPRecordsTest, TheFieldOfEachGroupThatAVersionReceives) {
  const struct {
    BINVERSIONINFO peer;
    const char* prefix;
    const char* groups_context;
    const char* dns_name;
    bool paging;
  } kCases[] = {
      {kPeer4_50, "i18nDirVaultObjectNamesPrefix_4_00", "", "", false},
      {kPeer4_60, "i18nDirVaultObjectNamesPrefix_4_00", "i18nDirectoryGroupsBaseContext_4_60", "",
       false},
      {kPeer6_00, "i18nDirVaultObjectNamesPrefix_5_90", "i18nDirectoryGroupsBaseContext_5_90",
       "i18nDomainFullDNSName_5_90", false},
      {kPeer7_00, "i18nDirVaultObjectNamesPrefix", "i18nDirectoryGroupsBaseContext",
       "i18nDomainFullDNSName", false},
      {kPeer7_00_GA, "i18nDirVaultObjectNamesPrefix", "i18nDirectoryGroupsBaseContext",
       "i18nDomainFullDNSName", true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(VersionText(c.peer));
    LDAPDirectoryOutputNG directory;
    // By position: the stored names of the groups' context forms are cut alike.
    const auto sent = [&](const NBVOutputFieldBase& main) -> std::string {
      const std::vector<NBVOutputFieldBase*>& fields = directory.GetFields();
      const NBVRecordDescriptor& table = LDAPDirectoryOutputNG::GetDescriptor();
      for (size_t i = 0; i < fields.size(); ++i) {
        if ((fields[i] == &main || fields[i]->GetReferencedField() == &main) &&
            fields[i]->IsSupported(&c.peer)) {
          return table.fields[i].name;
        }
      }
      return "";
    };
    EXPECT_EQ(sent(directory.m_i18nDirVaultObjectNamesPrefix), c.prefix);
    EXPECT_EQ(sent(directory.m_i18nDirectoryGroupsBaseContext), c.groups_context);
    EXPECT_EQ(sent(directory.m_i18nDomainFullDNSName), c.dns_name);
    EXPECT_EQ(directory.m_bDisablePaging.IsSupported(&c.peer), c.paging);
  }
}

TEST_F(LDAPRecordsTest, ProfileOfA400VaultHasFixedAttributeNames) {
  LDAPProfileOutputNG sender;
  sender.m_i18nProfileName.Value().AssignAscii("AD");
  sender.m_i18nGroupDescriptionAttr.Value().AssignAscii("description");
  sender.m_i18nUserPassword.Value().AssignAscii("unicodePwd");  // a 7.00 field
  const Bytes wire = WriteRecord(sender, kPeer4_00);
  ASSERT_EQ(wire.size(), 4u + 41 * 128);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&wire[4])), "AD");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&wire[4 + 40 * 128])), "description");

  LDAPProfileOutputNG read;
  EXPECT_EQ(read.Deserialize(&kPeer4_00, ExactBytes(wire, wire.size()).span()), wire.size());
  EXPECT_EQ(Text(read.m_i18nGroupDescriptionAttr.Value()), "description");
  EXPECT_TRUE(read.m_i18nAlternativeAuthenticationIdentifier.Value().IsEmpty());
  EXPECT_TRUE(read.m_i18nUserPassword.Value().IsEmpty());
  ExpectEveryCutRefused(wire, kPeer4_00);
}

TEST_F(LDAPRecordsTest, StoredNames) {
  EXPECT_STREQ(LDAPDirectoryOutputNG().GetName(), "LDAPDirectoryOutputNameListOutp");
  EXPECT_STREQ(LDAPHostOutputNG().GetName(), "LDAPHostOutputNameListOutput");
  EXPECT_STREQ(LDAPProfileOutputNG().GetName(), "LDAPProfileOutputNameListOutput");
  LDAPDirectoryOutputNG directory;
  // Two forms of the groups' base context carry one stored name.
  EXPECT_STREQ(directory.m_i18nDirectoryGroupsBaseContext_5_90.GetName(),
               "i18nDirectoryGroupsBaseContext_");
  EXPECT_STREQ(directory.m_i18nDirectoryGroupsBaseContext_4_60.GetName(),
               "i18nDirectoryGroupsBaseContext_");
  LDAPProfileOutputNG profile;
  EXPECT_STREQ(profile.m_i18nAlternativeAuthenticationIdentifier_4_60.GetName(),
               "i18nAlternativeAuthenticationId");
  EXPECT_EQ(profile.GetFields().size(), 100u);
  EXPECT_EQ(directory.GetFields().size(), 35u);
  // The bind password is the directory's one secret, held in a string that wipes its buffers.
  static_assert(std::is_same_v<decltype(directory.m_i18nBindPassword),
                               NBVOutputFieldI18NString<261, VERSION_7_00, 1>>);
  const NBVRecordDescriptor& table = LDAPDirectoryOutputNG::GetDescriptor();
  for (const NBVFieldDescriptor& row : table.fields) {
    EXPECT_EQ(row.secrecy == NBVFieldSecrecy::kSecret,
              std::string(row.member) == "i18nBindPassword")
        << row.member;
  }
}

}  // namespace
