// The vault's LDAP configuration and its directory mapping rules, answered from the vault
// catalogue (the seed's "ldap-profile", "ldap-directory", "ldap-host" and "mapping"
// statements make them). emulator/README.md says what each one answers.
#include <cstdint>
#include <string>

#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/CatalogueService.h"
#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLDAPRecords.h"

namespace {

void RequireUsersAdmin(const CatalogueCaller& me, const char* what) {
  if ((me.authorizations & kAuthUsersAdmin) == 0) {
    throw ServiceRefusal{kEmuNoVaultPermission, what};
  }
}

void AppendProfiles(CatalogueTransaction& t, const ServiceCall& call, EntryReply* reply) {
  CatalogueStatement q =
      t.Prepare("SELECT name, logon_name_attr, mail_attr FROM ldap_profiles ORDER BY id");
  while (q.Step()) {
    LDAPProfileOutputNG profile;
    profile.m_i18nProfileName.Value().AssignUTF8(q.Text(0).c_str());
    profile.m_i18nUserLogonNameAttr.Value().AssignUTF8(q.Text(1).c_str());
    profile.m_i18nUserMailAttr.Value().AssignUTF8(q.Text(2).c_str());
    AppendReplyRecord(profile, call.version, reply);
  }
}

// Each directory whose usage has a bit of |filter| (every directory for 0), followed by its
// hosts in the order they are tried.
void AppendDirectories(CatalogueTransaction& t, int64_t filter, const ServiceCall& call,
                       EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT id, name, description, profile, query_order, usage, base_context, "
      "groups_base_context, ssl, domain, bind_user FROM ldap_directories "
      "WHERE ?1 = 0 OR (usage & ?1) != 0 ORDER BY query_order, id");
  q.Bind(1, filter);
  while (q.Step()) {
    LDAPDirectoryOutputNG directory;
    directory.m_i18nLDAPDirName.Value().AssignUTF8(q.Text(1).c_str());
    directory.m_i18nLDAPDirDescription.Value().AssignUTF8(q.Text(2).c_str());
    directory.m_i18nDirProfileName.Value().AssignUTF8(q.Text(3).c_str());
    directory.m_iDirQueryOrder.SetValue(static_cast<int32_t>(q.Int(4)));
    directory.m_iDirUsage.SetValue(static_cast<int32_t>(q.Int(5)));
    directory.m_i18nDirectoryBaseContext.Value().AssignUTF8(q.Text(6).c_str());
    directory.m_i18nDirectoryGroupsBaseContext.Value().AssignUTF8(q.Text(7).c_str());
    directory.m_iSSLConnect.SetValue(static_cast<int32_t>(q.Int(8)));
    directory.m_i18nDomainFullDNSName.Value().AssignUTF8(q.Text(9).c_str());
    directory.m_i18nBindUserName.Value().AssignUTF8(q.Text(10).c_str());
    AppendReplyRecord(directory, call.version, reply);
    CatalogueStatement hosts =
        t.Prepare("SELECT host, port, ssl FROM ldap_hosts WHERE directory_id = ?1 ORDER BY id");
    hosts.Bind(1, q.Int(0));
    while (hosts.Step()) {
      LDAPHostOutputNG host;
      host.m_i18nLDAPHostName.Value().AssignUTF8(hosts.Text(0).c_str());
      host.m_i18nLDAPDirName.Value().AssignUTF8(q.Text(1).c_str());
      host.m_iPort.SetValue(static_cast<int32_t>(hosts.Int(1)));
      host.m_iSSLConnect.SetValue(static_cast<int32_t>(hosts.Int(2)));
      AppendReplyRecord(host, call.version, reply);
    }
  }
}

}  // namespace

// The profiles first, then each directory with its hosts after it (the client reads a host into
// the directory before it).
void HandleGetLDAPConfigurationData(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me, "read the LDAP configuration");
    AppendProfiles(t, call, &result.reply);
    AppendDirectories(t, RequestNumber(call, "DirectoryUsageFilter"), call, &result.reply);
  });
}

// The directory mappings as rules, in the order they are tried. The list modes "M" (the
// mappings) and "A" (all rules) answer alike: the vault keeps no rules but its mappings.
void HandleExternalRulesList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::string mode = RequestText(call, "RuleListMode");
    if (mode != "M" && mode != "A") {
      throw ServiceRefusal{kEmuBadParameter, "RuleListMode"};
    }
    RequireUsersAdmin(me, "list the directory mapping rules");
    CatalogueStatement q =
        t.Prepare("SELECT name, query_order, options FROM ldap_maps ORDER BY query_order, id");
    while (q.Step()) {
      RulesListOutputNG rule;
      rule.m_szTemplateName.Value().AssignUTF8(q.Text(0).c_str());
      rule.m_iTemplateQueryOrder.SetValue(static_cast<int32_t>(q.Int(1)));
      rule.m_iOptions.SetValue(static_cast<uint32_t>(q.Int(2)));
      AppendReplyRecord(rule, call.version, &result.reply);
    }
  });
}
