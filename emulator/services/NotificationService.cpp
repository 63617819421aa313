// The notification and monitoring services, answered from the vault catalogue: registrations
// for the notifications of a process on a vault entity, the publishing of one (which lists the
// users registered for it), the wait for the next one (held until one is published), and the
// monitoring data of the vault's components. emulator/README.md says what each one answers.
#include <chrono>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVNotificationRecords.h"

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// The entity a notification request names. FileName is the folder and the object name joined
// by a backslash; an object name holds none, so the last one parts them.
struct Entity {
  int64_t process_type = 0;
  int64_t entity_type = 0;
  std::string safe;
  std::string folder;
  std::string file;
  std::string name;
};

Entity EntityOf(const ServiceCall& call) {
  Entity e;
  e.process_type = RequestNumber(call, "ProcessType");
  e.entity_type = RequestNumber(call, "VaultEntityType");
  e.safe = RequestText(call, "SafeName");
  const std::string pair = RequestText(call, "FileName");
  const size_t cut = pair.rfind('\\');
  if (cut != std::string::npos) {
    e.folder = pair.substr(0, cut);
    e.file = pair.substr(cut + 1);
  }
  e.name = RequestText(call, "VaultEntityName");
  return e;
}

// An entity in a safe is the business of the safe's owners only.
void RequireEntityAccess(CatalogueTransaction& t, const Entity& e, const CatalogueCaller& me) {
  if (!e.safe.empty()) {
    RequireOwner(t, RequireSafe(t, e.safe), me, 0);
  }
}

template <typename Record>
void FillEntityFields(Record& r, const Entity& e) {
  r.m_iProcessType.SetValue(static_cast<int32_t>(e.process_type));
  r.m_sVaultEntityType.SetValue(static_cast<int16_t>(e.entity_type));
  r.m_SafeName.Value().AssignUTF8(e.safe.c_str());
  r.m_FolderName.Value().AssignUTF8(e.folder.c_str());
  r.m_FileName.Value().AssignUTF8(e.file.c_str());
  r.m_VaultEntityName.Value().AssignUTF8(e.name.c_str());
}

// The registration |id| as record 80 (registered) or 81 (unregistered).
template <typename Record>
void AppendRegistration(int64_t id, const Entity& e, int64_t valid_days, const ServiceCall& call,
                        EntryReply* reply) {
  Record r;
  r.m_i64RegistrationId.SetValue(id);
  FillEntityFields(r, e);
  r.m_iRegistrationValidDays.SetValue(static_cast<int32_t>(valid_days));
  AppendReplyRecord(r, call.version, reply);
}

constexpr char kMatchingRegistrations[] =
    "FROM notification_registrations r JOIN users u ON u.id = r.user_id "
    "WHERE r.process_type = ?1 AND r.entity_type = ?2 AND r.safe_name = ?3 AND r.folder = ?4 "
    "AND r.file_name = ?5 AND r.entity_name = ?6";

// How long a wait holds its answer back at most.
constexpr int kNotificationHoldSeconds = 300;

// Rings the vault's notification bell when the publish that made it has ended (its catalogue
// transaction committed or rolled back), so that the waits look again.
struct RingAfterCommit {
  const ServiceCall& call;
  ~RingAfterCommit() {
    if (call.emulator != nullptr) {
      call.emulator->notifications().Ring();
    }
  }
};

// Appends the first notification after |stamp| that |me| is registered for; false when there
// is none yet.
bool AppendNextNotification(CatalogueTransaction& t, const CatalogueCaller& me, int64_t stamp,
                            const ServiceCall& call, EntryReply* reply) {
  CatalogueStatement q = t.Prepare(
      "SELECT n.id, r.id, n.process_type, n.process_phase, n.entity_type, n.safe_name, "
      "n.folder, n.file_name, n.entity_name, n.data, n.options, n.created, n.publisher "
      "FROM notifications n JOIN notification_registrations r ON r.user_id = ?1 "
      "AND r.process_type = n.process_type AND r.entity_type = n.entity_type "
      "AND r.safe_name = n.safe_name AND r.folder = n.folder AND r.file_name = n.file_name "
      "AND r.entity_name = n.entity_name WHERE n.id > ?2 ORDER BY n.id LIMIT 1");
  q.Bind(1, me.id).Bind(2, stamp);
  if (!q.Step()) {
    return false;
  }
  NotificationDetailsOutputNG n;
  n.m_i64NotificationStamp.SetValue(q.Int(0));
  n.m_i64RegistrationId.SetValue(q.Int(1));
  n.m_iProcessType.SetValue(static_cast<int32_t>(q.Int(2)));
  n.m_sProcessPhase.SetValue(static_cast<int16_t>(q.Int(3)));
  n.m_sVaultEntityType.SetValue(static_cast<int16_t>(q.Int(4)));
  n.m_SafeName.Value().AssignUTF8(q.Text(5).c_str());
  n.m_FolderName.Value().AssignUTF8(q.Text(6).c_str());
  n.m_FileName.Value().AssignUTF8(q.Text(7).c_str());
  n.m_VaultEntityName.Value().AssignUTF8(q.Text(8).c_str());
  n.m_NotificationData.Value().AssignUTF8(q.Text(9).c_str());
  n.m_i64Options.SetValue(q.Int(10));
  n.m_i64PublishRequestId.SetValue(q.Int(0));
  n.m_PublishTime.SetValue(static_cast<int32_t>(q.Int(11)));
  n.m_PublisherUserName.Value().AssignUTF8(q.Text(12).c_str());
  AppendReplyRecord(n, call.version, reply);
  return true;
}

}  // namespace

void HandleRegisterMeForNotification(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const Entity e = EntityOf(call);
    RequireEntityAccess(t, e, me);
    const int64_t days = RequestNumber(call, "RegistrationValidDays");
    t.Prepare(
         "INSERT INTO notification_registrations (user_id, process_type, entity_type, "
         "safe_name, folder, file_name, entity_name, valid_days, created) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)")
        .Bind(1, me.id)
        .Bind(2, e.process_type)
        .Bind(3, e.entity_type)
        .Bind(4, e.safe)
        .Bind(5, e.folder)
        .Bind(6, e.file)
        .Bind(7, e.name)
        .Bind(8, days)
        .Bind(9, Now())
        .Run();
    AppendRegistration<RegisterMeForNotificationOutputNG>(t.LastInsertId(), e, days, call,
                                                          &result.reply);
  });
}

void HandleUnregisterMeForNotification(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const Entity e = EntityOf(call);
    CatalogueStatement q = t.Prepare(
        std::string("SELECT r.id, r.valid_days ") + kMatchingRegistrations + " AND r.user_id = ?7");
    q.Bind(1, e.process_type)
        .Bind(2, e.entity_type)
        .Bind(3, e.safe)
        .Bind(4, e.folder)
        .Bind(5, e.file)
        .Bind(6, e.name)
        .Bind(7, me.id);
    if (!q.Step()) {
      throw ServiceRefusal{kEmuNotRegistered, e.name.empty() ? e.safe : e.name};
    }
    const int64_t id = q.Int(0);
    const int64_t days = q.Int(1);
    t.Prepare("DELETE FROM notification_registrations WHERE id = ?1").Bind(1, id).Run();
    AppendRegistration<UnregisterMeForNotificationOutputNG>(id, e, days, call, &result.reply);
  });
}

// The notification is kept for the waits to come; its answer lists the users registered for it
// (the emulator sends nothing, so none is reached: every one stays registered, status 0).
void HandlePublishNotification(const ServiceCall& call, ServiceResult& result) {
  RingAfterCommit ring{call};
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const Entity e = EntityOf(call);
    RequireEntityAccess(t, e, me);
    const int64_t now = Now();
    const int64_t options = RequestNumber(call, "NotificationOptions");
    const std::string data = RequestText(call, "NotificationData");
    t.Prepare(
         "INSERT INTO notifications (publisher_id, publisher, process_type, process_phase, "
         "entity_type, safe_name, folder, file_name, entity_name, data, options, created) "
         "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12)")
        .Bind(1, me.id)
        .Bind(2, me.name)
        .Bind(3, e.process_type)
        .Bind(4, RequestNumber(call, "ProcessPhase"))
        .Bind(5, e.entity_type)
        .Bind(6, e.safe)
        .Bind(7, e.folder)
        .Bind(8, e.file)
        .Bind(9, e.name)
        .Bind(10, data)
        .Bind(11, options)
        .Bind(12, now)
        .Run();
    const int64_t stamp = t.LastInsertId();
    CatalogueStatement q = t.Prepare(std::string("SELECT r.id, u.name, r.valid_days ") +
                                     kMatchingRegistrations + " ORDER BY r.id");
    q.Bind(1, e.process_type)
        .Bind(2, e.entity_type)
        .Bind(3, e.safe)
        .Bind(4, e.folder)
        .Bind(5, e.file)
        .Bind(6, e.name);
    std::vector<std::unique_ptr<RegisteredUsersListOutputNG>> users;
    while (q.Step()) {
      RegisteredUsersListOutputNG& user =
          *users.emplace_back(std::make_unique<RegisteredUsersListOutputNG>());
      user.m_i64NotificationStamp.SetValue(stamp);
      user.m_UserName.Value().AssignUTF8(q.Text(1).c_str());
      user.m_i64RegistrationId.SetValue(q.Int(0));
      user.m_iRegistrationValidDays.SetValue(static_cast<int32_t>(q.Int(2)));
    }
    PublishNotificationOutputNG published;
    FillEntityFields(published, e);
    published.m_sProcessPhase.SetValue(static_cast<int16_t>(RequestNumber(call, "ProcessPhase")));
    published.m_NotificationData.Value().AssignUTF8(data.c_str());
    published.m_i64PublishRequestId.SetValue(stamp);
    published.m_i64Options.SetValue(options);
    published.m_PublishStartTime.SetValue(static_cast<int32_t>(now));
    published.m_PublishEndTime.SetValue(static_cast<int32_t>(now));
    published.m_iNumberOfRegisteredUsers.SetValue(static_cast<int32_t>(users.size()));
    published.m_iNumberOfTargetUsers.SetValue(static_cast<int32_t>(users.size()));
    AppendReplyRecord(published, call.version, &result.reply);
    for (const auto& user : users) {
      AppendReplyRecord(*user, call.version, &result.reply);
    }
  });
}

// The first notification after NotificationStamp that the caller is registered for. The vault
// holds its answer back until one is published (by any session), its client hangs up (the
// client gives up after its own wait time), or kNotificationHoldSeconds passed: then it answers
// with no record.
void HandleWaitForNotification(const ServiceCall& call, ServiceResult& result) {
  const int64_t stamp = RequestNumber(call, "NotificationStamp");
  NotificationBell* bell = call.emulator != nullptr ? &call.emulator->notifications() : nullptr;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::seconds(kNotificationHoldSeconds);
  for (;;) {
    const uint64_t seen = bell != nullptr ? bell->Count() : 0;
    bool found = false;
    RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
      found = AppendNextNotification(t, me, stamp, call, &result.reply);
    });
    if (found || result.reply.rc != 0 || bell == nullptr || PeerHungUp(call) ||
        std::chrono::steady_clock::now() >= give_up) {
      return;
    }
    bell->WaitPast(seen, std::chrono::milliseconds(200));
  }
}

// The emulator is the one component it knows of: the vault itself, managing its files.
void HandleGetMonitorAggregativeData(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller&) {
    CatalogueStatement q = t.Prepare("SELECT COUNT(*) FROM files WHERE deleted = 0");
    q.Step();
    ComponentAggregativeOutputNG component;
    component.m_iConnectedComponentCount.SetValue(1);
    component.m_iComponentTotalCount.SetValue(1);
    component.m_i64NumberOfObjectsManaged.SetValue(q.Int(0));
    component.m_ComponentName.Value().AssignUTF8("Vault");
    AppendReplyRecord(component, call.version, &result.reply);
  });
}

void HandleGetMonitorDrillDownData(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    CatalogueStatement q = t.Prepare("SELECT COUNT(*) FROM files WHERE deleted = 0");
    q.Step();
    ComponentDrillDownOutputNG component;
    component.m_ComponentUserName.Value().AssignUTF8(me.name.c_str());
    component.m_ComponentIP.Value().AssignUTF8("127.0.0.1");
    component.m_IsLoggedOn.SetValue(true);
    component.m_LastLogonDate.SetValue(static_cast<int32_t>(Now()));
    component.m_i64NumberOfObjectsManaged.SetValue(q.Int(0));
    AppendReplyRecord(component, call.version, &result.reply);
  });
}
