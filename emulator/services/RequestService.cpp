// The services on requests for confirmation, answered from the vault catalogue: the list of the
// requests a user made or is to confirm, a supervisor's confirmation or rejection, the actions a
// request received, and the deletion and hiding of a request. emulator/README.md says what each
// one answers and who may ask.
#include <ctime>
#include <string>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"
#include "nimbrageneric/NimbraSedes/NBVRequestRecords.h"

namespace {

constexpr int64_t kPermSupervise = 0x20;
constexpr int64_t kStateWaiting = 1;
constexpr int64_t kStateConfirmed = 2;
constexpr int64_t kStateRejected = 4;

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

struct CatalogueRequest {
  int64_t id = 0;
  int64_t user_id = 0;
};

// The request of |safe| with the id the call names; QELTS891E when there is none.
CatalogueRequest RequireRequest(CatalogueTransaction& t, const CatalogueSafe& safe,
                                const ServiceCall& call) {
  CatalogueStatement q = t.Prepare("SELECT id, user_id FROM requests WHERE id = ?1 AND safe_id = ?2");
  q.Bind(1, RequestNumber(call, "RequestID")).Bind(2, safe.id);
  if (!q.Step()) {
    throw ServiceRefusal{kEmuUnknownRequest, RequestText(call, "RequestID")};
  }
  return {q.Int(0), q.Int(1)};
}

bool IsSupervisor(CatalogueTransaction& t, const CatalogueSafe& safe, const CatalogueCaller& me) {
  const std::optional<CatalogueOwner> owner = FindOwner(t, safe, me.id);
  return owner.has_value() && (owner->permissions & kPermSupervise) != 0;
}

void AppendRequest(CatalogueTransaction& t, int64_t id, const ServiceCall& call,
                   EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT r.user_id, u.name, r.reason, r.safe_id, s.name, r.object_type, r.file_path, "
      "r.state, r.required, r.access_type, r.created, r.expires, r.usable_from, r.usable_to, "
      "r.file_id, "
      "(SELECT COUNT(*) FROM request_actions a WHERE a.request_id = r.id AND a.action = 1), "
      "(SELECT COUNT(*) FROM request_actions a WHERE a.request_id = r.id AND a.action = 0), "
      "(SELECT MAX(created) FROM request_actions a WHERE a.request_id = r.id) "
      "FROM requests r JOIN users u ON u.id = r.user_id JOIN safes s ON s.id = r.safe_id "
      "WHERE r.id = ?1");
  q.Bind(1, id);
  if (!q.Step()) {
    return;
  }
  const int64_t confirmed = q.Int(15);
  SafeRequestOutputNG request;
  request.m_ReqId.SetValue(static_cast<int32_t>(id));
  request.m_UserName.Value().AssignUTF8(q.Text(1).c_str());
  request.m_szReqNote.Value().AssignUTF8(q.Text(2).c_str());
  request.m_i64SafeObjectId.SetValue(q.Int(3));
  request.m_i64UserObjectId.SetValue(q.Int(0));
  request.m_iObjectType.SetValue(static_cast<int32_t>(q.Int(5)));
  request.m_i18nSafeName.Value().AssignUTF8(q.Text(4).c_str());
  request.m_i18nFullFileName.Value().AssignUTF8(q.Text(6).c_str());
  request.m_iRequestState.SetValue(static_cast<int32_t>(q.Int(7)));
  request.m_iConfirmersCount.SetValue(static_cast<int32_t>(confirmed));
  request.m_iRejectersCount.SetValue(static_cast<int32_t>(q.Int(16)));
  request.m_iLeftCount.SetValue(static_cast<int32_t>(q.Int(8) > confirmed ? q.Int(8) - confirmed : 0));
  request.m_iRequestType.SetValue(static_cast<int32_t>(q.Int(9)));
  request.m_ttCreationDate.SetValue(static_cast<int32_t>(q.Int(10)));
  request.m_ttExpirationDate.SetValue(static_cast<int32_t>(q.Int(11)));
  request.m_ttLastExecuteDate.SetValue(static_cast<int32_t>(q.Int(17)));
  request.m_ttRequestUsableFrom.SetValue(static_cast<int32_t>(q.Int(12)));
  request.m_ttRequestUsableTo.SetValue(static_cast<int32_t>(q.Int(13)));
  request.m_FileNumber.SetValue(static_cast<uint32_t>(q.Int(14)));
  AppendReplyRecord(request, call.version, reply);
}

// Which requests a list shows the caller (RequestMyOrIncoming): 1 his own, 2 those on safes he
// supervises (not his own, not hidden by him), 0 both.
bool Selected(int64_t which, bool mine, bool incoming) {
  return which == 1 ? mine : which == 2 ? incoming : (mine || incoming);
}

}  // namespace

void HandleReqList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t which = RequestNumber(call, "RequestMyOrIncoming");
    const int64_t states = RequestNumber(call, "RequestStateMask", 15);
    const int64_t objects = RequestNumber(call, "ReqObjectType", 7);
    const int64_t only_id = RequestNumber(call, "RequestID");
    const int64_t invalid = RequestNumber(call, "ShowInvalidRequests");
    const bool unhandled_only = RequestYes(call, "ShowOnlyRequestsUserShouldHandle");
    const std::string safe_pattern = RequestText(call, "SafePattern");
    const std::string object_pattern = RequestText(call, "ObjectsPattern");
    const std::string requester_pattern = RequestText(call, "RequestorName");
    CatalogueStatement q = t.Prepare(
        "SELECT r.id, r.user_id, u.name, s.name, r.file_path, r.state, r.object_type, "
        "(SELECT (o.permissions & ?2) FROM owners o WHERE o.safe_id = r.safe_id AND o.user_id = ?1), "
        "EXISTS (SELECT 1 FROM request_hidden h WHERE h.request_id = r.id AND h.user_id = ?1), "
        "EXISTS (SELECT 1 FROM request_actions a WHERE a.request_id = r.id AND a.user_id = ?1) "
        "FROM requests r JOIN users u ON u.id = r.user_id JOIN safes s ON s.id = r.safe_id "
        "ORDER BY r.id");
    q.Bind(1, me.id).Bind(2, kPermSupervise);
    std::vector<int64_t> ids;
    while (q.Step()) {
      const bool mine = q.Int(1) == me.id;
      const bool incoming = !mine && q.Int(7) != 0 && q.Int(8) == 0;
      // The emulator's requests never become invalid: a list of only invalid ones is empty.
      if (!Selected(which, mine, incoming) || invalid == 2 ||
          (only_id != 0 && q.Int(0) != only_id) || (q.Int(5) & states) == 0 ||
          (q.Int(6) & objects) == 0 || (unhandled_only && incoming && q.Int(9) != 0) ||
          !WildcardMatch(safe_pattern, q.Text(3)) || !WildcardMatch(object_pattern, q.Text(4)) ||
          !WildcardMatch(requester_pattern, q.Text(2))) {
        continue;
      }
      ids.push_back(q.Int(0));
    }
    for (int64_t id : ids) {
      AppendRequest(t, id, call, &result.reply);
    }
  });
}

void HandleConfirmReq(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    const CatalogueRequest request = RequireRequest(t, safe, call);
    // A requester does not confirm his own request; only the safe's supervisors act on it.
    if (request.user_id == me.id || !IsSupervisor(t, safe, me)) {
      throw ServiceRefusal{kEmuNoSafePermission, safe.name};
    }
    const bool confirm = RequestYes(call, "RequestConfirm");
    t.Prepare(
         "INSERT OR REPLACE INTO request_actions (request_id, user_id, action, reason, created) "
         "VALUES (?1, ?2, ?3, ?4, ?5)")
        .Bind(1, request.id)
        .Bind(2, me.id)
        .Bind(3, confirm ? 1 : 0)
        .Bind(4, RequestText(call, "OperationReason"))
        .Bind(5, Now())
        .Run();
    // One rejection rejects; enough confirmations confirm; otherwise the request waits.
    t.Prepare(
         "UPDATE requests SET state = CASE "
         "WHEN EXISTS (SELECT 1 FROM request_actions a WHERE a.request_id = ?1 AND a.action = 0) "
         "THEN ?2 "
         "WHEN (SELECT COUNT(*) FROM request_actions a WHERE a.request_id = ?1 AND a.action = 1) "
         ">= required THEN ?3 ELSE ?4 END WHERE id = ?1")
        .Bind(1, request.id)
        .Bind(2, kStateRejected)
        .Bind(3, kStateConfirmed)
        .Bind(4, kStateWaiting)
        .Run();
    AppendRequest(t, request.id, call, &result.reply);
  });
}

void HandleConfirmationStatusList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    const CatalogueRequest request = RequireRequest(t, safe, call);
    if (request.user_id != me.id && !IsSupervisor(t, safe, me)) {
      throw ServiceRefusal{kEmuNoSafePermission, safe.name};
    }
    CatalogueStatement q = t.Prepare(
        "SELECT a.user_id, u.name, a.action, a.created, a.reason FROM request_actions a "
        "JOIN users u ON u.id = a.user_id WHERE a.request_id = ?1 ORDER BY a.created, u.name");
    q.Bind(1, request.id);
    while (q.Step()) {
      ConfirmationStatusListOutputNG status;
      status.m_i18nSupervisorName.Value().AssignUTF8(q.Text(1).c_str());
      status.m_i64SupervisorUserObjectId.SetValue(q.Int(0));
      status.m_iAction.SetValue(static_cast<int32_t>(q.Int(2)));
      status.m_ttActionDate.SetValue(static_cast<int32_t>(q.Int(3)));
      status.m_szNotes.Value().AssignUTF8(q.Text(4).c_str());
      AppendReplyRecord(status, call.version, &result.reply);
    }
  });
}

// Only the requester deletes a request; the supervisors hide it from their own lists.
void HandleDelReq(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    const CatalogueRequest request = RequireRequest(t, safe, call);
    if (request.user_id != me.id) {
      throw ServiceRefusal{kEmuNotYourRequest, RequestText(call, "RequestID")};
    }
    t.Prepare("DELETE FROM requests WHERE id = ?1").Bind(1, request.id).Run();
  });
}

void HandleHideReq(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    const CatalogueRequest request = RequireRequest(t, safe, call);
    if (!IsSupervisor(t, safe, me)) {
      throw ServiceRefusal{kEmuNoSafePermission, safe.name};
    }
    t.Prepare("INSERT OR IGNORE INTO request_hidden (request_id, user_id) VALUES (?1, ?2)")
        .Bind(1, request.id)
        .Bind(2, me.id)
        .Run();
  });
}
