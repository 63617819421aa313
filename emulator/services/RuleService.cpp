// The services on the object-level access rules of a safe, answered from the vault catalogue:
// the rules of an object, the addition or replacement of a rule and its deletion, and the safes
// of a user with the effective permissions on their files. The rules are
// kept as the client sends them; the emulator does not apply them to the safe's other services.
// emulator/README.md says who may ask.
#include <chrono>
#include <string>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"
#include "nimbrageneric/NimbraSedes/NBVOlacRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"

namespace {

int64_t NowMicroseconds() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The object a rule request names: "" for the safe itself, a folder path without its last
// backslash.
std::string RuleObject(const ServiceCall& call) { return FolderPath(RequestText(call, "FileName")); }

void AppendRule(CatalogueTransaction& t, int64_t id, const ServiceCall& call, EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT r.subject, COALESCE(u.id, 0), s.name, r.safe_id, r.object, r.effect, r.created, "
      "r.attributes, r.options, r.external_object FROM object_rules r "
      "JOIN safes s ON s.id = r.safe_id LEFT JOIN users u ON u.name = r.subject WHERE r.id = ?1");
  q.Bind(1, id);
  if (!q.Step()) {
    return;
  }
  OlacObjectRuleDetailsOutputNG rule;
  rule.m_i64RuleId.SetValue(id);
  rule.m_UserName.Value().AssignUTF8(q.Text(0).c_str());
  rule.m_i64UserId.SetValue(q.Int(1));
  rule.m_SafeName.SetElement(q.Text(2).c_str(), 0);
  rule.m_i64SafeId.SetValue(q.Int(3));
  rule.m_FullObjectName.SetElement(q.Text(4).c_str(), 0);
  rule.m_Effect.SetValue(static_cast<uint16_t>(q.Int(5)));
  rule.m_RuleCreationDate.SetValue(q.Int(6));
  rule.m_szAttributesXmlStream.SetElement(q.Text(7).c_str(), 0);
  rule.m_i64Options.SetValue(q.Int(8));
  rule.m_ExternalObject.SetElement(q.Text(9).c_str(), 0);
  AppendReplyRecord(rule, call.version, reply);
}

// The rule of |safe| with the id the call names; QELTS893E when there is none.
int64_t RequireRule(CatalogueTransaction& t, const CatalogueSafe& safe, const ServiceCall& call) {
  CatalogueStatement q = t.Prepare("SELECT id FROM object_rules WHERE id = ?1 AND safe_id = ?2");
  q.Bind(1, RequestNumber(call, "RuleId")).Bind(2, safe.id);
  if (!q.Step()) {
    throw ServiceRefusal{kEmuUnknownRule, RequestText(call, "RuleId")};
  }
  return q.Int(0);
}

}  // namespace

// Any owner of the safe reads its rules; an empty object name lists every rule of the safe.
void HandleOlacGetObjectRules(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, 0);
    const std::string object = RuleObject(call);
    CatalogueStatement q = t.Prepare(
        "SELECT id FROM object_rules WHERE safe_id = ?1 AND (?2 = '' OR object = ?2) ORDER BY id");
    q.Bind(1, safe.id).Bind(2, object);
    std::vector<int64_t> ids;
    while (q.Step()) {
      ids.push_back(q.Int(0));
    }
    for (int64_t id : ids) {
      AppendRule(t, id, call, &result.reply);
    }
  });
}

// Adding or replacing a rule takes the safe's manage-owners permission, as granting an owner's
// rights does; the rule's user or group must be known to the vault.
void HandleOlacObjectRuleAdd(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermManageOwners);
    const std::string subject = RequestText(call, "UserName");
    RequireUser(t, subject);
    const int64_t effect = RequestNumber(call, "RuleEffect");
    if (effect < 0 || effect > 2) {
      throw ServiceRefusal{kEmuBadParameter, "RuleEffect"};
    }
    int64_t id = RequestNumber(call, "RuleId", -1);
    if (id == -1) {
      t.Prepare(
           "INSERT INTO object_rules (safe_id, subject, object, effect, attributes, options, "
           "external_object, created) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)")
          .Bind(1, safe.id)
          .Bind(2, subject)
          .Bind(3, RuleObject(call))
          .Bind(4, effect)
          .Bind(5, RequestText(call, "RuleAttributesXmlStream"))
          .Bind(6, RequestNumber(call, "RuleOptions"))
          .Bind(7, RequestText(call, "ExternalObjectData"))
          .Bind(8, NowMicroseconds())
          .Run();
      id = t.LastInsertId();
    } else {
      id = RequireRule(t, safe, call);
      t.Prepare(
           "UPDATE object_rules SET subject = ?2, object = ?3, effect = ?4, attributes = ?5, "
           "options = ?6, external_object = ?7 WHERE id = ?1")
          .Bind(1, id)
          .Bind(2, subject)
          .Bind(3, RuleObject(call))
          .Bind(4, effect)
          .Bind(5, RequestText(call, "RuleAttributesXmlStream"))
          .Bind(6, RequestNumber(call, "RuleOptions"))
          .Bind(7, RequestText(call, "ExternalObjectData"))
          .Run();
    }
    AppendRule(t, id, call, &result.reply);
  });
}

// The safe may be left out: the rule's id names it then.
void HandleOlacObjectRuleDelete(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    CatalogueSafe safe;
    if (const std::string name = RequestText(call, "SafeName"); !name.empty()) {
      safe = RequireSafe(t, name);
    } else {
      CatalogueStatement q = t.Prepare(
          "SELECT s.id, s.name FROM object_rules r JOIN safes s ON s.id = r.safe_id "
          "WHERE r.id = ?1");
      q.Bind(1, RequestNumber(call, "RuleId"));
      if (!q.Step()) {
        throw ServiceRefusal{kEmuUnknownRule, RequestText(call, "RuleId")};
      }
      safe = {q.Int(0), q.Text(1)};
    }
    const int64_t id = RequireRule(t, safe, call);
    RequireOwner(t, safe, me, kPermManageOwners);
    t.Prepare("DELETE FROM object_rules WHERE id = ?1").Bind(1, id).Run();
  });
}

// The safes that UserName owns (UserSafesList bit 1) matching SafePattern, each followed, with
// bit 2, by its current files matching FilePattern and the owner's permissions on each (the
// owner's row decides: rule id 0). Another user's safes are the safes or users administrator's
// business only.
void HandleUserSafesList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::string name = RequestText(call, "UserName");
    int64_t user = me.id;
    if (!name.empty() && !EqualsIgnoreCase(name, me.name)) {
      if ((me.authorizations & (kAuthUsersAdmin | kAuthSafesAdmin)) == 0) {
        throw ServiceRefusal{kEmuNoVaultPermission, "list the safes of another user"};
      }
      user = RequireUser(t, name);
    }
    const int64_t selectors = RequestNumber(call, "UserSafesList");
    if ((selectors & 1) == 0) {
      return;
    }
    const std::string safe_pattern = RequestText(call, "SafePattern");
    const std::string file_pattern = RequestText(call, "FilePattern");
    CatalogueStatement q = t.Prepare(
        "SELECT s.id, s.name, o.permissions, o.expires FROM owners o JOIN safes s "
        "ON s.id = o.safe_id WHERE o.user_id = ?1 ORDER BY s.name");
    q.Bind(1, user);
    struct Owned {
      int64_t id;
      std::string name;
      int64_t permissions;
      int64_t expires;
    };
    std::vector<Owned> owned;
    while (q.Step()) {
      if (WildcardMatch(safe_pattern, q.Text(1))) {
        owned.push_back({q.Int(0), q.Text(1), q.Int(2), q.Int(3)});
      }
    }
    for (const Owned& o : owned) {
      UserSafesListOutputNG safe;
      safe.m_SafeName.SetElement(o.name.c_str(), 0);
      safe.m_AccessLevel.SetValue(static_cast<int32_t>(o.permissions));
      safe.m_Expdt.SetValue(static_cast<int32_t>(o.expires));
      AppendReplyRecord(safe, call.version, &result.reply);
      if ((selectors & 2) == 0) {
        continue;
      }
      CatalogueStatement f = t.Prepare(
          "SELECT d.path, d.id, f.name, f.id FROM files f JOIN folders d ON d.id = f.folder_id "
          "WHERE f.safe_id = ?1 AND f.deleted = 0 ORDER BY d.path, f.name");
      f.Bind(1, o.id);
      while (f.Step()) {
        if (!WildcardMatch(file_pattern, f.Text(2))) {
          continue;
        }
        UserSafeFilesListOutputNG file;
        file.m_Folder.SetElement(f.Text(0).c_str(), 0);
        file.m_FolderNumber.SetValue(static_cast<int32_t>(f.Int(1)));
        file.m_FileName.SetElement(f.Text(2).c_str(), 0);
        file.m_FileNumber.SetValue(static_cast<int32_t>(f.Int(3)));
        AppendReplyRecord(file, call.version, &result.reply);
        OlacObjectEffectivePermissionOutputNG permission;
        permission.m_AccessLevel.SetValue(static_cast<uint32_t>(o.permissions));
        permission.m_Effect.SetValue(1);
        AppendReplyRecord(permission, call.version, &result.reply);
      }
    }
  });
}
