// The readers of the control results and of the group and network-area results, fed reply
// records built by hand and flattened as the reply layer does it.
#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "records/RecordsTestSupport.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGGroupRecords.h"

namespace {

using records_test::Bytes;
using records_test::FlatOf;
using records_test::Str;

constexpr BINVERSIONINFO kPeer1107 = {11, 7, 0, 0};
constexpr BINVERSIONINFO kPeer965 = {9, 65, 0, 0};  // before the key-cache ids
constexpr BINVERSIONINFO kPeer450 = {4, 50, 0, 0};  // narrow texts, no member options

class ControlReadersTest : public records_test::ReplyReadersTest {};

// Reads |reply| flattened for |peer| into |record| and expects the whole entry taken.
template <typename Reply, typename Record>
void ReadWhole(Reply& reply, Record& record, const BINVERSIONINFO& peer) {
  const Bytes flat = FlatOf(reply, peer);
  std::span<const uint8_t> cursor(flat);
  ASSERT_EQ(record.ReadFromOutput(&peer, cursor), 0);
  EXPECT_TRUE(cursor.empty());
}

TEST_F(ControlReadersTest, TicketsKeysAndDomains) {
  DecryptTicketStatusNG status;
  status.m_CipherID.SetValue(uint64_t{0xFFFFFFFFFFFFFFFEull});
  status.m_DecryptionResult.SetValue(-3);
  SNBGDecryptedTicket ticket;
  ReadWhole(status, ticket, kPeer1107);
  EXPECT_EQ(ticket.CipherID, -2) << "the unsigned id kept bit for bit";
  EXPECT_EQ(ticket.DecryptionResult, -3);

  DecryptTicketFieldNG field;
  field.m_FieldID.SetValue(7u);
  for (uint32_t i = 0; i < 256; ++i) {
    const uint8_t b = static_cast<uint8_t>(255 - i);
    field.m_FieldValue.SetElement(&b, i);
  }
  SNBGDecryptedTicketField value;
  ReadWhole(field, value, kPeer1107);
  EXPECT_EQ(value.FieldID, 7);
  EXPECT_EQ(value.FieldValue.bytes[0], 255);
  EXPECT_EQ(value.FieldValue.bytes[255], 0);
  EXPECT_EQ(value.FieldValue.bytes[100], 155);

  for (const BINVERSIONINFO* peer : {&kPeer1107, &kPeer965}) {
    SCOPED_TRACE(peer->minor);
    DecryptionKeyInfoNG key;
    key.m_KeyType.SetValue(2);
    key.m_KeyVersion.SetValue(9);
    key.m_DecryptionResult.SetValue(1);
    key.m_DomainFrom.SetElement("corp", 0);
    key.m_DomainTo.SetElement("dmz", 0);
    key.m_CacheId.SetElement("c-17", 0);
    SNBGDecryptionKeyInfo info;
    info.CacheId.AssignChars("stale", -1);
    ReadWhole(key, info, *peer);
    EXPECT_EQ(info.KeyType, 2);
    EXPECT_EQ(info.KeyVersion, 9);
    EXPECT_EQ(Str(info.DomainFrom), "corp") << "a fixed area: the text up to its first zero";
    EXPECT_EQ(Str(info.DomainTo), "dmz");
    EXPECT_EQ(Str(info.CacheId), peer == &kPeer1107 ? "c-17" : "") << "from 9.70 only";

    KeyCacheDomainInfoOutputNG domain_reply;
    domain_reply.m_OperationResult.SetValue(4);
    domain_reply.m_Domain.SetElement("corp", 0);
    domain_reply.m_CacheId.SetElement("c-17", 0);
    SNBGKeyCacheDomainInfo domain;
    ReadWhole(domain_reply, domain, *peer);
    EXPECT_EQ(domain.OperationResult, 4);
    EXPECT_EQ(Str(domain.Domain), "corp");
    EXPECT_EQ(Str(domain.CacheId), peer == &kPeer1107 ? "c-17" : "");
  }
}

TEST_F(ControlReadersTest, PlainResultsAndSigningKeys) {
  GetTokenSigningPublicKeysOutputNG key_reply;
  key_reply.m_PublicKey.SetElement("MIIB", 0);
  key_reply.m_PublicKeyGUID.SetElement("0f1e", 0);
  key_reply.m_PublicKeyAlg.SetElement("RS256", 0);
  key_reply.m_PublicKeyJson.SetElement("{\"kty\":\"RSA\"}", 0);
  key_reply.m_IsCurrent.SetValue(true);
  key_reply.m_SignerTime.SetValue(int64_t{1700000000});
  SNBGTokenSigningPublicKeyInfo key;
  ReadWhole(key_reply, key, kPeer1107);
  EXPECT_EQ(Str(key.PublicKeyAlg), "RS256");
  EXPECT_EQ(Str(key.PublicKeyJson), "{\"kty\":\"RSA\"}");
  EXPECT_TRUE(key.IsCurrent);
  EXPECT_EQ(key.SignerTime, 1700000000);

  GenerateCustomTokenOutputNG custom_reply;
  custom_reply.m_CustomToken.SetElement("tok-1", 0);
  SNBGGenerateCustomTokenDetails custom;
  ReadWhole(custom_reply, custom, kPeer1107);
  EXPECT_EQ(Str(custom.CustomToken), "tok-1");

  GetOpenIdAccessTokenOutputNG openid_reply;
  openid_reply.m_OpenIdAccessToken.SetElement("eyJ", 0);
  SNBGGetOpenIdAccessTokenDetails openid;
  ReadWhole(openid_reply, openid, kPeer1107);
  EXPECT_EQ(Str(openid.OpenIdAccessToken), "eyJ");

  GetVaultRegistrationDataOutputNG registration_reply;
  registration_reply.m_VaultServerKey.Value().AssignUTF8("server-key");
  registration_reply.m_VaultRecPubKey.Value().AssignUTF8("rec-pub");
  registration_reply.m_License.Value().AssignUTF8("licence \xC3\xA9");
  SNBGGetVaultRegistrationDataDetails registration;
  ReadWhole(registration_reply, registration, kPeer1107);
  EXPECT_STREQ(registration.VaultServerKey.GetUTF8(), "server-key");
  EXPECT_STREQ(registration.License.GetUTF8(), "licence \xC3\xA9");

  RegisterSlaveDetailsOutputNG slave_reply;
  slave_reply.m_MasterVirtualPort.SetValue(int64_t{-1});
  slave_reply.m_SlaveVirtualPort.SetValue(int64_t{1} << 40);
  SNBGRegisterSlaveDetails slave;
  ReadWhole(slave_reply, slave, kPeer1107);
  EXPECT_EQ(slave.MasterVirtualPort, -1);
  EXPECT_EQ(slave.SlaveVirtualPort, int64_t{1} << 40);

  for (const BINVERSIONINFO* peer : {&kPeer1107, &kPeer965}) {
    GetVaultInfoOutputNG info_reply;
    info_reply.m_VaultServerVersion.SetElement("14.2.0.7", 0);
    info_reply.m_VaultServerTimeZone.SetValue(int16_t{-120});
    info_reply.m_VaultServerTime.SetValue(int64_t{1700000001});
    SNBGGetVaultInfoDetails info;
    info.VaultServerTime = 5;
    ReadWhole(info_reply, info, *peer);
    const bool carried = peer == &kPeer1107;
    EXPECT_EQ(Str(info.VaultServerVersion), carried ? "14.2.0.7" : "");
    EXPECT_EQ(info.VaultServerTimeZone, carried ? -120 : 0);
    EXPECT_EQ(info.VaultServerTime, carried ? 1700000001 : 0) << "from 11.07 only";
  }
}

TEST_F(ControlReadersTest, GroupMembersAndAreasAcrossVersions) {
  for (const BINVERSIONINFO* peer : {&kPeer1107, &kPeer450}) {
    SCOPED_TRACE(peer->major);
    GroupMemberOutputNG member_reply;
    member_reply.m_UserName.Value().AssignUTF8("alice");
    member_reply.m_i64UserObjectId.SetValue(int64_t{42});
    member_reply.m_iMemberOptions.SetValue(3);
    SNBGGroupMember member;
    ReadWhole(member_reply, member, *peer);
    EXPECT_STREQ(member.i18nUserName.GetUTF8(), "alice");
    EXPECT_EQ(member.i64UserObjectId, 42);
    EXPECT_EQ(member.iMemberOptions, peer == &kPeer1107 ? 3 : 0) << "from 7.00 only";

    AreasListOutputNG area_reply;
    area_reply.m_AreaDesc.SetElement("Lab", 0);
    area_reply.m_WSSecurityLevel.SetValue(uint16_t{0xFFFF});
    area_reply.m_Options.SetValue(6);
    SNBGArea area;
    ReadWhole(area_reply, area, *peer);
    EXPECT_EQ(Str(area.AreaDesc), "Lab");
    EXPECT_EQ(area.WSSecurityLevel, -1) << "the unsigned value kept bit for bit";
    EXPECT_EQ(area.Options, peer == &kPeer1107 ? 6 : 0) << "from 5.00 only";
  }

  SetRecordsUnicodeOnly(false);
  GroupMemberOutputNG member_reply;
  member_reply.m_UserName.Value().AssignUTF8("bob");
  SNBGGroupMember member;
  ReadWhole(member_reply, member, kPeer1107);
  EXPECT_EQ(Str(member.UserName), "bob") << "the legacy switch fills the narrow half";
  EXPECT_TRUE(member.i18nUserName.IsEmpty());
}

TEST_F(ControlReadersTest, GroupDetailsAndTheConfigurationTests) {
  GroupDetailsOutputNG reply;
  reply.m_i18nDescription.Value().AssignUTF8("the auditors");
  reply.m_i18nLDAPFullDN.Value().AssignUTF8("CN=Auditors,DC=corp");
  reply.m_i18nLDAPDirName.Value().AssignUTF8("corp");
  reply.m_i18nGroupName.Value().AssignUTF8("Auditors");
  reply.m_i18nCreatorName.Value().AssignUTF8("admin");
  reply.m_i64CreatorObjectId.SetValue(int64_t{-4});
  reply.m_i18nExternalGroupName.Value().AssignUTF8("ext-auditors");
  reply.m_iGroupOptions.SetValue(9);
  for (const BINVERSIONINFO* peer : {&kPeer1107, &kPeer450}) {
    SCOPED_TRACE(peer->major);
    for (const bool legacy : {false, true}) {
      SCOPED_TRACE(legacy);
      SetRecordsUnicodeOnly(!legacy);
      SNBGGroupDetails group;
      group.GroupMemberLists.push_back(new SNBGGroupMember);
      records_test::ReadWhole(reply, group, *peer);
      const auto text = [&](Stringic& narrow, CNBGI18NString& unicode) {
        return legacy ? Str(narrow) : std::string(unicode.GetUTF8());
      };
      EXPECT_EQ(text(group.Description, group.i18nDescription), "the auditors");
      EXPECT_EQ(text(group.GroupName, group.i18nGroupName), "Auditors");
      EXPECT_EQ(text(group.CreatorName, group.i18nCreatorName), "admin");
      EXPECT_EQ(text(group.ExternalGroupName, group.i18nExternalGroupName), "ext-auditors");
      EXPECT_EQ(text(group.LDAPFullDN, group.i18nLDAPFullDN), "CN=Auditors,DC=corp");
      EXPECT_EQ(text(group.LDAPDirName, group.i18nLDAPDirName), "corp");
      EXPECT_EQ(group.i64CreatorObjectId, -4);
      EXPECT_EQ(group.iGroupOptions, 9);
      EXPECT_EQ(legacy, group.i18nGroupName.IsEmpty());
      EXPECT_EQ(group.GroupMemberLists.size(), 1u) << "the members are not touched";
    }
  }

  ControlVaultConfigurationOutputNG control_reply;
  control_reply.m_Status.SetValue(-2);
  control_reply.m_Message.Value().AssignUTF8("LDAP unreachable");
  LDAPDirectoryConfTestDetailsOutputNG directory_reply;
  directory_reply.m_Directory.Value().AssignUTF8("corp");
  directory_reply.m_Status.SetValue(1);
  directory_reply.m_Message.Value().AssignUTF8("bind failed");
  LDAPHostConfTestDetailsOutputNG host_reply;
  host_reply.m_Host.Value().AssignUTF8("dc1.corp");
  host_reply.m_Status.SetValue(2);
  host_reply.m_Message.Value().AssignUTF8("timeout");
  SetRecordsUnicodeOnly(false);  // no narrow twins here: the switch changes nothing
  SNBGControlVaultConfigurationDetails control;
  SNBGLDAPDirectoryConfTestDetails directory;
  SNBGLDAPHostConfTestDetails host;
  records_test::ReadWhole(control_reply, control, kPeer1107);
  records_test::ReadWhole(directory_reply, directory, kPeer1107);
  records_test::ReadWhole(host_reply, host, kPeer1107);
  EXPECT_EQ(control.Status, -2);
  EXPECT_STREQ(control.Message.GetUTF8(), "LDAP unreachable");
  EXPECT_STREQ(directory.Directory.GetUTF8(), "corp");
  EXPECT_EQ(directory.Status, 1);
  EXPECT_STREQ(directory.Message.GetUTF8(), "bind failed");
  EXPECT_STREQ(host.Host.GetUTF8(), "dc1.corp");
  EXPECT_EQ(host.Status, 2);
  EXPECT_STREQ(host.Message.GetUTF8(), "timeout");
}

}  // namespace
