// The services that change one file or folder of a safe, answered from the vault catalogue:
// "DelFile", "UndeleteFileServ", "LockFileServ", "UnLockFileServ", "MoveFileInSafeServ" and
// "MoveFolderInSafeServ". The file services answer with the changed file's record (type 12).
// emulator/README.md says what each one answers.
#include <ctime>
#include <string>

#include "emulator/process/AuditTrail.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/services/FileListService.h"
#include "emulator/process/VaultEmulator.h"

namespace {

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// A catalogue file as these services see it.
struct CatalogueFile {
  int64_t id = 0;
  std::string locked_by;
  bool deleted = false;
};

// "Root\Folder\name" (or a name in Root) as its folder and name.
void SplitPath(const std::string& path, std::string& folder, std::string& name) {
  const size_t cut = path.rfind('\\');
  folder = cut == std::string::npos ? "Root" : path.substr(0, cut);
  name = cut == std::string::npos ? path : path.substr(cut + 1);
}

int64_t FolderId(CatalogueTransaction& t, const CatalogueSafe& safe, const std::string& folder) {
  CatalogueStatement q =
      t.Prepare("SELECT id FROM folders WHERE safe_id = ?1 AND path = ?2 AND deleted = 0");
  q.Bind(1, safe.id).Bind(2, folder);
  if (!q.Step()) {
    throw ServiceRefusal{kEmuUnknownFolder, folder};
  }
  return q.Int(0);
}

// The file at |path| that is deleted (|deleted|) or not; QELTS828E when there is none.
CatalogueFile RequireFile(CatalogueTransaction& t, const CatalogueSafe& safe,
                          const std::string& path, bool deleted) {
  std::string folder;
  std::string name;
  SplitPath(path, folder, name);
  CatalogueStatement q = t.Prepare(
      "SELECT f.id, f.locked_by, f.deleted FROM files f JOIN folders d ON d.id = f.folder_id "
      "WHERE f.safe_id = ?1 AND d.path = ?2 AND f.name = ?3 AND ((?4 = 0 AND f.deleted = 0) OR "
      "(?4 <> 0 AND f.deleted <> 0))");
  q.Bind(1, safe.id).Bind(2, folder).Bind(3, name).Bind(4, deleted ? 1 : 0);
  if (!q.Step()) {
    throw ServiceRefusal{kEmuUnknownFile, path};
  }
  return {q.Int(0), q.Text(1), q.Int(2) != 0};
}

// A file locked by another user is refused unless |force|.
void RequireNotLockedByOther(const CatalogueFile& file, const CatalogueCaller& me,
                             const std::string& path, bool force) {
  if (!force && !file.locked_by.empty() && !EqualsIgnoreCase(file.locked_by, me.name)) {
    throw ServiceRefusal{kEmuFileLocked, path};
  }
}

void SetLock(CatalogueTransaction& t, const CatalogueFile& file, const std::string& by) {
  t.Prepare("UPDATE files SET locked_by = ?2, lock_date = ?3 WHERE id = ?1")
      .Bind(1, file.id)
      .Bind(2, by)
      .Bind(3, by.empty() ? 0 : Now())
      .Run();
}

// Lock (|lock|) or unlock: the file must not be locked by another user; a lock names the
// caller as its holder.
void ChangeLock(const ServiceCall& call, ServiceResult& result, bool lock) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermStore);
    const std::string path = RequestText(call, "FileName");
    const CatalogueFile file = RequireFile(t, safe, path, false);
    RequireNotLockedByOther(file, me, path, false);
    SetLock(t, file, lock ? me.name : "");
    AppendCatalogueFile(t, safe, file.id, call, &result.reply);
  });
}

}  // namespace

void HandleDelFile(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermDelete);
    const std::string path = RequestText(call, "FileName");
    const CatalogueFile file = RequireFile(t, safe, path, false);
    RequireNotLockedByOther(file, me, path, RequestYes(call, "FORCEIFILOCK"));
    t.Prepare("UPDATE files SET deleted = ?2, deleted_by = ?3 WHERE id = ?1")
        .Bind(1, file.id)
        .Bind(2, Now())
        .Bind(3, me.name)
        .Run();
    RecordAuditAction(t, me.name, kAuditActionDelete, safe.name, path);
    AppendCatalogueFile(t, safe, file.id, call, &result.reply);
  });
}

void HandleUndeleteFile(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermDelete);
    const std::string path = RequestText(call, "FileName");
    const CatalogueFile file = RequireFile(t, safe, path, true);
    t.Prepare("UPDATE files SET deleted = 0, deleted_by = '' WHERE id = ?1").Bind(1, file.id).Run();
    AppendCatalogueFile(t, safe, file.id, call, &result.reply);
  });
}

void HandleLockFile(const ServiceCall& call, ServiceResult& result) {
  ChangeLock(call, result, true);
}

void HandleUnLockFile(const ServiceCall& call, ServiceResult& result) {
  ChangeLock(call, result, false);
}

void HandleMoveFileInSafe(const ServiceCall& call, ServiceResult& result) {
  StoredFileKey from;
  StoredFileKey to;
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermStore | kPermDelete);
    const std::string source = RequestText(call, "Source");
    const CatalogueFile file = RequireFile(t, safe, source, false);
    RequireNotLockedByOther(file, me, source, RequestYes(call, "FORCEIFILOCK"));
    std::string folder;
    std::string name;
    SplitPath(RequestText(call, "Destination"), folder, name);
    const int64_t folder_id = FolderId(t, safe, folder);
    CatalogueStatement taken =
        t.Prepare("SELECT id FROM files WHERE folder_id = ?1 AND name = ?2 AND id <> ?3");
    taken.Bind(1, folder_id).Bind(2, name).Bind(3, file.id);
    if (name.empty() || taken.Step()) {
      throw ServiceRefusal{kEmuBadParameter, "Destination"};
    }
    // The names the file is stored under, as the catalogue keeps them.
    CatalogueStatement was = t.Prepare(
        "SELECT d.path, f.name FROM files f JOIN folders d ON d.id = f.folder_id WHERE f.id = ?1");
    was.Bind(1, file.id);
    if (was.Step()) {
      from = {safe.name, was.Text(0), was.Text(1)};
    }
    CatalogueStatement into = t.Prepare("SELECT path FROM folders WHERE id = ?1");
    into.Bind(1, folder_id);
    to = {safe.name, into.Step() ? into.Text(0) : folder, name};
    t.Prepare("UPDATE files SET folder_id = ?2, name = ?3 WHERE id = ?1")
        .Bind(1, file.id)
        .Bind(2, folder_id)
        .Bind(3, name)
        .Run();
    AppendCatalogueFile(t, safe, file.id, call, &result.reply);
  });
  // The content goes along, so that the file is retrieved under its new name.
  if (result.reply.rc == 0 && !from.file.empty()) {
    call.emulator->files().MoveFile(from, to);
  }
}

// The folder, its sub-folders and their files go to the destination path, whose parent must
// exist; a destination that exists already, or one inside the folder itself, is refused.
void HandleMoveFolderInSafe(const ServiceCall& call, ServiceResult& result) {
  std::string safe_name;
  std::string moved_from;
  std::string moved_to;
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    const CatalogueSafe safe = RequireSafe(t, RequestText(call, "SafeName"));
    RequireOpenSafe(t, safe, me, kPermCreateFolder | kPermDeleteFolder);
    const std::string from = FolderPath(RequestText(call, "Source"));
    const std::string to = FolderPath(RequestText(call, "Destination"));
    safe_name = safe.name;
    moved_from = from;
    moved_to = to;
    (void)FolderId(t, safe, from);
    const bool inside = to.size() > from.size() && to[from.size()] == '\\' &&
                        EqualsIgnoreCase(from, std::string_view(to).substr(0, from.size()));
    CatalogueStatement exists =
        t.Prepare("SELECT id FROM folders WHERE safe_id = ?1 AND path = ?2");
    exists.Bind(1, safe.id).Bind(2, to);
    if (EqualsIgnoreCase(from, "Root") || inside || exists.Step()) {
      throw ServiceRefusal{kEmuFolderExists, to};
    }
    std::string parent;
    std::string last;
    SplitPath(to, parent, last);
    (void)FolderId(t, safe, parent);
    t.Prepare(
         "UPDATE folders SET path = ?3 || substr(path, length(?2) + 1) WHERE safe_id = ?1 AND "
         "(path = ?2 OR lower(substr(path, 1, length(?2) + 1)) = lower(?2 || '\\'))")
        .Bind(1, safe.id)
        .Bind(2, from)
        .Bind(3, to)
        .Run();
  });
  if (result.reply.rc == 0) {
    call.emulator->files().MoveFolder(safe_name, moved_from, moved_to);
  }
}
