// The user services, answered from the vault catalogue and the user directory: adding,
// updating, deleting, reading, renaming and listing users, setting a password, and a user's SSH
// public keys; whether a user may log on, a user found by its distinguished name and the user an
// outside account stands for. A user's account and personal texts are kept in the catalogue; its password only
// as the logon's verifier in the user directory. emulator/README.md says what each one answers.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>

#include "crypto/tscrypto_encoding.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/LicensedUserTypes.h"
#include "emulator/services/ReplicationJournal.h"
#include "nimbrageneric/NimbraSedes/NBVFindUserRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"
#include "nimbrageneric/strings/NBGUtf8Char.h"

namespace {

// The longest user name the vault's records hold (29 bytes with the terminator).
constexpr size_t kUserNameMax = 28;
constexpr size_t kFingerprintSize = 64;
// The user options bit of a disabled user, and the mask of the users list that leaves them out.
constexpr int64_t kOptionDisabled = 0x400;
constexpr int64_t kExcludeDisabledMask = 1024;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The options word of a users-list entry, from the user's account options: the entry's kind
// (0x1 a user) and the account bits the list names in its own places (0x40 template becomes
// 0x20, 0x4 LDAP user becomes 0x100 external; gateway 0x80, disabled 0x400 and component
// monitoring 0x4000000 keep theirs). The account's password bits are no part of it.
int64_t ListEntryOptions(int64_t account) {
  constexpr int64_t kEntryUser = 0x1;
  constexpr int64_t kAccountLdapUser = 0x4, kEntryExternal = 0x100;
  constexpr int64_t kAccountTemplate = 0x40, kEntryTemplate = 0x20;
  constexpr int64_t kKeptBits = 0x80 | kOptionDisabled | 0x4000000;
  return kEntryUser | (account & kKeptBits) | ((account & kAccountTemplate) != 0 ? kEntryTemplate : 0) |
         ((account & kAccountLdapUser) != 0 ? kEntryExternal : 0);
}

// A secret of the request, wiped when it goes.
class RequestSecret {
 public:
  RequestSecret(const ServiceCall& call, const char* keyword) : text_(RequestText(call, keyword)) {}
  RequestSecret(const RequestSecret&) = delete;
  RequestSecret& operator=(const RequestSecret&) = delete;
  ~RequestSecret() { OPENSSL_cleanse(text_.data(), text_.size()); }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

void RequireUsersAdmin(const CatalogueCaller& me) {
  if ((me.authorizations & kAuthUsersAdmin) == 0) {
    throw ServiceRefusal{kEmuNoVaultPermission, "administer users"};
  }
}

// Whether |name| is text: well-formed UTF-8 without a control character (C0, DEL or C1). Names
// that differ only in their malformed bytes would read back as one name.
bool IsNameText(std::string_view name) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(name.data());
  for (size_t i = 0; i < name.size();) {
    const size_t n = NBGUtf8CharLength(bytes + i, name.size() - i);
    if (n == 0 || bytes[i] < 0x20 || bytes[i] == 0x7F || NBGUtf8IsC1Control(bytes + i, n)) {
      return false;
    }
    i += n;
  }
  return true;
}

// A user name as the request gives it under |keyword|: one word of text (the user directory
// keeps one a line), not empty, not longer than the records hold.
std::string UserNameOf(const ServiceCall& call, const char* keyword) {
  const std::string name = RequestText(call, keyword);
  if (name.empty() || name.size() > kUserNameMax ||
      name.find_first_of(" \t\n\v\f\r") != std::string::npos || !IsNameText(name)) {
    throw ServiceRefusal{kEmuBadParameter, keyword};
  }
  return name;
}

std::optional<int64_t> FindUserId(CatalogueTransaction& t, std::string_view name) {
  CatalogueStatement q = t.Prepare("SELECT id FROM users WHERE name = ?1");
  q.Bind(1, name);
  if (!q.Step()) {
    return std::nullopt;
  }
  return q.Int(0);
}

// The id of the user |name|; an unknown user is refused.
int64_t ExistingUserId(CatalogueTransaction& t, const std::string& name) {
  const std::optional<int64_t> id = FindUserId(t, name);
  if (!id.has_value()) {
    throw ServiceRefusal{kEmuUnknownUser, name};
  }
  return *id;
}

// The user the request names: the caller itself, or any user for a caller with the users admin
// right.
int64_t OwnOrAdministeredUser(CatalogueTransaction& t, const ServiceCall& call,
                              const CatalogueCaller& me) {
  const std::string name = RequestText(call, "UserName");
  if (!EqualsIgnoreCase(name, me.name)) {
    RequireUsersAdmin(me);
  }
  return ExistingUserId(t, name);
}

// "Y" flags of the request as the bit |bit|.
int64_t FlagBit(const ServiceCall& call, const char* keyword, int64_t bit) {
  return RequestYes(call, keyword) ? bit : 0;
}

// The hexadecimal text of the request as the bytes it spells; stops at the first pair that is
// not two hexadecimal digits.
std::string FromHex(std::string_view hex) {
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int high = digit(hex[i]);
    const int low = digit(hex[i + 1]);
    if (high < 0 || low < 0) {
      break;
    }
    bytes += static_cast<char>((high << 4) | low);
  }
  return bytes;
}

// The vault-wide rights the request gives: its authorization mask with the admin flags.
int64_t RequestedAuthorizations(const ServiceCall& call) {
  return RequestNumber(call, "AuthsMask", 0) | FlagBit(call, "AdminUsers", 0x1) |
         FlagBit(call, "AdminSafes", 0x2) | FlagBit(call, "AdminStations", 0x4) |
         FlagBit(call, "RulesAdmin", 0x8);
}

// The user options the request gives: its options word, or the separate flags of an older
// client.
int64_t RequestedOptions(const ServiceCall& call) {
  if (!RequestText(call, "UserOptions").empty()) {
    return RequestNumber(call, "UserOptions", 0);
  }
  return FlagBit(call, "PasswordNeverExpires", 0x1) | FlagBit(call, "PasswordExpired", 0x2) |
         FlagBit(call, "TemplateUser", 0x40) | FlagBit(call, "UserIsAgent", 0x80) |
         FlagBit(call, "UserIsDisabled", kOptionDisabled);
}

// Keeps the account and personal texts of an "AddUser" or "UpdUser" request for user |id|; a
// user type that the licence does not have is refused.
void WriteAccount(CatalogueTransaction& t, int64_t id, const ServiceCall& call) {
  if (!IsLicensedUserType(RequestNumber(call, "UserTypeID", 0))) {
    throw ServiceRefusal{kEmuBadParameter, "UserTypeID"};
  }
  t.Prepare("UPDATE users SET authorizations = ?2 WHERE id = ?1")
      .Bind(1, id)
      .Bind(2, RequestedAuthorizations(call))
      .Run();
  const std::string given = RequestText(call, "Department");
  const std::string location = given.empty() ? std::string(1, '\\') : given;
  t.Prepare(
       "INSERT INTO user_accounts (user_id, location, retention, key_file_name, from_hour, "
       "to_hour, expires, auth_type, options, quota, distinguished_name, fingerprint, "
       "template_query_order, template_options, user_type_id, non_allowed_clients, "
       "application_metadata) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, "
       "?14, ?15, ?16, ?17) ON CONFLICT (user_id) DO UPDATE SET location = ?2, retention = ?3, "
       "key_file_name = ?4, from_hour = ?5, to_hour = ?6, expires = ?7, auth_type = ?8, "
       "options = ?9, quota = ?10, distinguished_name = ?11, fingerprint = ?12, "
       "template_query_order = ?13, template_options = ?14, user_type_id = ?15, "
       "non_allowed_clients = ?16, application_metadata = ?17")
      .Bind(1, id)
      .Bind(2, location)
      .Bind(3, RequestNumber(call, "RetPD", 0))
      .Bind(4, RequestText(call, "KeyFileName"))
      .Bind(5, RequestNumber(call, "FromHour", 0))
      .Bind(6, RequestNumber(call, "ToHour", 24))
      .Bind(7, RequestNumber(call, "Expdt", 0))
      .Bind(8, RequestNumber(call, "AuthType", 0))
      .Bind(9, RequestedOptions(call))
      .Bind(10, RequestNumber(call, "MaxQuota", -1))
      .Bind(11, FromHex(RequestText(call, "DistinguishedName")))
      .Bind(12, RequestText(call, "CertFingerPrint"))
      .Bind(13, RequestNumber(call, "TemplateQueryOrder", 0))
      .Bind(14, FlagBit(call, "UseLDAPBranchesAsLocations", 0x1) |
                    FlagBit(call, "TemplateAppliesToUsers", 0x2) |
                    FlagBit(call, "TemplateAppliesToGroups", 0x4))
      .Bind(15, RequestNumber(call, "UserTypeID", 0))
      .Bind(16, RequestText(call, "NonAllowedClients"))
      .Bind(17, RequestText(call, "UserApplicationMetadata"))
      .Run();
#define NB_USER_PERSONAL(KEYWORD, MEMBER)                                                       \
  t.Prepare("INSERT OR REPLACE INTO user_personal (user_id, field, value) VALUES (?1, ?2, ?3)") \
      .Bind(1, id)                                                                              \
      .Bind(2, #KEYWORD)                                                                        \
      .Bind(3, RequestText(call, #KEYWORD))                                                     \
      .Run();
#include "services/UserPersonalFields.def"
}

// The user's details record (17) and one group record (4) per group the user is a member of.
void AppendUserDetails(CatalogueTransaction& t, int64_t id, const ServiceCall& call,
                       EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT u.name, u.authorizations, COALESCE(a.location, '\\'), COALESCE(a.retention, 0), "
      "COALESCE(a.key_file_name, ''), COALESCE(a.from_hour, 0), COALESCE(a.to_hour, 24), "
      "COALESCE(a.expires, 0), COALESCE(a.auth_type, 0), COALESCE(a.options, 0), "
      "COALESCE(a.quota, -1), COALESCE(a.distinguished_name, ''), COALESCE(a.fingerprint, ''), "
      "COALESCE(a.template_query_order, 0), COALESCE(a.template_options, 0), "
      "COALESCE(a.user_type_id, 0), COALESCE(a.non_allowed_clients, ''), "
      "COALESCE(a.application_metadata, ''), COALESCE(a.created, 0), "
      "COALESCE(a.created_by, ''), COALESCE(a.creator_id, 0) "
      "FROM users u LEFT JOIN user_accounts a ON a.user_id = u.id WHERE u.id = ?1");
  q.Bind(1, id);
  if (!q.Step()) {
    return;
  }
  UserDetailsOutputNG d;
  const int64_t rights = q.Int(1);
  d.m_UserRetPd.SetValue(static_cast<int32_t>(q.Int(3)));
  d.m_UsersAdmin.SetValue((rights & 0x1) != 0 ? 1 : 0);
  d.m_SafesAdmin.SetValue((rights & 0x2) != 0 ? 1 : 0);
  d.m_StationsAdmin.SetValue((rights & 0x4) != 0 ? 1 : 0);
  d.m_RulesAdmin.SetValue((rights & 0x8) != 0 ? 1 : 0);
  d.m_UserAuths.SetValue(static_cast<uint32_t>(rights));
  d.m_Location.Value().AssignUTF8(q.Text(2).c_str());
  d.m_KeyFileName.Value().AssignUTF8(q.Text(4).c_str());
  d.m_FromHour.SetValue(static_cast<int8_t>(q.Int(5)));
  d.m_ToHour.SetValue(static_cast<int8_t>(q.Int(6)));
  d.m_Expdt.SetValue(static_cast<int32_t>(q.Int(7)));
  d.m_AuthType.SetValue(static_cast<int16_t>(q.Int(8)));
  d.m_Options.SetValue(static_cast<int32_t>(q.Int(9)));
  d.m_CertificateDN.Value().AssignUTF8(q.Text(11).c_str());
  const std::string fingerprint = FromHex(q.Text(12));
  for (size_t i = 0; i < fingerprint.size() && i < kFingerprintSize; ++i) {
    const uint8_t byte = static_cast<uint8_t>(fingerprint[i]);
    d.m_mdCertFingerprint.SetElement(&byte, static_cast<uint32_t>(i));
  }
  d.m_nQuota.SetValue(static_cast<int32_t>(q.Int(10)));
  d.m_nUsedQuota.SetValue(0);
  d.m_UserName.Value().AssignUTF8(q.Text(0).c_str());
  d.m_iTemplateQueryOrder.SetValue(static_cast<int32_t>(q.Int(13)));
  d.m_iTemplateOptions.SetValue(static_cast<uint32_t>(q.Int(14)));
  d.m_iUserTypeId.SetValue(static_cast<int32_t>(q.Int(15)));
  d.m_i18nNonAllowedClients.Value().AssignUTF8(q.Text(16).c_str());
  d.m_i18nApplicationMetadata.Value().AssignUTF8(q.Text(17).c_str());
  d.m_CreationDate.SetValue(static_cast<int32_t>(q.Int(18)));
  d.m_i18nCreatorName.Value().AssignUTF8(q.Text(19).c_str());
  d.m_i64CreatorObjectId.SetValue(q.Int(20));
  CatalogueStatement personal =
      t.Prepare("SELECT field, value FROM user_personal WHERE user_id = ?1");
  personal.Bind(1, id);
  while (personal.Step()) {
    const std::string field = personal.Text(0);
#define NB_USER_PERSONAL(KEYWORD, MEMBER)                      \
  if (field == #KEYWORD) {                                     \
    d.m_##MEMBER.Value().AssignUTF8(personal.Text(1).c_str()); \
  }
#include "services/UserPersonalFields.def"
  }
  AppendReplyRecord(d, call.version, reply);
}

void AddUserEntry(const ServiceCall& call, ServiceResult& result, CatalogueTransaction& t,
                  const CatalogueCaller& me) {
  RequireUsersAdmin(me);
  const std::string name = UserNameOf(call, "UserName");
  if (FindUserId(t, name).has_value()) {
    throw ServiceRefusal{kEmuUserExists, name};
  }
  t.Prepare("INSERT INTO users (name) VALUES (?1)").Bind(1, name).Run();
  const int64_t id = t.LastInsertId();
  t.Prepare(
       "INSERT INTO user_accounts (user_id, created, created_by, creator_id) VALUES (?1, ?2, ?3, "
       "?4)")
      .Bind(1, id)
      .Bind(2, Now())
      .Bind(3, me.name)
      .Bind(4, me.id)
      .Run();
  WriteAccount(t, id, call);
  // The logon's verifier last: a user that cannot be kept leaves the catalogue as it was.
  const RequestSecret password(call, "Password");
  if (!password.text().empty()) {
    std::string why;
    if (!call.emulator->users().Add(name, password.text(), false, &why)) {
      throw ServiceRefusal{kEmuCatalogueFailed, why};
    }
  }
  AppendUserDetails(t, id, call, &result.reply);
}

}  // namespace

void HandleAddUser(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    AddUserEntry(call, result, t, me);
  });
}

void HandleUpdUser(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const std::string name = UserNameOf(call, "UserName");
    const int64_t id = ExistingUserId(t, name);
    WriteAccount(t, id, call);
    const RequestSecret password(call, "Password");
    if (!password.text().empty()) {
      std::string why;
      const std::optional<UserRecord> user = call.emulator->users().Find(name);
      if (!call.emulator->users().Add(name, password.text(), user.has_value() && user->locked,
                                      &why)) {
        throw ServiceRefusal{kEmuCatalogueFailed, why};
      }
    }
    AppendUserDetails(t, id, call, &result.reply);
  });
}

void HandleDelUser(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const std::string name = RequestText(call, "UserName");
    const int64_t id = ExistingUserId(t, name);
    t.Prepare("DELETE FROM users WHERE id = ?1").Bind(1, id).Run();
    std::string why;
    if (!call.emulator->users().Remove(name, &why)) {
      throw ServiceRefusal{kEmuCatalogueFailed, why};
    }
  });
}

// A user reads its own details; the details of others need the users admin right.
void HandleUserDetails(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    AppendUserDetails(t, OwnOrAdministeredUser(t, call, me), call, &result.reply);
  });
}

// The logon's verifier is made over the user's name, so a renamed user logs on again once it
// has been given a password under its new name.
void HandleRenameUser(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const std::string name = RequestText(call, "UserName");
    const std::string new_name = UserNameOf(call, "NewUserName");
    const int64_t id = ExistingUserId(t, name);
    if (const std::optional<int64_t> other = FindUserId(t, new_name);
        other.has_value() && *other != id) {
      throw ServiceRefusal{kEmuUserExists, new_name};
    }
    t.Prepare("UPDATE users SET name = ?2 WHERE id = ?1").Bind(1, id).Bind(2, new_name).Run();
    std::string why;
    if (!call.emulator->users().Remove(name, &why)) {
      throw ServiceRefusal{kEmuCatalogueFailed, why};
    }
    AppendUserDetails(t, id, call, &result.reply);
  });
}

// "UsersList" and "KnownUsersListServ" (the emulator knows every user it keeps).
void HandleUsersList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller&) {
    const std::string pattern = RequestText(call, "UserPattern");
    const std::string location = RequestText(call, "Department");
    const bool sublocations = RequestYes(call, "IncludeSubLocations");
    const bool exclude_disabled =
        (RequestNumber(call, "ExcludeUsersMask", 0) & kExcludeDisabledMask) != 0;
    CatalogueStatement q = t.Prepare(
        "SELECT u.id, u.name, u.authorizations, COALESCE(a.location, '\\'), "
        "COALESCE(a.options, 0), COALESCE(a.quota, -1), "
        "(SELECT value FROM user_personal p WHERE p.user_id = u.id AND p.field = 'FirstName'), "
        "(SELECT value FROM user_personal p WHERE p.user_id = u.id AND p.field = 'LastName') "
        "FROM users u LEFT JOIN user_accounts a ON a.user_id = u.id ORDER BY u.name");
    while (q.Step()) {
      const std::string name = q.Text(1);
      const std::string where = q.Text(3);
      const int64_t options = q.Int(4);
      if (!WildcardMatch(pattern, name) || (exclude_disabled && (options & kOptionDisabled) != 0)) {
        continue;
      }
      if (!location.empty() && !EqualsIgnoreCase(location, where) &&
          !(sublocations && where.size() > location.size() &&
            EqualsIgnoreCase(location, std::string_view(where).substr(0, location.size())) &&
            (location.back() == '\\' || where[location.size()] == '\\'))) {
        continue;
      }
      UsersListOutputNG user;
      user.m_UserName.Value().AssignUTF8(name.c_str());
      user.m_Location.Value().AssignUTF8(where.c_str());
      user.m_FirstName.Value().AssignUTF8(q.Text(6).c_str());
      user.m_LastName.Value().AssignUTF8(q.Text(7).c_str());
      user.m_Auth.SetValue(static_cast<int32_t>(q.Int(2)));
      user.m_Options.SetValue(static_cast<int32_t>(ListEntryOptions(options)));
      user.m_nQuota.SetValue(static_cast<int32_t>(q.Int(5)));
      user.m_nUsedQuota.SetValue(0);
      user.m_i64UserObjectId.SetValue(q.Int(0));
      user.m_i64LocationId.SetValue(1);
      AppendReplyRecord(user, call.version, &result.reply);
    }
  });
}

// A user changes its own password with the current one; a users admin sets the password of
// another user without it.
void HandleSetPass(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    std::string name = RequestText(call, "UserName");
    if (name.empty()) {
      name = me.name;
    }
    UserDirectory& users = call.emulator->users();
    const RequestSecret current(call, "Password");
    const RequestSecret next(call, "NewPassword");
    if (next.text().empty()) {
      throw ServiceRefusal{kEmuBadParameter, "NewPassword"};
    }
    const std::optional<UserRecord> user = users.Find(name);
    if (EqualsIgnoreCase(name, me.name)) {
      if (!user.has_value() || !users.Matches(*user, current.text())) {
        throw ServiceRefusal{kEmuWrongPassword, name};
      }
    } else {
      RequireUsersAdmin(me);
    }
    std::string why;
    if (!users.Add(user.has_value() ? user->name : name, next.text(),
                   user.has_value() && user->locked, &why)) {
      throw ServiceRefusal{kEmuPasswordChangeFailed, name};
    }
    // The new password is a change the disaster-recovery replicas must carry.
    JournalChange(t, kJournalPassword, "", user.has_value() ? user->name : name);
  });
}

// A new user made from a template user: the template's rights, location, options (but its
// template bit) and authentication methods, the request's personal texts and password.
void HandleAddUserByTemplate(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const std::string name = UserNameOf(call, "UserName");
    const std::string template_name = RequestText(call, "TemplateName");
    const int64_t template_id = ExistingUserId(t, template_name);
    if (FindUserId(t, name).has_value()) {
      throw ServiceRefusal{kEmuUserExists, name};
    }
    t.Prepare(
         "INSERT INTO users (name, authorizations) SELECT ?1, authorizations FROM users WHERE "
         "id = ?2")
        .Bind(1, name)
        .Bind(2, template_id)
        .Run();
    const int64_t id = t.LastInsertId();
    t.Prepare(
         "INSERT INTO user_accounts (user_id, location, retention, from_hour, to_hour, expires, "
         "auth_type, options, quota, user_type_id, created, created_by, creator_id) "
         "SELECT ?1, location, retention, from_hour, to_hour, ?3, auth_type, options & ~64, "
         "quota, user_type_id, ?4, ?5, ?6 FROM user_accounts WHERE user_id = ?2")
        .Bind(1, id)
        .Bind(2, template_id)
        .Bind(3, RequestNumber(call, "Expdt", 0))
        .Bind(4, Now())
        .Bind(5, me.name)
        .Bind(6, me.id)
        .Run();
#define NB_USER_PERSONAL(KEYWORD, MEMBER)                                                       \
  t.Prepare("INSERT OR REPLACE INTO user_personal (user_id, field, value) VALUES (?1, ?2, ?3)") \
      .Bind(1, id)                                                                              \
      .Bind(2, #KEYWORD)                                                                        \
      .Bind(3, RequestText(call, #KEYWORD))                                                     \
      .Run();
#include "services/UserPersonalFields.def"
    const RequestSecret password(call, "Password");
    if (!password.text().empty()) {
      std::string why;
      if (!call.emulator->users().Add(name, password.text(), false, &why)) {
        throw ServiceRefusal{kEmuCatalogueFailed, why};
      }
    }
  });
}

// The session's own user is locked: it logs on again only once it is unlocked.
void HandleLock(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction&, const CatalogueCaller& me) {
    const std::string name = RequestText(call, "UserID");
    if (!EqualsIgnoreCase(name, me.name)) {
      throw ServiceRefusal{kEmuBadParameter, "UserID"};
    }
    std::string why;
    if (!call.emulator->users().SetLocked(name, true, &why)) {
      throw ServiceRefusal{kEmuUnknownUser, name};
    }
  });
}

namespace {

// The MD5 digest of a key's text as 32 lower-case hexadecimal digits, as the keys list shows it.
std::string KeyFingerprint(const std::string& key) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  if (EVP_Digest(key.data(), key.size(), digest, &size, EVP_md5(), nullptr) != 1) {
    throw ServiceRefusal{kEmuCatalogueFailed, "the key's digest"};
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < size; ++i) {
    text += kDigits[digest[i] >> 4];
    text += kDigits[digest[i] & 0x0F];
  }
  return text;
}

}  // namespace

void HandleAddUserSSHPublicKey(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t id = OwnOrAdministeredUser(t, call, me);
    const std::string key = RequestText(call, "SSHPublicKey");
    if (key.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "SSHPublicKey"};
    }
    const std::string fingerprint = KeyFingerprint(key);
    CatalogueStatement known =
        t.Prepare("SELECT 1 FROM user_ssh_keys WHERE user_id = ?1 AND fingerprint = ?2");
    known.Bind(1, id).Bind(2, fingerprint);
    if (known.Step()) {
      throw ServiceRefusal{kEmuSSHKeyExists, fingerprint};
    }
    const int64_t now = Now();
    t.Prepare(
         "INSERT INTO user_ssh_keys (user_id, fingerprint, public_key, store_type, created) "
         "VALUES (?1, ?2, ?3, ?4, ?5)")
        .Bind(1, id)
        .Bind(2, fingerprint)
        .Bind(3, key)
        .Bind(4, RequestNumber(call, "SSHKeyStoreType", 0))
        .Bind(5, now)
        .Run();
    UserSSHPublicKeyDetailsOutputNG added;
    added.m_Fingerprint.SetElement(fingerprint.c_str(), 0);
    added.m_KeyCreationTime.SetValue(now);
    AppendReplyRecord(added, call.version, &result.reply);
  });
}

void HandleDeleteUserSSHPublicKey(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t id = OwnOrAdministeredUser(t, call, me);
    const std::string fingerprint = RequestText(call, "SSHPublicKeyFingerprint");
    t.Prepare("DELETE FROM user_ssh_keys WHERE user_id = ?1 AND fingerprint = ?2")
        .Bind(1, id)
        .Bind(2, fingerprint)
        .Run();
    if (t.Changes() == 0) {
      throw ServiceRefusal{kEmuUnknownSSHKey, fingerprint};
    }
  });
}

void HandleGetUserSSHPublicKeys(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t id = OwnOrAdministeredUser(t, call, me);
    CatalogueStatement q = t.Prepare(
        "SELECT fingerprint, public_key, created, store_type FROM user_ssh_keys WHERE user_id = "
        "?1 ORDER BY id");
    q.Bind(1, id);
    while (q.Step()) {
      UserSSHPublicKeyOutputNG key;
      key.m_Fingerprint.SetElement(q.Text(0).c_str(), 0);
      key.m_SSHPublicKey.SetElement(q.Text(1).c_str(), 0);
      key.m_KeyCreationTime.SetValue(q.Int(2));
      key.m_SSHKeyStoreType.SetValue(static_cast<int32_t>(q.Int(3)));
      AppendReplyRecord(key, call.version, &result.reply);
    }
  });
}

// The users whose names match `UserEntriesPattern` ("*" and "?"), up to
// `FindUserLimitResultsNumber` (0: all): one `FindUserOutputNG` (71) each, its personal texts
// inside. The emulator keeps no directory of its own to search beside the vault's users.
void HandleFindUser(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const std::string pattern = RequestText(call, "UserEntriesPattern");
    const int64_t limit = RequestNumber(call, "FindUserLimitResultsNumber", 0);
    CatalogueStatement q = t.Prepare(
        "SELECT u.id, u.name, u.authorizations, COALESCE(a.location, '\\'), "
        "COALESCE(a.options, 0), COALESCE(a.quota, -1), COALESCE(a.retention, 0), "
        "COALESCE(a.auth_type, 0), COALESCE(a.created, 0) "
        "FROM users u LEFT JOIN user_accounts a ON a.user_id = u.id ORDER BY u.name");
    int64_t found = 0;
    while (q.Step() && (limit <= 0 || found < limit)) {
      const std::string name = q.Text(1);
      if (!WildcardMatch(pattern, name)) {
        continue;
      }
      const int64_t id = q.Int(0);
      const int64_t rights = q.Int(2);
      FindUserOutputNG user;
      user.m_UserName.Value().AssignUTF8(name.c_str());
      user.m_Location.Value().AssignUTF8(q.Text(3).c_str());
      user.m_Options.SetValue(static_cast<int32_t>(q.Int(4)));
      user.m_nQuota.SetValue(static_cast<int32_t>(q.Int(5)));
      user.m_i64UserObjectId.SetValue(id);
      user.m_i64LocationId.SetValue(1);
      user.m_UserRetPd.SetValue(static_cast<int32_t>(q.Int(6)));
      user.m_UsersAdmin.SetValue((rights & 0x1) != 0 ? 1 : 0);
      user.m_SafesAdmin.SetValue((rights & 0x2) != 0 ? 1 : 0);
      user.m_StationsAdmin.SetValue((rights & 0x4) != 0 ? 1 : 0);
      user.m_RulesAdmin.SetValue((rights & 0x8) != 0 ? 1 : 0);
      user.m_UserAuths.SetValue(static_cast<uint32_t>(rights));
      user.m_AuthType.SetValue(static_cast<int16_t>(q.Int(7)));
      user.m_CreationDate.SetValue(static_cast<int32_t>(q.Int(8)));
      CatalogueStatement personal =
          t.Prepare("SELECT field, value FROM user_personal WHERE user_id = ?1");
      personal.Bind(1, id);
      while (personal.Step()) {
        const std::string field = personal.Text(0);
#define NB_USER_PERSONAL(KEYWORD, MEMBER)                         \
  if (field == #KEYWORD) {                                        \
    user.m_##MEMBER.Value().AssignUTF8(personal.Text(1).c_str()); \
  }
#include "services/UserPersonalFields.def"
      }
      AppendReplyRecord(user, call.version, &result.reply);
      ++found;
    }
  });
}

// --- Other users' logons ---

// Whether |UserName| may log on now, from the client |ClientID|: a users administrator asks it
// of anyone, every user of itself. The first reason that stops it is the entry's error.
void HandleCanUserLogon(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t id = OwnOrAdministeredUser(t, call, me);
    CatalogueStatement q = t.Prepare(
        "SELECT u.name, COALESCE(a.options, 0), COALESCE(a.expires, 0), "
        "COALESCE(a.non_allowed_clients, '') "
        "FROM users u LEFT JOIN user_accounts a ON a.user_id = u.id WHERE u.id = ?1");
    q.Bind(1, id);
    if (!q.Step()) {
      throw ServiceRefusal{kEmuUnknownUser, RequestText(call, "UserName")};
    }
    const std::string name = q.Text(0);
    const std::optional<UserRecord> logon = call.emulator->users().Find(name);
    if (logon.has_value() && logon->locked) {
      throw ServiceRefusal{kEmuUserLocked, name};
    }
    if ((q.Int(1) & kOptionDisabled) != 0) {
      throw ServiceRefusal{kEmuUserDisabled, name};
    }
    if (q.Int(2) > 0 && q.Int(2) < Now()) {
      throw ServiceRefusal{kEmuUserExpired, name};
    }
    const std::string client = RequestText(call, "ClientID");
    const std::string refused = q.Text(3);
    size_t from = 0;
    while (!client.empty() && from <= refused.size()) {
      const size_t comma = std::min(refused.find(',', from), refused.size());
      if (EqualsIgnoreCase(std::string_view(refused).substr(from, comma - from), client)) {
        throw ServiceRefusal{kEmuClientNotAllowed, name};
      }
      from = comma + 1;
    }
  });
}

// The user whose distinguished name is the (Base64-encoded) identifier of type 1, the one type
// this vault keeps; compared without regard to ASCII case.
void HandleGetUserDetailsByIdentifier(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    if (RequestNumber(call, "AlternateUserIdentifierType", 1) != 1) {
      throw ServiceRefusal{kEmuBadParameter, "AlternateUserIdentifierType"};
    }
    const std::string encoded = RequestText(call, "AlternateUserIdentifier");
    std::string identifier(encoded.size(), '\0');
    const int n = tscrypto_base64_decode(encoded.data(), encoded.size(),
                                         reinterpret_cast<unsigned char*>(identifier.data()),
                                         identifier.size());
    if (n < 1) {
      throw ServiceRefusal{kEmuBadParameter, "AlternateUserIdentifier"};
    }
    identifier.resize(static_cast<size_t>(n));
    CatalogueStatement q = t.Prepare(
        "SELECT u.id, u.name FROM users u JOIN user_accounts a ON a.user_id = u.id "
        "WHERE a.distinguished_name = ?1 COLLATE NOCASE");
    q.Bind(1, identifier);
    if (!q.Step()) {
      throw ServiceRefusal{kEmuUnknownIdentifier, identifier};
    }
    if (!EqualsIgnoreCase(q.Text(1), me.name)) {
      RequireUsersAdmin(me);
    }
    AppendUserDetails(t, q.Int(0), call, &result.reply);
  });
}

// The vault user that an outside account stands for: the user named "<UserName>@<DomainName>"
// when there is one, else the user named UserName. Only a users administrator may ask.
void HandleGetUserNameToImpersonate(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const std::string user = RequestText(call, "UserName");
    const std::string domain = RequestText(call, "DomainName");
    const std::string account = domain.empty() ? user : user + "@" + domain;
    std::optional<int64_t> id = FindUserId(t, account);
    if (!id.has_value() && !domain.empty()) {
      id = FindUserId(t, user);
    }
    if (!id.has_value()) {
      throw ServiceRefusal{kEmuNoUserToImpersonate, domain.empty() ? user : domain + "\\" + user};
    }
    CatalogueStatement q = t.Prepare("SELECT name FROM users WHERE id = ?1");
    q.Bind(1, *id);
    q.Step();
    UserNameToImpersonateDetailsOutputNG out;
    out.m_UserName.Value().AssignUTF8(q.Text(0).c_str());
    AppendReplyRecord(out, call.version, &result.reply);
  });
}
