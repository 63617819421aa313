// The audit-log services, answered from the catalogue's audit log: "SafeLog" (the records of a
// safe), "FileLog" (of one file of a safe), "UserLog" (of a user) and "LogSum" (the records of
// the safes and users that match its patterns). Each answers one LogSumOutputNG record per
// audit record, oldest first. emulator/README.md says who may read which log.
#include <cstdint>
#include <ctime>
#include <set>
#include <string>

#include "emulator/process/AuditTrail.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVLogRecords.h"

namespace {

// The vault-wide authorization of a log auditor (AuthsMask 0x20): any user's log.
constexpr int64_t kAuthAuditor = 0x20;
constexpr int64_t kSecondsPerDay = 86400;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The oldest time a request with LogDays wants (0: every record).
int64_t Since(const ServiceCall& call) {
  const int64_t days = RequestNumber(call, "LogDays", 0);
  return days > 0 ? Now() - days * kSecondsPerDay : 0;
}

// The emulator keeps no alert records: a request for alerts only gets none.
bool AlertsOnly(const ServiceCall& call) { return RequestYes(call, "LogAlert"); }

// The columns every log query selects, in this order.
constexpr const char* kColumns =
    "a.id, a.created, COALESCE((SELECT u.id FROM users u WHERE u.name = a.writer), -1), "
    "COALESCE(a.external_date, 0), a.options, a.external_id, ";

// The audit record of the statement's current row (kColumns, then the code and the text).
void AppendRecord(const CatalogueStatement& q, const ServiceCall& call, EntryReply* reply) {
  LogSumOutputNG record;
  record.m_i64RecordId.SetValue(q.Int(0));
  record.m_Time.SetValue(static_cast<int32_t>(q.Int(1)));
  record.m_i64IssuerUserId.SetValue(q.Int(2));
  record.m_ExternalLogOperationTime.SetValue(static_cast<int32_t>(q.Int(3)));
  record.m_iOptions.SetValue(static_cast<int32_t>(q.Int(4)));
  record.m_ExternalIdentifier.Value().AssignUTF8(q.Text(5).c_str());
  record.m_TsMsgCode.SetValue(static_cast<int32_t>(q.Int(6)));
  record.m_TsMsgData.Value().AssignUTF8(q.Text(7).c_str());
  for (uint32_t i = 0; i < 5; ++i) {
    const int64_t none = -1;
    record.m_i64RelatedObjectIdVec.SetElement(&none, i);
  }
  AppendReplyRecord(record, call.version, reply);
}

void AppendRecords(CatalogueStatement& q, const ServiceCall& call, EntryReply* reply) {
  while (q.Step()) {
    AppendRecord(q, call, reply);
  }
}

// The records of a safe's log, only those of the request's FileName with |one_file|.
void AnswerSafeLog(const ServiceCall& call, ServiceResult& result, bool one_file) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermList);
    if (AlertsOnly(call)) {
      return;
    }
    CatalogueStatement q = t.Prepare(
        std::string("SELECT ") + kColumns +
        "a.safe_code, a.safe_data FROM audit_log a WHERE a.safe_name = ?1 COLLATE NOCASE AND "
        "a.safe_code IS NOT NULL AND a.created >= ?2 AND (?3 = '' OR a.file_name = ?3 COLLATE "
        "NOCASE) ORDER BY a.id");
    q.Bind(1, safe.name).Bind(2, Since(call)).Bind(3, one_file ? RequestText(call, "FileName")
                                                               : std::string());
    AppendRecords(q, call, &result.reply);
  });
}

}  // namespace

void RecordAuditAction(CatalogueTransaction& t, const std::string& user, int32_t code,
                       const std::string& safe, const std::string& path) {
  std::string text = "U=" + user;
  if (!safe.empty()) {
    text += "/S=" + safe + "/F=" + path;
  }
  t.Prepare(
       "INSERT INTO audit_log (created, writer, safe_name, user_name, file_name, safe_code, "
       "safe_data, user_code, user_data) VALUES (?1, ?2, ?3, ?2, ?4, NULLIF(?5, -1), ?6, ?7, ?6)")
      .Bind(1, Now())
      .Bind(2, user)
      .Bind(3, safe)
      .Bind(4, path)
      .Bind(5, safe.empty() ? int64_t{-1} : int64_t{code})
      .Bind(6, text)
      .Bind(7, int64_t{code})
      .Run();
}

void RecordAuditAction(VaultEmulator& vault, const std::string& user, int32_t code,
                       const std::string& safe, const std::string& path) {
  try {
    vault.catalogue().Transact(
        [&](CatalogueTransaction& t) { RecordAuditAction(t, user, code, safe, path); });
  } catch (const CatalogueError&) {
  }
}

void HandleSafeLog(const ServiceCall& call, ServiceResult& result) {
  AnswerSafeLog(call, result, false);
}

void HandleFileLog(const ServiceCall& call, ServiceResult& result) {
  AnswerSafeLog(call, result, true);
}

// A user reads their own log; another user's needs the auditor's or the users admin's
// authorization.
void HandleUserLog(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const std::string user = RequestText(call, "UserName");
    RequireUser(t, user);
    if (!EqualsIgnoreCase(user, me.name) &&
        (me.authorizations & (kAuthAuditor | kAuthUsersAdmin)) == 0) {
      throw ServiceRefusal{kEmuNoVaultPermission, "read the audit log of User " + user};
    }
    if (AlertsOnly(call)) {
      return;
    }
    CatalogueStatement q = t.Prepare(std::string("SELECT ") + kColumns +
                                     "a.user_code, a.user_data FROM audit_log a WHERE "
                                     "a.user_name = ?1 COLLATE NOCASE AND a.user_code IS NOT "
                                     "NULL AND a.created >= ?2 ORDER BY a.id");
    q.Bind(1, user).Bind(2, Since(call));
    AppendRecords(q, call, &result.reply);
  });
}

// The records of the safes the caller may list whose names match SafePattern, with the
// caller's own records outside any safe when IncludeUserLog is "Y"; filtered by UserPattern,
// FileName, the action codes of LogSumFilterMsgCodes, the dates and LogDays; newest first with
// LogSumOptions bit 0; at most MaxRecordsToOutput (-1: all).
void HandleLogSum(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    if (AlertsOnly(call)) {
      return;
    }
    const std::string safe_pattern = RequestText(call, "SafePattern");
    const std::string user_pattern = RequestText(call, "UserPattern");
    const std::string file_name = RequestText(call, "FileName");
    const bool with_user_log = RequestYes(call, "IncludeUserLog");
    const int64_t from = RequestNumber(call, "FromDate", 0);
    const int64_t to = RequestNumber(call, "ToDate", 0);
    const int64_t most = RequestNumber(call, "MaxRecordsToOutput", -1);
    const bool newest_first = (RequestNumber(call, "LogSumOptions", 0) & 0x1) != 0;
    // The action codes asked for (none: every code).
    const std::set<int64_t> codes =
        RequestNumberList(RequestText(call, "LogSumFilterMsgCodes"), "LogSumFilterMsgCodes");
    CatalogueStatement q = t.Prepare(
        std::string("SELECT ") + kColumns +
        "COALESCE(a.safe_code, a.user_code), CASE WHEN a.safe_code IS NULL THEN a.user_data "
        "ELSE a.safe_data END, a.safe_name, a.user_name, a.file_name, a.safe_code IS NULL, "
        "EXISTS (SELECT 1 FROM safes s JOIN owners o ON o.safe_id = s.id WHERE s.name = "
        "a.safe_name AND o.user_id = ?1 AND (o.permissions & ?2) <> 0) "
        "FROM audit_log a WHERE a.created >= ?3 AND (?4 = 0 OR a.created >= ?4) AND "
        "(?5 = 0 OR a.created <= ?5) AND (a.safe_code IS NOT NULL OR a.user_code IS NOT NULL) "
        "ORDER BY a.id " +
        std::string(newest_first ? "DESC" : "ASC"));
    q.Bind(1, me.id).Bind(2, kPermList).Bind(3, Since(call)).Bind(4, from).Bind(5, to);
    int64_t sent = 0;
    while (q.Step() && (most < 0 || sent < most)) {
      const bool user_only = q.Int(11) != 0;
      const bool listed = q.Int(12) != 0;
      const std::string safe = q.Text(8);
      const std::string user = q.Text(9);
      const bool wanted =
          user_only ? with_user_log && EqualsIgnoreCase(user, me.name)
                    : listed && WildcardMatch(safe_pattern, safe) &&
                          (file_name.empty() || EqualsIgnoreCase(file_name, q.Text(10)));
      if (!wanted || !WildcardMatch(user_pattern, user) ||
          (!codes.empty() && codes.count(q.Int(6)) == 0)) {
        continue;
      }
      AppendRecord(q, call, &result.reply);
      ++sent;
    }
  });
}
