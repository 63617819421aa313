// The vault's backups (emulator/README.md says what the emulator chooses where the client leaves
// the vault open):
// - "GenerateFullBackupServ" copies the current version of every file and password object of
//   every safe into a new backup of the pool, its blocks as they were stored, and answers the
//   backup's number (a record 53 first) and its files (records 47, "Safe\Root\...\name").
// - "BackupFilesListServ" lists the files of a safe in its newest backup made at or after
//   FromDate ("Root\...\name"); "BackupGetFileServ" sends one of them as a retrieve sends a
//   file, resumed from ResumeFromRecord.
// - "RestorePutFileServ" stores a file into a safe as a store does; the first put of a restore
//   makes the safe (its caller owns it), and a safe that a restore did not make is refused.
// - "FlushBinaryLogsServ" writes the changes the pool has not had yet into a new binary log
//   and lists the pool's binary logs with changes after LastReplicationTime.
// - "LoadMetadataToBackupDBServ": the emulator keeps no backup database; it answers a load for
//   a named pool of a safes admin.
// Backups and restores are for the safes admin and for the users with the backup (0x200) or
// restore (0x400) authorization.
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "emulator/CatalogueService.h"
#include "emulator/FileContentStore.h"
#include "emulator/FileTransferWire.h"
#include "emulator/ReplyRecords.h"
#include "emulator/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"

namespace {

constexpr int64_t kAuthBackup = 0x200;
constexpr int64_t kAuthRestore = 0x400;

void RequireRight(const CatalogueCaller& me, int64_t right, const char* what) {
  if ((me.authorizations & (kAuthSafesAdmin | right)) == 0) {
    throw ServiceRefusal{kEmuNoVaultPermission, what};
  }
}

std::string RequirePool(const ServiceCall& call) {
  std::string pool = RequestText(call, "BackupPoolName");
  if (pool.empty()) {
    throw ServiceRefusal{kEmuBadParameter, "BackupPoolName"};
  }
  return pool;
}

int64_t Now() { return static_cast<int64_t>(std::time(nullptr)); }

// Where backup |id| keeps its copies: a file store of its own in the state folder.
std::string BackupRoot(const VaultEmulator& vault, int64_t id) {
  return vault.state_dir() + "/backups/" + std::to_string(id);
}

bool CopyLocalFile(const std::string& from, const std::string& to) {
  std::unique_ptr<FILE, int (*)(FILE*)> in(std::fopen(from.c_str(), "rb"), &std::fclose);
  std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen(to.c_str(), "wb"), &std::fclose);
  if (!in || !out) {
    return false;
  }
  char buffer[65536];
  for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, in.get())) > 0;) {
    if (std::fwrite(buffer, 1, n, out.get()) != n) {
      return false;
    }
  }
  return std::ferror(in.get()) == 0 && std::fflush(out.get()) == 0;
}

// Version |version| of |key| in the vault's store, copied into |copy| as its only version.
bool CopyVersion(FileContentStore& files, uint32_t version, const StoredFileMeta& meta,
                 const StoredFileKey& key, FileContentStore& copy, std::string* out_why) {
  std::string data_path;
  if (!copy.BeginUpload(key, meta, false, &data_path, out_why)) {
    return false;
  }
  if (!CopyLocalFile(files.DataPath(key, version), data_path)) {
    copy.DropUpload(key);
    *out_why = "the blocks cannot be copied";
    return false;
  }
  std::string table_path;
  if (meta.offset_entries > 0) {
    table_path = data_path + ".ot";
    if (!CopyLocalFile(files.TablePath(key, version), table_path)) {
      copy.DropUpload(key);
      *out_why = "the offset table cannot be copied";
      return false;
    }
  }
  uint32_t copied = 0;
  return copy.CommitUpload(key, meta, table_path, &copied, out_why);
}

// One record 47; the date goes in 32 bits, as the record carries it.
void AppendBackupFile(const ServiceCall& call, const std::string& name, int64_t modified,
                      int64_t object_type, int64_t size, EntryReply* reply) {
  BackupFilesListOutputNG file;
  file.m_szFullFileName.Value().AssignUTF8(name.c_str());
  file.m_LastModifiedDate.SetValue(static_cast<int32_t>(modified));
  file.m_ObjectType.SetValue(static_cast<int16_t>(object_type));
  file.m_i64FileSize.SetValue(size);
  AppendReplyRecord(file, call.version, reply);
}

// The backup's head: its number, as the one 64-bit value of a record 53.
void AppendBackupNumber(const ServiceCall& call, int64_t id, EntryReply* reply) {
  FileSizeChangesCounterOutputNG head;
  head.m_FileSizeChangesCounter.SetValue(static_cast<uint64_t>(id));
  AppendReplyRecord(head, call.version, reply);
}

// The request's folder as the catalogue keeps it ("Root" when none is given).
std::string RequestFolder(const ServiceCall& call) {
  const std::string folder = FolderPath(RequestText(call, "FolderName"));
  return folder.empty() ? std::string("Root") : folder;
}

// A 32-bit time of the request widened to the 64-bit time nearest to now, so that the low 32
// bits a client sends compare with the vault's own times after 2038 as well.
int64_t WidenTime(int64_t sent) {
  constexpr int64_t kWrap = int64_t{1} << 32;
  const int64_t now = Now();
  int64_t time = (now & ~(kWrap - 1)) | static_cast<int64_t>(static_cast<uint32_t>(sent));
  if (time > now + kWrap / 2) {
    time -= kWrap;
  } else if (time < now - kWrap / 2) {
    time += kWrap;
  }
  return time;
}

}  // namespace

void HandleLoadMetadataToBackupDatabase(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction&, const CatalogueCaller& me) {
    if ((me.authorizations & kAuthSafesAdmin) == 0) {
      throw ServiceRefusal{kEmuNoVaultPermission, "load the backup database"};
    }
    RequirePool(call);
  });
}

void HandleGenerateFullBackup(const ServiceCall& call, ServiceResult& result) {
  VaultEmulator& vault = *call.emulator;
  std::string root;
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthBackup, "back up the vault");
    const std::string pool = RequirePool(call);
    const int64_t now = Now();
    t.Prepare("INSERT INTO backups (pool, created, created_by) VALUES (?1, ?2, ?3)")
        .Bind(1, pool)
        .Bind(2, now)
        .Bind(3, me.name)
        .Run();
    const int64_t id = t.LastInsertId();
    root = BackupRoot(vault, id);
    AppendBackupNumber(call, id, &result.reply);
    FolderFileStore copy(root);
    CatalogueStatement q = t.Prepare(
        "SELECT s.name, fo.path, f.name, f.object_type, v.created FROM files f "
        "JOIN safes s ON s.id = f.safe_id JOIN folders fo ON fo.id = f.folder_id "
        "JOIN file_versions v ON v.file_id = f.id AND v.version = "
        "(SELECT MAX(version) FROM file_versions WHERE file_id = f.id) "
        "WHERE f.deleted = 0 ORDER BY s.name, fo.path, f.name");
    while (q.Step()) {
      const StoredFileKey key{q.Text(0), q.Text(1), q.Text(2)};
      uint32_t version = 0;
      StoredFileMeta meta;
      if (!vault.files().Latest(key, &version, &meta)) {
        continue;  // a file the catalogue lists without content (a seed's): nothing to copy
      }
      std::string why;
      if (!CopyVersion(vault.files(), version, meta, key, copy, &why)) {
        throw ServiceRefusal{kEmuFileStoreFailed, why};
      }
      const int64_t size = static_cast<int64_t>(meta.local_size);
      t.Prepare(
           "INSERT INTO backup_files (backup_id, safe_name, folder, file_name, object_type, "
           "size, modified) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)")
          .Bind(1, id)
          .Bind(2, key.safe)
          .Bind(3, key.folder)
          .Bind(4, key.file)
          .Bind(5, q.Int(3))
          .Bind(6, size)
          .Bind(7, q.Int(4))
          .Run();
      AppendBackupFile(call, key.safe + "\\" + key.folder + "\\" + key.file, q.Int(4), q.Int(3),
                       size, &result.reply);
    }
  });
  if (result.reply.rc != 0 && !root.empty()) {
    // The backup was rolled back: its copies go too.
    std::error_code ignored;
    std::filesystem::remove_all(root, ignored);
  }
}

void HandleBackupFilesList(const ServiceCall& call, ServiceResult& result) {
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthBackup, "list the backups");
    const std::string safe = RequestText(call, "SafeName");
    if (safe.empty()) {
      throw ServiceRefusal{kEmuBadParameter, "SafeName"};
    }
    CatalogueStatement newest = t.Prepare(
        "SELECT b.id FROM backups b WHERE b.created >= ?2 AND EXISTS (SELECT 1 FROM "
        "backup_files f WHERE f.backup_id = b.id AND f.safe_name = ?1) ORDER BY b.id DESC "
        "LIMIT 1");
    newest.Bind(1, safe).Bind(2, RequestNumber(call, "FromDate", 0));
    if (!newest.Step()) {
      return;  // no backup holds the safe: an empty list
    }
    CatalogueStatement q = t.Prepare(
        "SELECT folder, file_name, object_type, size, modified FROM backup_files "
        "WHERE backup_id = ?1 AND safe_name = ?2 ORDER BY folder, file_name");
    q.Bind(1, newest.Int(0)).Bind(2, safe);
    while (q.Step()) {
      AppendBackupFile(call, q.Text(0) + "\\" + q.Text(1), q.Int(4), q.Int(2), q.Int(3),
                       &result.reply);
    }
  });
}

void HandleBackupGetFile(const ServiceCall& call, ServiceResult& result) {
  const std::string folder = RequestFolder(call);
  const std::string pool = RequestText(call, "BackupPoolName");
  StoredFileKey key;
  int64_t backup = 0;
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthBackup, "read the backups");
    key = StoredFileKey{RequestText(call, "SafeName"), folder, RequestText(call, "FileName")};
    CatalogueStatement q = t.Prepare(
        "SELECT f.backup_id, f.safe_name, f.folder, f.file_name FROM backup_files f "
        "JOIN backups b ON b.id = f.backup_id WHERE f.safe_name = ?1 AND f.folder = ?2 AND "
        "f.file_name = ?3 AND (?4 = '' OR b.pool = ?4) ORDER BY f.backup_id DESC LIMIT 1");
    q.Bind(1, key.safe).Bind(2, key.folder).Bind(3, key.file).Bind(4, pool);
    if (!q.Step()) {
      throw ServiceRefusal{kEmuUnknownFile, folder + "\\" + key.file};
    }
    backup = q.Int(0);
    key = StoredFileKey{q.Text(1), q.Text(2), q.Text(3)};  // as the backup keeps the names
  });
  if (result.reply.rc != 0) {
    return;
  }
  const std::string root = BackupRoot(*call.emulator, backup);
  uint32_t version = 0;
  StoredFileMeta meta;
  if (!FolderFileStore(root).Latest(key, &version, &meta)) {
    SetEntryError(&result.reply, kEmuFileNotFound, (folder + "\\" + key.file).c_str());
    return;
  }
  emufile::TransferContext c;
  if (!emufile::StartContext(call, result, &c)) {
    return;
  }
  c.key = key;
  result.data_phase = [c, root, version, meta](EmuStream& data) {
    FolderFileStore copy(root);
    return emufile::RetrievePhase(data, c, copy, version, meta);
  };
}

void HandleRestorePutFile(const ServiceCall& call, ServiceResult& result) {
  const std::string folder = RequestFolder(call);
  const std::string safe_name = RequestText(call, "SafeName");
  const std::string file = RequestText(call, "FileName");
  if (safe_name.empty() || file.empty() || file.find('\\') != std::string::npos) {
    SetEntryError(&result.reply, kEmuMalformedRequest, "no SafeName or FileName");
    return;
  }
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthRestore, "restore safes");
    const int64_t now = Now();
    int64_t safe_id = 0;
    if (const std::optional<CatalogueSafe> safe = FindSafe(t, safe_name)) {
      CatalogueStatement made = t.Prepare("SELECT 1 FROM restored_safes WHERE safe_id = ?1");
      made.Bind(1, safe->id);
      if (!made.Step()) {
        throw ServiceRefusal{kEmuSafeExists, safe->name};
      }
      safe_id = safe->id;
    } else {
      t.Prepare(
           "INSERT INTO safes (name, created, created_by, last_updated) VALUES (?1, ?2, ?3, ?2)")
          .Bind(1, safe_name)
          .Bind(2, now)
          .Bind(3, me.name)
          .Run();
      safe_id = t.LastInsertId();
      t.Prepare("INSERT INTO owners (safe_id, user_id, permissions) VALUES (?1, ?2, ?3)")
          .Bind(1, safe_id)
          .Bind(2, me.id)
          .Bind(3, kPermAll)
          .Run();
      t.Prepare("INSERT INTO restored_safes (safe_id, restored_by, created) VALUES (?1, ?2, ?3)")
          .Bind(1, safe_id)
          .Bind(2, me.name)
          .Bind(3, now)
          .Run();
    }
    MakeFolders(t, safe_id, folder, me.name, now);
  });
  if (result.reply.rc != 0) {
    return;
  }
  emufile::TransferContext c;
  if (!emufile::StartContext(call, result, &c)) {
    return;
  }
  c.key = StoredFileKey{safe_name, folder, file};
  c.resume = false;
  result.data_phase = [c](EmuStream& data) { return emufile::StorePhase(data, c); };
}

void HandleFlushBinaryLogs(const ServiceCall& call, ServiceResult& result) {
  VaultEmulator& vault = *call.emulator;
  RunCatalogueService(call, result, [&](CatalogueTransaction& t, const CatalogueCaller& me) {
    RequireRight(me, kAuthBackup, "flush the binary logs");
    const std::string pool = RequirePool(call);
    const int64_t since = WidenTime(RequestNumber(call, "LastReplicationTime", 0));
    CatalogueStatement last =
        t.Prepare("SELECT COALESCE(MAX(last_change), 0) FROM binary_logs WHERE pool = ?1");
    last.Bind(1, pool);
    const int64_t flushed = last.Step() ? last.Int(0) : 0;
    CatalogueStatement changes = t.Prepare(
        "SELECT id, changed, object_type, safe_name, object_name FROM replication_journal "
        "WHERE id > ?1 ORDER BY id");
    changes.Bind(1, flushed);
    std::string text;
    int64_t first = 0, newest = 0, newest_time = 0;
    while (changes.Step()) {
      first = first == 0 ? changes.Int(0) : first;
      newest = changes.Int(0);
      newest_time = std::max(newest_time, changes.Int(1));
      text += std::to_string(changes.Int(0)) + " " + std::to_string(changes.Int(1)) + " " +
              std::to_string(changes.Int(2)) + " " + changes.Text(3) + " " + changes.Text(4) +
              "\n";
    }
    if (newest > 0) {
      const int64_t now = Now();
      t.Prepare(
           "INSERT INTO binary_logs (pool, name, first_change, last_change, newest_time, size, "
           "flushed) VALUES (?1, '', ?2, ?3, ?4, ?5, ?6)")
          .Bind(1, pool)
          .Bind(2, first)
          .Bind(3, newest)
          .Bind(4, newest_time)
          .Bind(5, static_cast<int64_t>(text.size()))
          .Bind(6, now)
          .Run();
      const int64_t id = t.LastInsertId();
      char name[32];
      std::snprintf(name, sizeof name, "binlog.%06lld", static_cast<long long>(id));
      t.Prepare("UPDATE binary_logs SET name = ?1 WHERE id = ?2").Bind(1, name).Bind(2, id).Run();
      const std::string folder = vault.state_dir() + "/binlogs";
      ::mkdir(folder.c_str(), 0700);
      std::unique_ptr<FILE, int (*)(FILE*)> out(std::fopen((folder + "/" + name).c_str(), "wb"),
                                                &std::fclose);
      if (!out || std::fwrite(text.data(), 1, text.size(), out.get()) != text.size() ||
          std::fflush(out.get()) != 0) {
        throw ServiceRefusal{kEmuFileStoreFailed, "the binary log cannot be written"};
      }
    }
    CatalogueStatement logs = t.Prepare(
        "SELECT name, flushed, size FROM binary_logs WHERE pool = ?1 AND newest_time > ?2 "
        "ORDER BY id");
    logs.Bind(1, pool).Bind(2, since);
    while (logs.Step()) {
      AppendBackupFile(call, logs.Text(0), logs.Int(1), 0, logs.Int(2), &result.reply);
    }
  });
}
