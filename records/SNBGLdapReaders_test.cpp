// The readers of the LDAP configuration records, fed reply records built by hand and flattened
// as the reply layer does it, for vaults of several versions.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLDAPRecords.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGRecordReader.h"
#include "records/SNBGLdapRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLDAPRecords.def"
#include "records/SNBGReplyMainFields.inc"

namespace {

using records_test::Bytes;
using records_test::Dump;
using records_test::FlatOf;

constexpr BINVERSIONINFO kPeer1200 = {12, 0, 0, 0};
constexpr BINVERSIONINFO kPeer860 = {8, 60, 0, 0};  // before the SSH key and later attributes
constexpr BINVERSIONINFO kPeer400 = {4, 0, 0, 0};   // fixed narrow areas only

class LdapReadersTest : public records_test::ReplyReadersTest {};

template <typename Reply, typename Record>
void ReadWhole(Reply& reply, Record& record, const BINVERSIONINFO& peer) {
  const Bytes flat = FlatOf(reply, peer);
  std::span<const uint8_t> cursor(flat);
  ASSERT_EQ(record.ReadFromOutput(&peer, cursor), 0);
  EXPECT_TRUE(cursor.empty());
}

TEST_F(LdapReadersTest, ReplyListsFollowTheRegistration) {
  SNBGReplyMainFields<LDAPProfileOutputNG> profile;
  SNBGReplyMainFields<LDAPHostOutputNG> host;
  SNBGReplyMainFields<LDAPDirectoryOutputNG> directory;
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(profile));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(host));
  EXPECT_TRUE(NBVReplyOrderMatchesRegistration(directory));
}

TEST_F(LdapReadersTest, ProfileAttributesByVersion) {
  struct Case {
    const BINVERSIONINFO* peer;
    const char* mail;
    const char* password;
    const char* ssh_key;
    const char* unix_id;
  };
  const Case cases[] = {
      {&kPeer1200, "mail", "userPassword", "sshPublicKey", "uidNumber"},
      {&kPeer860, "mail", "userPassword", "", ""},
      {&kPeer400, "mail", "", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer->major);
    LDAPProfileOutputNG reply;
    reply.m_i18nProfileName.Value().AssignUTF8("AD");
    reply.m_i18nUserMailAttr.Value().AssignUTF8("mail");
    reply.m_i18nGroupDescriptionAttr.Value().AssignUTF8("description");
    reply.m_i18nUserPassword.Value().AssignUTF8("userPassword");
    reply.m_i18nUserSSHPublicKey.Value().AssignUTF8("sshPublicKey");
    reply.m_i18nUserUnixId.Value().AssignUTF8("uidNumber");
    SNBGLDAPProfile profile;
    ReadWhole(reply, profile, *c.peer);
    EXPECT_STREQ(profile.ProfileName.GetUTF8(), "AD");
    EXPECT_STREQ(profile.UserMail.GetUTF8(), c.mail);
    EXPECT_STREQ(profile.GroupDescription.GetUTF8(), "description");
    EXPECT_STREQ(profile.UserPassword.GetUTF8(), c.password);
    EXPECT_STREQ(profile.UserSSHPublicKey.GetUTF8(), c.ssh_key);
    EXPECT_STREQ(profile.UserUnixId.GetUTF8(), c.unix_id);
  }
}

TEST_F(LdapReadersTest, DirectoryAndHost) {
  for (const BINVERSIONINFO* peer : {&kPeer1200, &kPeer400}) {
    SCOPED_TRACE(peer->major);
    const bool v7 = peer == &kPeer1200;
    LDAPDirectoryOutputNG reply;
    reply.m_i18nLDAPDirName.Value().AssignUTF8("corp");
    reply.m_i18nDirVaultObjectNamesPrefix.Value().AssignUTF8("ad_");
    reply.m_iDirQueryOrder.SetValue(2);
    reply.m_bUseLDAPCertificatesOnly.SetValue(int16_t{1});
    reply.m_iSSLConnect.SetValue(1);
    reply.m_iOptions.SetValue(5);
    reply.m_i18nBindUserName.Value().AssignUTF8("binder");
    reply.m_bUserEnumerationEnabled.SetValue(true);
    reply.m_i18nBindPassword.Value().AssignUTF8("s3cret");
    reply.m_bDisablePaging.SetValue(true);
    reply.m_i18nDomainName.Value().AssignUTF8("CORP");
    reply.m_bProvisionDisabledUsers.SetValue(true);
    SNBGLDAPDirectory directory;
    ReadWhole(reply, directory, *peer);
    EXPECT_STREQ(directory.LDAPDirName.GetUTF8(), "corp");
    EXPECT_STREQ(directory.DirVaultObjectNamesPrefix.GetUTF8(), "ad_");
    EXPECT_EQ(directory.DirQueryOrder, 2);
    EXPECT_TRUE(directory.UseLDAPCertificatesOnly);
    EXPECT_EQ(directory.SSLConnect, 1);
    EXPECT_EQ(directory.Options, v7 ? 5 : 0) << "from 5.90 only";
    EXPECT_STREQ(directory.BindUserName.GetUTF8(), v7 ? "binder" : "");
    EXPECT_EQ(directory.DisableUserEnumeration, v7) << "the reply's flag as it comes";
    EXPECT_STREQ(directory.BindPassword.GetUTF8(), v7 ? "s3cret" : "");
    EXPECT_EQ(directory.DisablePaging, v7);
    EXPECT_EQ(directory.ProvisionDisabledUsers, v7);
    EXPECT_EQ(Dump(directory, false).find("s3cret"), std::string::npos);

    LDAPHostOutputNG host_reply;
    host_reply.m_i18nLDAPHostName.Value().AssignUTF8("dc1.corp");
    host_reply.m_i18nLDAPDirName.Value().AssignUTF8("corp");
    host_reply.m_iPort.SetValue(636);
    host_reply.m_iSSLConnect.SetValue(1);
    SNBGLDAPHost host;
    ReadWhole(host_reply, host, *peer);
    EXPECT_STREQ(host.LDAPHostName.GetUTF8(), "dc1.corp");
    EXPECT_STREQ(host.LDAPDirName.GetUTF8(), "corp");
    EXPECT_EQ(host.Port, 636);
    EXPECT_EQ(host.SSLConnect, 1);
  }
}

TEST_F(LdapReadersTest, BranchesAndMappings) {
  ObjectLDAPBranchOutputNG branch_reply;
  branch_reply.m_i64OLBRecordId.SetValue(int64_t{11});
  branch_reply.m_i64ObjectId.SetValue(int64_t{-12});
  branch_reply.m_i18nObjectName.Value().AssignUTF8("Vault Users");
  branch_reply.m_i18nLDAPDirName.Value().AssignUTF8("corp");
  branch_reply.m_i18nLDAPBranchName.Value().AssignUTF8("OU=Staff,DC=corp");
  branch_reply.m_i18nLDAPQuery.Value().AssignUTF8("(objectClass=user)");
  branch_reply.m_i18nLDAPGroupMatch.Value().AssignUTF8("Vault*");
  const BINVERSIONINFO kPeer550 = {5, 50, 0, 0};
  for (const BINVERSIONINFO* peer : {&kPeer1200, &kPeer550}) {
    SCOPED_TRACE(peer->major);
    for (const bool legacy : {false, true}) {
      SCOPED_TRACE(legacy);
      SetRecordsUnicodeOnly(!legacy);
      SNBGLDAPBranchDetails branch;
      records_test::ReadWhole(branch_reply, branch, *peer);
      EXPECT_EQ(branch.i64OLBRecordId, 11);
      EXPECT_EQ(branch.i64ObjectId, -12);
      if (legacy) {
        EXPECT_EQ(records_test::Str(branch.ObjectName), "Vault Users");
        EXPECT_EQ(records_test::Str(branch.LDAPDirName), "corp");
        EXPECT_EQ(records_test::Str(branch.LDAPBranchName), "OU=Staff,DC=corp");
        EXPECT_EQ(records_test::Str(branch.LDAPQuery), "(objectClass=user)");
        EXPECT_EQ(records_test::Str(branch.LDAPGroupMatch), "Vault*");
        EXPECT_TRUE(branch.i18nLDAPQuery.IsEmpty());
      } else {
        EXPECT_STREQ(branch.i18nObjectName.GetUTF8(), "Vault Users");
        EXPECT_STREQ(branch.i18nLDAPGroupMatch.GetUTF8(), "Vault*");
        EXPECT_EQ(records_test::Str(branch.ObjectName), "");
      }
    }
  }

  RulesListOutputNG map_reply;
  map_reply.m_szTemplateName.Value().AssignUTF8("StaffTemplate");
  map_reply.m_iTemplateQueryOrder.SetValue(3);
  map_reply.m_iOptions.SetValue(0xFFFFFFFFu);
  SetRecordsUnicodeOnly(false);
  for (const BINVERSIONINFO* peer : {&kPeer1200, &kPeer400}) {
    SCOPED_TRACE(peer->major);
    SNBGMapDetails map;
    records_test::ReadWhole(map_reply, map, *peer);
    EXPECT_STREQ(map.TemplateName.GetUTF8(), "StaffTemplate") << "Unicode whatever the switch";
    EXPECT_EQ(map.iTemplateQueryOrder, 3);
    EXPECT_EQ(map.iOptions, 0xFFFFFFFFu);
  }
}

}  // namespace
