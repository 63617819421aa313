// What the vault keeps of a user beside its account: the application metadata
// ("MetaDataOperationServ"), the Unix identity ("CreateReteriveUnixUserDetailsServ") and the
// history of its activity ("DelUserHistory": the audit entries that name the user).
// emulator/README.md says what each one answers.
#include <string>

#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/ServiceRegistry.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"

namespace {

constexpr int64_t kAuthUsersAdmin = 0x1;
// The first uid the vault gives out, and the highest a Unix system takes.
constexpr int64_t kFirstUnixId = 10000;
constexpr int64_t kLastUnixId = 4294967294;

// The metadata operation codes.
enum MetaDataCode : int64_t {
  kMetaDataReplace = 1,  // the value becomes the user's metadata
  kMetaDataAppend = 2,   // the value is added after the metadata, with ";" between
  kMetaDataClear = 3,    // the metadata is emptied
};

void RequireUsersAdmin(const CatalogueCaller& me) {
  if ((me.authorizations & kAuthUsersAdmin) == 0) {
    throw ServiceRefusal{kEmuNoVaultPermission, "administer users"};
  }
}

}  // namespace

void HandleMetaDataOperation(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const int64_t id = RequestNumber(call, "UserID");
    CatalogueStatement user = t.Prepare("SELECT id FROM users WHERE id = ?1");
    user.Bind(1, id);
    if (!user.Step()) {
      throw ServiceRefusal{kEmuUnknownUser, std::to_string(id)};
    }
    const int64_t code = RequestNumber(call, "MetaDataOperationCode");
    const std::string value = RequestText(call, "UserApplicationMetadata");
    t.Prepare("INSERT OR IGNORE INTO user_accounts (user_id) VALUES (?1)").Bind(1, id).Run();
    const char* update = nullptr;
    switch (code) {
      case kMetaDataReplace:
        update = "UPDATE user_accounts SET application_metadata = ?2 WHERE user_id = ?1";
        break;
      case kMetaDataAppend:
        update =
            "UPDATE user_accounts SET application_metadata = CASE application_metadata "
            "WHEN '' THEN ?2 ELSE application_metadata || ';' || ?2 END WHERE user_id = ?1";
        break;
      case kMetaDataClear:
        t.Prepare("UPDATE user_accounts SET application_metadata = '' WHERE user_id = ?1")
            .Bind(1, id)
            .Run();
        return;
      default:
        throw ServiceRefusal{kEmuBadParameter, "MetaDataOperationCode"};
    }
    t.Prepare(update).Bind(1, id).Bind(2, value).Run();
  });
}

// The user's uid: the one it has (i64ExistingUnixID), or a new one (i64GeneratedUnixID) -- the
// one the request asks for (UID), or the next after the highest given (10000 first) when it asks for none.
void HandleCreateReteriveUnixUserDetails(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::string name = RequestText(call, "UserName");
    if (!EqualsIgnoreCase(name, me.name)) {
      RequireUsersAdmin(me);
    }
    const int64_t id = RequireUser(t, name);
    UnixUserDetailsOutputNG out;
    out.m_i18nUserName.Value().AssignUTF8(name.c_str());
    CatalogueStatement existing = t.Prepare("SELECT uid FROM user_unix_ids WHERE user_id = ?1");
    existing.Bind(1, id);
    if (existing.Step()) {
      out.m_i64ExistingUnixID.SetValue(existing.Int(0));
      AppendReplyRecord(out, call.version, &result.reply);
      return;
    }
    int64_t uid = RequestNumber(call, "UID");
    if (uid < 0 || uid > kLastUnixId) {
      throw ServiceRefusal{kEmuBadParameter, "UID"};
    }
    if (uid != 0) {
      CatalogueStatement taken = t.Prepare("SELECT user_id FROM user_unix_ids WHERE uid = ?1");
      taken.Bind(1, uid);
      if (taken.Step()) {
        throw ServiceRefusal{kEmuUnixIdTaken, std::to_string(uid)};
      }
    } else {
      CatalogueStatement next = t.Prepare("SELECT MAX(uid) FROM user_unix_ids");
      uid = next.Step() && next.Int(0) >= kFirstUnixId ? next.Int(0) + 1 : kFirstUnixId;
    }
    t.Prepare("INSERT INTO user_unix_ids (user_id, uid) VALUES (?1, ?2)").Bind(1, id).Bind(2, uid).Run();
    out.m_i64GeneratedUnixID.SetValue(uid);
    AppendReplyRecord(out, call.version, &result.reply);
  });
}

// The user's history is the user's side of the audit log (what the user's log reads): it goes,
// and an entry that has no safe's side as well goes with it. The safes' logs keep their entries.
void HandleDelUserHistory(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireUsersAdmin(me);
    const std::string name = RequestText(call, "UserName");
    (void)RequireUser(t, name);
    t.Prepare("DELETE FROM audit_log WHERE user_name = ?1 COLLATE NOCASE AND safe_code IS NULL")
        .Bind(1, name)
        .Run();
    t.Prepare(
         "UPDATE audit_log SET user_code = NULL, user_data = '' WHERE user_name = ?1 COLLATE "
         "NOCASE")
        .Bind(1, name)
        .Run();
  });
}
