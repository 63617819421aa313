// The services on what a safe keeps beside its files, answered from the vault catalogue: file
// categories, events, shares, notes, the audit log entries that clients write, and the safe's
// history and the user's own options. emulator/README.md says what each one answers.
#include <unistd.h>

#include <ctime>
#include <set>
#include <string>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "keywords/TSSVCKeywords.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Event times count microseconds.
int64_t NowMicroseconds() { return Now() * 1000000; }

// Options of a safe file category: a file must carry it.
constexpr uint32_t kCategoryRequired = 0x4;

void AppendCategory(CatalogueTransaction& t, int64_t id, const ServiceCall& call,
                    EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT c.type, c.required, c.name, c.valid_values, c.default_value, "
      "(SELECT COUNT(*) FROM file_categories v JOIN files f ON f.id = v.file_id "
      " WHERE f.safe_id = c.safe_id AND v.name = c.name) "
      "FROM safe_categories c WHERE c.id = ?1");
  q.Bind(1, id);
  if (!q.Step()) {
    return;
  }
  SafeFileCategoryOutputNG category;
  category.m_Id.SetValue(static_cast<uint32_t>(id));
  category.m_UseCount.SetValue(static_cast<int32_t>(q.Int(5)));
  category.m_Type.SetValue(static_cast<int32_t>(q.Int(0)));
  category.m_Options.SetValue(q.Int(1) != 0 ? kCategoryRequired : 0u);
  category.m_Name.Value().AssignUTF8(q.Text(2).c_str());
  category.m_ValidValues.Value().AssignUTF8(q.Text(3).c_str());
  category.m_DefaultValue.Value().AssignUTF8(q.Text(4).c_str());
  AppendReplyRecord(category, call.version, reply);
}

// The category of |safe| with the id the request names; QELTS833E when there is none.
int64_t RequireCategory(CatalogueTransaction& t, const CatalogueSafe& safe,
                        const ServiceCall& call) {
  const std::string id = RequestText(call, "FileCategoryId");
  CatalogueStatement q = t.Prepare("SELECT id FROM safe_categories WHERE id = ?1 AND safe_id = ?2");
  q.Bind(1, RequestNumber(call, "FileCategoryId")).Bind(2, safe.id);
  if (!q.Step()) {
    throw ServiceRefusal{kEmuUnknownCategory, id};
  }
  return q.Int(0);
}

void AppendEvent(CatalogueTransaction& t, int64_t id, const ServiceCall& call, EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT e.source_id, e.type_id, e.version, e.created, e.issuer_id, e.issuer, e.options, "
      "e.safe_id, s.name, e.data FROM safe_events e JOIN safes s ON s.id = e.safe_id "
      "WHERE e.id = ?1");
  q.Bind(1, id);
  if (!q.Step()) {
    return;
  }
  SafeEventOutputNG event;
  event.m_i64EventInstanceId.SetValue(id);
  event.m_iSourceId.SetValue(static_cast<int32_t>(q.Int(0)));
  event.m_iEventTypeId.SetValue(static_cast<int32_t>(q.Int(1)));
  event.m_iEventVersion.SetValue(static_cast<int32_t>(q.Int(2)));
  event.m_EventCreationDate.SetValue(q.Int(3));
  event.m_i64IssuerUserObjectId.SetValue(q.Int(4));
  event.m_i18nIssuerUserName.Value().AssignUTF8(q.Text(5).c_str());
  event.m_iOptions.SetValue(static_cast<int32_t>(q.Int(6)));
  event.m_i64SafeObjectId.SetValue(q.Int(7));
  event.m_szSafeName.SetElement(q.Text(8).c_str(), 0);
  event.m_szEventData.Value().AssignUTF8(q.Text(9).c_str());
  AppendReplyRecord(event, call.version, reply);
}

// Whether |text| holds |part| (ASCII letters compared without case unless |case_sensitive|);
// an empty |part| is in every text.
bool HasSubstring(const std::string& text, const std::string& part, bool case_sensitive) {
  const auto lower = [](std::string value) {
    for (char& c : value) {
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
    }
    return value;
  };
  return case_sensitive ? text.find(part) != std::string::npos
                        : lower(text).find(lower(part)) != std::string::npos;
}

void ShareOrUnshare(const ServiceCall& call, ServiceResult& result, bool share) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermAdminister);
    const std::string user_name = RequestText(call, "UserName");
    const int64_t user = RequireUser(t, user_name);
    t.Prepare(share ? "INSERT OR IGNORE INTO safe_shares (safe_id, user_id) VALUES (?1, ?2)"
                    : "DELETE FROM safe_shares WHERE safe_id = ?1 AND user_id = ?2")
        .Bind(1, safe.id)
        .Bind(2, user)
        .Run();
    if (!share && t.Changes() == 0) {
      throw ServiceRefusal{kEmuNotShared, user_name};
    }
  });
}

}  // namespace

void HandleAddSafeFileCategory(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermAdminister);
    const std::string name = RequestText(call, "FileCategoryName");
    if (name.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "FileCategoryName"};
    }
    CatalogueStatement exists =
        t.Prepare("SELECT 1 FROM safe_categories WHERE safe_id = ?1 AND name = ?2");
    exists.Bind(1, safe.id).Bind(2, name);
    if (exists.Step()) {
      throw ServiceRefusal{kEmuCategoryExists, name};
    }
    t.Prepare(
         "INSERT INTO safe_categories (safe_id, name, type, required, valid_values, "
         "default_value) VALUES (?1, ?2, ?3, ?4, ?5, ?6)")
        .Bind(1, safe.id)
        .Bind(2, name)
        .Bind(3, RequestNumber(call, "FileCategoryType"))
        .Bind(4, RequestYes(call, "FileCategoryRequired") ? 1 : 0)
        .Bind(5, RequestText(call, "FileCategoryValidValues"))
        .Bind(6, RequestText(call, "FileCategoryDefaultValue"))
        .Run();
    AppendCategory(t, t.LastInsertId(), call, &result.reply);
  });
}

void HandleUpdateSafeFileCategory(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermAdminister);
    const int64_t id = RequireCategory(t, safe, call);
    const std::string name = RequestText(call, "FileCategoryName");
    t.Prepare(
         "UPDATE safe_categories SET name = CASE WHEN ?2 = '' THEN name ELSE ?2 END, "
         "required = ?3, valid_values = ?4, default_value = ?5 WHERE id = ?1")
        .Bind(1, id)
        .Bind(2, name)
        .Bind(3, RequestYes(call, "FileCategoryRequired") ? 1 : 0)
        .Bind(4, RequestText(call, "FileCategoryValidValues"))
        .Bind(5, RequestText(call, "FileCategoryDefaultValue"))
        .Run();
    AppendCategory(t, id, call, &result.reply);
  });
}

void HandleDeleteSafeFileCategory(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermAdminister);
    t.Prepare("DELETE FROM safe_categories WHERE id = ?1")
        .Bind(1, RequireCategory(t, safe, call))
        .Run();
  });
}

void HandleSafeFileCategoriesList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, 0);
    const std::string pattern = RequestText(call, "FileCategoryPattern");
    CatalogueStatement q =
        t.Prepare("SELECT id, name FROM safe_categories WHERE safe_id = ?1 ORDER BY name");
    q.Bind(1, safe.id);
    std::vector<int64_t> ids;
    while (q.Step()) {
      if (WildcardMatch(pattern, q.Text(1))) {
        ids.push_back(q.Int(0));
      }
    }
    for (int64_t id : ids) {
      AppendCategory(t, id, call, &result.reply);
    }
  });
}

void HandleEnableVaultFileCategories(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    if ((me.authorizations & kAuthFileCategoriesAdmin) == 0) {
      throw ServiceRefusal{kEmuNoVaultPermission, "administer file categories"};
    }
    t.Prepare("INSERT OR REPLACE INTO vault_settings (name, value) VALUES ('FileCategories', ?1)")
        .Bind(1, RequestYes(call, "EnableVaultFileCategories") ? "Y" : "N")
        .Run();
  });
}

void HandleSafeEventAdd(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermAddEvents);
    t.Prepare(
         "INSERT INTO safe_events (safe_id, source_id, type_id, version, options, data, "
         "created, issuer_id, issuer) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
        .Bind(1, safe.id)
        .Bind(2, RequestNumber(call, "SourceID"))
        .Bind(3, RequestNumber(call, "EventTypeID"))
        .Bind(4, RequestNumber(call, "EventVersion"))
        .Bind(5, RequestNumber(call, "EventOptions"))
        .Bind(6, RequestText(call, "EventData"))
        .Bind(7, NowMicroseconds())
        .Bind(8, me.id)
        .Bind(9, me.name)
        .Run();
    AppendEvent(t, t.LastInsertId(), call, &result.reply);
  });
}

void HandleSafesEventsList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::string safes = RequestText(call, "SafesPattern");
    // Lists of ids, comma-separated (empty: any).
    const std::set<int64_t> sources = RequestNumberList(RequestText(call, "SourceID"), "SourceID");
    const std::set<int64_t> types = RequestNumberList(
        RequestTextOf(call, TSSVCKEYWORD_EVENT_TYPE_ID_ASSIGN_CLASS::kNumber), "EventTypeId");
    const int64_t from = RequestNumber(call, "FromTime");
    const int64_t to = RequestNumber(call, "ToTime");
    const int64_t newer_than = RequestNumber(call, "NewerThanEventId");
    const int64_t last = RequestNumber(call, "LastRequiredEvents");
    const std::string substring = RequestText(call, "EventDataSubstring");
    const bool case_sensitive = RequestYes(call, "CaseSensitive");
    CatalogueStatement q = t.Prepare(
        "SELECT e.id, s.name, e.source_id, e.type_id, e.created, e.data FROM safe_events e "
        "JOIN safes s ON s.id = e.safe_id JOIN owners o ON o.safe_id = s.id "
        "WHERE o.user_id = ?1 AND (o.permissions & ?2) <> 0 AND e.id > ?3 ORDER BY e.id");
    q.Bind(1, me.id).Bind(2, kPermEventsList).Bind(3, newer_than);
    std::vector<int64_t> ids;
    while (q.Step()) {
      if (WildcardMatch(safes, q.Text(1)) && (sources.empty() || sources.count(q.Int(2)) != 0) &&
          (types.empty() || types.count(q.Int(3)) != 0) && q.Int(4) >= from &&
          (to == 0 || q.Int(4) <= to) && HasSubstring(q.Text(5), substring, case_sensitive)) {
        ids.push_back(q.Int(0));
      }
    }
    // The last events only, when the request asks for a number of them.
    const size_t skip = last > 0 && ids.size() > static_cast<size_t>(last)
                            ? ids.size() - static_cast<size_t>(last)
                            : 0;
    for (size_t i = skip; i < ids.size(); ++i) {
      AppendEvent(t, ids[i], call, &result.reply);
    }
  });
}

void HandleAddSafeShare(const ServiceCall& call, ServiceResult& result) {
  ShareOrUnshare(call, result, true);
}

void HandleDelSafeShare(const ServiceCall& call, ServiceResult& result) {
  ShareOrUnshare(call, result, false);
}

void HandleAddNote(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, 0);
    t.Prepare("INSERT INTO safe_notes (safe_id, text, created, author) VALUES (?1, ?2, ?3, ?4)")
        .Bind(1, safe.id)
        .Bind(2, RequestText(call, "NoteText"))
        .Bind(3, Now())
        .Bind(4, me.name)
        .Run();
  });
}

void HandleWriteAuditLog(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    CatalogueStatement q = t.Prepare(
        "INSERT INTO audit_log (created, writer, safe_name, user_name, file_name, safe_code, "
        "safe_data, user_code, user_data, external_date, options, external_id) "
        "VALUES (?1, ?2, ?3, ?4, ?5, NULLIF(?6, ''), ?7, NULLIF(?8, ''), ?9, NULLIF(?10, ''), "
        "?11, ?12)");
    q.Bind(1, Now())
        .Bind(2, me.name)
        .Bind(3, RequestText(call, "SafeName"))
        .Bind(4, RequestText(call, "UserName"))
        .Bind(5, RequestText(call, "FileName"))
        .Bind(7, RequestText(call, "SafeLogMsgData"))
        .Bind(9, RequestText(call, "UserLogMsgData"))
        .Bind(11, RequestNumber(call, "Options"))
        .Bind(12, RequestText(call, "ExternalIdentifier"));
    // An empty code or date is none (NULL).
    for (const auto& [index, keyword] :
         {std::pair{6, "SafeLogMsgCode"}, std::pair{8, "UserLogMsgCode"},
          std::pair{10, "LogExternalCreationDate"}}) {
      if (RequestText(call, keyword).empty()) {
        q.Bind(index, std::string_view(""));
      } else {
        q.Bind(index, RequestNumber(call, keyword));
      }
    }
    q.Run();
  });
}

void HandleDelSafeHistory(const ServiceCall& call, ServiceResult& result) {
  std::vector<std::string> contents;
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermAdminister);
    // Every version but the current one of each file.
    const char* older =
        "FROM file_versions WHERE file_id IN (SELECT id FROM files WHERE safe_id = ?1) AND "
        "version < (SELECT MAX(version) FROM file_versions v WHERE v.file_id = "
        "file_versions.file_id)";
    CatalogueStatement q = t.Prepare(std::string("SELECT content ") + older);
    q.Bind(1, safe.id);
    while (q.Step()) {
      contents.push_back(q.Text(0));
    }
    t.Prepare(std::string("DELETE ") + older).Bind(1, safe.id).Run();
  });
  if (result.reply.rc == 0) {
    for (const std::string& content : contents) {
      unlink((call.emulator->catalogue().contents_dir() + "/" + content).c_str());
    }
  }
}

void HandleUpdUserSafeOpts(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, 0);
    t.Prepare("UPDATE owners SET read_only_default = ?3 WHERE safe_id = ?1 AND user_id = ?2")
        .Bind(1, safe.id)
        .Bind(2, me.id)
        .Bind(3, RequestYes(call, "ReadOnlyDefault") ? 1 : 0)
        .Run();
  });
}

// The emulator keeps no clients waiting: a safe's change is in its catalogue when the service
// that made it answers, so the wait answers at once.
void HandleWaitForSafeUpdate(const ServiceCall&, ServiceResult&) {}
