// "WasObjectReplicatedByRequiredDRsServ": whether every disaster-recovery replica holds the
// newest change of an object (emulator/services/ReplicationJournal.h). Object type 0 without a
// safe or file name asks for the caller's own password; any other asks for the file named by
// SafeName and FileName ("folder\name", the folder "Root" when none is given). The answer is one
// record 53 whose value is 1 when the replicas have the object and 0 when one lags behind it
// (emulator/README.md); a vault without replicas has every object replicated.
#include "emulator/services/ReplicationJournal.h"

#include <ctime>

#include "emulator/CatalogueService.h"
#include "emulator/ReplyRecords.h"
#include "emulator/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"

void JournalChange(CatalogueTransaction& t, int64_t object_type, std::string_view safe,
                   std::string_view name) {
  t.Prepare(
       "INSERT INTO replication_journal (object_type, safe_name, object_name, changed) "
       "VALUES (?1, ?2, ?3, ?4)")
      .Bind(1, object_type)
      .Bind(2, safe)
      .Bind(3, name)
      .Bind(4, static_cast<int64_t>(std::time(nullptr)))
      .Run();
}

bool SetReplicaState(VaultEmulator& vault, const std::string& name, ReplicaState state) {
  if (name.empty()) {
    return false;
  }
  try {
    vault.catalogue().Transact([&](CatalogueTransaction& t) {
      if (state == ReplicaState::kRemoved) {
        t.Prepare("DELETE FROM dr_replicas WHERE name = ?1").Bind(1, name).Run();
        return;
      }
      t.Prepare("INSERT INTO dr_replicas (name) VALUES (?1) ON CONFLICT (name) DO NOTHING")
          .Bind(1, name)
          .Run();
      if (state == ReplicaState::kUp) {
        t.Prepare("UPDATE dr_replicas SET lagging = 0 WHERE name = ?1").Bind(1, name).Run();
        return;
      }
      // A replica that lags already keeps the point where it stopped.
      t.Prepare(
           "UPDATE dr_replicas SET lagging = 1, replicated_through = "
           "(SELECT COALESCE(MAX(id), 0) FROM replication_journal) "
           "WHERE name = ?1 AND lagging = 0")
          .Bind(1, name)
          .Run();
    });
  } catch (const CatalogueError&) {
    return false;
  }
  return true;
}

void HandleWasObjectReplicatedByRequiredDRs(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const int64_t type = RequestNumber(call, "ReplicationObjectType", 0);
    const std::string safe = RequestText(call, "SafeName");
    std::string name = RequestText(call, "FileName");
    int64_t kind = kJournalFile;
    if (type == 0 && safe.empty() && name.empty()) {
      kind = kJournalPassword;
      name = me.name;
    } else {
      if (safe.empty() || name.empty()) {
        throw ServiceRefusal{kEmuBadParameter, safe.empty() ? "SafeName" : "FileName"};
      }
      const size_t slash = name.rfind('\\');
      name = slash == std::string::npos
                 ? "Root\\" + name
                 : FolderPath(name.substr(0, slash)) + name.substr(slash);
    }
    CatalogueStatement newest = t.Prepare(
        "SELECT COALESCE(MAX(id), 0) FROM replication_journal "
        "WHERE object_type = ?1 AND safe_name = ?2 AND object_name = ?3");
    newest.Bind(1, kind).Bind(2, kind == kJournalPassword ? std::string() : safe).Bind(3, name);
    const int64_t change = newest.Step() ? newest.Int(0) : 0;
    CatalogueStatement behind = t.Prepare(
        "SELECT COUNT(*) FROM dr_replicas WHERE lagging <> 0 AND replicated_through < ?1");
    behind.Bind(1, change);
    const bool replicated = !behind.Step() || behind.Int(0) == 0;
    FileSizeChangesCounterOutputNG answer;
    answer.m_FileSizeChangesCounter.SetValue(replicated ? 1 : 0);
    AppendReplyRecord(answer, call.version, &result.reply);
  });
}
