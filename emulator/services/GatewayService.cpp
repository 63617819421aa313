// The services that file-system gateways call on the files of a safe, answered from the vault
// catalogue: byte-range locks ("ByteLevelLockServ"), the unlock through the gateway
// ("UnLockFileThroughGWServ"), the release of a lock type in a whole safe
// ("ReleaseGwLocksServ"), the files a gateway holds locked ("FindLockedFilesThroughGWServ")
// and the CIFS attributes of a file ("SetCIFSFileAttributesServ"). The file services answer
// with the file's record (type 12). emulator/README.md says what each one answers.
#include <string>
#include <vector>

#include "emulator/services/CatalogueService.h"
#include "emulator/services/FileListService.h"

namespace {

// The lock type of a byte-range lock: the gateway's own (neither flag of an SMB lock).
constexpr int64_t kByteRangeLockType = 0;

}  // namespace

// Locks bytes LockBeginOffest to LockEndOffest (both included) of the file for UserName (the
// caller when none is named). A range that overlaps one held for another user, or a file that
// another user has locked whole, is refused.
void HandleByteLevelLock(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermStore);
    const std::string path = RequestText(call, "FileName");
    const int64_t file_id = RequireCatalogueFile(t, safe, path);
    std::string holder = RequestText(call, "UserName");
    if (holder.empty()) {
      holder = me.name;
    }
    const int64_t begin = RequestNumber(call, "LockBeginOffest");
    const int64_t end = RequestNumber(call, "LockEndOffest");
    if (begin < 0 || end < begin) {
      throw ServiceRefusal{kEmuBadParameter, "LockEndOffest"};
    }
    CatalogueStatement whole = t.Prepare("SELECT locked_by FROM files WHERE id = ?1");
    whole.Bind(1, file_id);
    if (whole.Step() && !whole.Text(0).empty() && !EqualsIgnoreCase(whole.Text(0), holder)) {
      throw ServiceRefusal{kEmuFileLocked, path};
    }
    CatalogueStatement overlap = t.Prepare(
        "SELECT id FROM gateway_locks WHERE file_id = ?1 AND user_name <> ?2 AND lock_begin <= ?4 "
        "AND lock_end >= ?3");
    overlap.Bind(1, file_id).Bind(2, holder).Bind(3, begin).Bind(4, end);
    if (overlap.Step()) {
      throw ServiceRefusal{kEmuFileLocked, path};
    }
    t.Prepare(
         "INSERT INTO gateway_locks (file_id, user_name, lock_begin, lock_end, lock_type) VALUES "
         "(?1, ?2, ?3, ?4, ?5)")
        .Bind(1, file_id)
        .Bind(2, holder)
        .Bind(3, begin)
        .Bind(4, end)
        .Bind(5, kByteRangeLockType)
        .Run();
    AppendCatalogueFile(t, safe, file_id, call, &result.reply);
  });
}

// Ends the caller's hold on the file: its byte ranges, and its lock of the whole file. It works
// on a safe that is not open.
void HandleUnLockFileThroughGW(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermStore);
    const std::string path = RequestText(call, "FileName");
    const int64_t file_id = RequireCatalogueFile(t, safe, path);
    t.Prepare("DELETE FROM gateway_locks WHERE file_id = ?1 AND user_name = ?2")
        .Bind(1, file_id)
        .Bind(2, me.name)
        .Run();
    t.Prepare(
         "UPDATE files SET locked_by = '', lock_date = 0 WHERE id = ?1 AND locked_by = ?2 COLLATE "
         "NOCASE")
        .Bind(1, file_id)
        .Bind(2, me.name)
        .Run();
    AppendCatalogueFile(t, safe, file_id, call, &result.reply);
  });
}

// Drops every gateway lock of the type GwLockType on the files of the safe, whoever holds it:
// the safe's administrators' service (a gateway that restarts).
void HandleReleaseGwLocks(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermAdminister);
    t.Prepare(
         "DELETE FROM gateway_locks WHERE lock_type = ?2 AND file_id IN (SELECT id FROM files "
         "WHERE safe_id = ?1)")
        .Bind(1, safe.id)
        .Bind(2, RequestNumber(call, "GwLockType"))
        .Run();
  });
}

// The files of the safe (not deleted) that gateways hold byte ranges of, by folder and name.
void HandleFindLockedFilesThroughGW(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOwner(t, safe, me, kPermList);
    CatalogueStatement q = t.Prepare(
        "SELECT DISTINCT f.id, d.path, f.name FROM gateway_locks g JOIN files f ON f.id = "
        "g.file_id JOIN folders d ON d.id = f.folder_id WHERE f.safe_id = ?1 AND f.deleted = 0 "
        "ORDER BY d.path, f.name");
    q.Bind(1, safe.id);
    std::vector<int64_t> files;
    while (q.Step()) {
      files.push_back(q.Int(0));
    }
    for (const int64_t file_id : files) {
      AppendCatalogueFile(t, safe, file_id, call, &result.reply);
    }
  });
}

// Keeps CIFSFileAttributes as the file's attributes; the file lists answer them from then on.
void HandleSetCIFSFileAttributes(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermStore);
    const int64_t file_id = RequireCatalogueFile(t, safe, RequestText(call, "FileName"));
    const int64_t attributes = RequestNumber(call, "CIFSFileAttributes");
    if (attributes < 0 || attributes > 0xFFFFFFFFLL) {
      throw ServiceRefusal{kEmuBadParameter, "CIFSFileAttributes"};
    }
    t.Prepare(
         "INSERT INTO file_cifs_attributes (file_id, attributes) VALUES (?1, ?2) ON CONFLICT "
         "(file_id) DO UPDATE SET attributes = excluded.attributes")
        .Bind(1, file_id)
        .Bind(2, attributes)
        .Run();
    AppendCatalogueFile(t, safe, file_id, call, &result.reply);
  });
}
