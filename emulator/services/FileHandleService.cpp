// The vault's side of an open file: "OpenFile" opens a stored file and answers with its file
// record (type 12) and a new open-file token (type 46, 134 random bytes); "CloseFile" closes
// the file the token names, once. A store that creates an empty file and keeps it open gets
// its token the same way (AnswerCreatedFile). The byte ranges of an open file are served by
// "GetFileBlockServ" (FileTransferService.cpp). The tokens of open files are kept by the
// emulator process for as long as the file is open. Also the lock of a retrieve: "GetFile" with
// LockOnFetch "Y" locks the file for the session's user in the catalogue ("UnLockFileServ",
// FileChangeService.cpp, unlocks it).
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <ctime>

#include "crypto/tscrypto_rng.h"
#include "emulator/services/CatalogueService.h"
#include "emulator/frame/EmuMessages.h"
#include "emulator/services/FileBlockWriteService.h"
#include "emulator/process/FileContentStore.h"
#include "emulator/services/FileHandleService.h"
#include "emulator/frame/ReplyRecords.h"
#include "emulator/services/ServiceRegistry.h"
#include "emulator/process/VaultEmulator.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"

namespace {

constexpr size_t kTokenSize = 134;
constexpr int kTokenRecordType = 46;

struct OpenFiles {
  std::mutex mutex;
  std::map<std::string, StoredFileKey> by_token;  // upper-case hexadecimal token -> file
};

OpenFiles& Open() {
  static OpenFiles files;
  return files;
}

std::string Hex(const uint8_t* bytes, size_t n) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(2 * n);
  for (size_t i = 0; i < n; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

bool FileKeyOf(const ServiceRequest& request, StoredFileKey* out) {
  const std::optional<std::string_view> safe = request.Value("SafeName");
  const std::optional<std::string_view> name = request.Value("FileName");
  if (!safe || !name || safe->empty()) {
    return false;
  }
  const size_t slash = name->rfind('\\');
  out->safe = std::string(*safe);
  out->folder = slash == std::string_view::npos ? "Root" : std::string(name->substr(0, slash));
  out->file = std::string(slash == std::string_view::npos ? *name : name->substr(slash + 1));
  return !out->file.empty();
}

void AppendFile(const StoredFileKey& key, const StoredFileMeta& meta, const ServiceCall& call,
                EntryReply* reply) {
  AppendStoredFileRecord(key, meta.local_size, call.version, reply);
}

void AppendToken(const uint8_t* token, EntryReply* reply) {
  for (int shift = 24; shift >= 0; shift -= 8) {
    reply->records.push_back(static_cast<uint8_t>(kTokenRecordType >> shift));
  }
  reply->records.insert(reply->records.end(), token, token + kTokenSize);
  ++reply->record_count;
}

// A new random token for the file of |key|, kept while the file is open.
bool OpenUnderNewToken(const ServiceCall& call, const StoredFileKey& key,
                       uint8_t (&token)[kTokenSize]) {
  if (tscrypto_rng_generate(call.emulator->rng(), sizeof token, token) != 0) {
    return false;
  }
  OpenFiles& open = Open();
  std::lock_guard<std::mutex> lock(open.mutex);
  open.by_token[Hex(token, sizeof token)] = key;
  return true;
}

}  // namespace

void AppendStoredFileRecord(const StoredFileKey& key, uint64_t size, const BINVERSIONINFO& version,
                            EntryReply* reply) {
  FilesListOutputNG record;
  record.m_FileName.Value().AssignUTF8(key.file.c_str());
  record.m_FileSize.SetValue(static_cast<int64_t>(size));
  AppendReplyRecord(record, version, reply);
}

void AnswerCreatedFile(const ServiceCall& call, const StoredFileKey& key, bool keep_open,
                       EntryReply* reply) {
  uint32_t version = 0;
  StoredFileMeta meta;
  if (!call.emulator->files().Latest(key, &version, &meta)) {
    SetEntryError(reply, kEmuFileNotFound, (key.folder + "\\" + key.file).c_str());
    return;
  }
  uint8_t token[kTokenSize] = {};
  if (keep_open && !OpenUnderNewToken(call, key, token)) {
    SetEntryError(reply, kEmuFileStoreFailed, "no token could be made");
    return;
  }
  AppendFile(key, meta, call, reply);
  if (keep_open) {
    AppendToken(token, reply);
  }
}

void HandleOpenFile(const ServiceCall& call, ServiceResult& result) {
  StoredFileKey key;
  if (!FileKeyOf(call.request, &key)) {
    SetEntryError(&result.reply, kEmuMalformedRequest, "no SafeName or FileName");
    return;
  }
  uint32_t version = 0;
  StoredFileMeta meta;
  if (!call.emulator->files().Latest(key, &version, &meta)) {
    SetEntryError(&result.reply, kEmuFileNotFound, (key.folder + "\\" + key.file).c_str());
    return;
  }
  uint8_t token[kTokenSize] = {};
  if (!OpenUnderNewToken(call, key, token)) {
    SetEntryError(&result.reply, kEmuFileStoreFailed, "no token could be made");
    return;
  }
  AppendFile(key, meta, call, &result.reply);
  AppendToken(token, &result.reply);
}

void HandleCloseFile(const ServiceCall& call, ServiceResult& result) {
  // A close the test switches make fail leaves the file open, as a vault's failed close does.
  const std::string& failing = call.emulator->faults().fail_service;
  if (failing == "CloseFile" || failing == "*") {
    return;
  }
  const std::string token(call.request.Value("OpenFileToken").value_or(""));
  StoredFileKey key;
  if (!EmulatorOpenFileOf(token, &key)) {
    SetEntryError(&result.reply, kEmuFileNotOpen, "no file is open under this token");
    return;
  }
  // A write under the token becomes the next version first; a write that cannot be kept fails
  // the close and the file stays open.
  if (!FinishBlockWrite(call, token, &result.reply)) {
    return;
  }
  {
    OpenFiles& open = Open();
    std::lock_guard<std::mutex> lock(open.mutex);
    open.by_token.erase(token);
  }
  uint32_t version = 0;
  StoredFileMeta meta;
  if (call.emulator->files().Latest(key, &version, &meta)) {
    AppendFile(key, meta, call, &result.reply);
  }
}

bool EmulatorOpenFileOf(const std::string& token, StoredFileKey* out) {
  OpenFiles& open = Open();
  std::lock_guard<std::mutex> lock(open.mutex);
  const auto found = open.by_token.find(token);
  if (found == open.by_token.end()) {
    return false;
  }
  *out = found->second;
  return true;
}

bool EmulatorHasOpenFile(const std::string& safe, const std::string& folder,
                         const std::string& file) {
  OpenFiles& open = Open();
  std::lock_guard<std::mutex> lock(open.mutex);
  for (const auto& [token, key] : open.by_token) {
    if (key.safe == safe && key.folder == folder && key.file == file) {
      return true;
    }
  }
  return false;
}

namespace {

// Sets the catalogue's lock of the file of |key| (|user| empty: unlocks it). A file the
// catalogue does not know is left alone.
void SetFileLock(VaultEmulator& vault, const StoredFileKey& key, const std::string& user) {
  if (!vault.catalogue().is_open()) {
    return;
  }
  vault.catalogue().Transact([&](CatalogueTransaction& t) {
    t.Prepare(
         "UPDATE files SET locked_by = ?4, lock_date = ?5 WHERE id = "
         "(SELECT f.id FROM files f JOIN folders d ON d.id = f.folder_id "
         " JOIN safes s ON s.id = f.safe_id WHERE s.name = ?1 AND d.path = ?2 AND f.name = ?3)")
        .Bind(1, key.safe)
        .Bind(2, key.folder)
        .Bind(3, key.file)
        .Bind(4, user)
        .Bind(5, user.empty() ? int64_t{0} : static_cast<int64_t>(std::time(nullptr)))
        .Run();
  });
}

}  // namespace

void LockFileOnFetch(const ServiceCall& call) {
  StoredFileKey key;
  if (call.session != nullptr && call.request.Value("LockOnFetch").value_or("N") == "Y" &&
      FileKeyOf(call.request, &key)) {
    SetFileLock(*call.emulator, key, call.session->user_name());
  }
}

std::string EmulatorFileLockedBy(VaultEmulator& vault, const std::string& safe,
                                 const std::string& folder, const std::string& file) {
  std::string locked_by;
  vault.catalogue().Transact([&](CatalogueTransaction& t) {
    CatalogueStatement q = t.Prepare(
        "SELECT f.locked_by FROM files f JOIN folders d ON d.id = f.folder_id "
        "JOIN safes s ON s.id = f.safe_id WHERE s.name = ?1 AND d.path = ?2 AND f.name = ?3");
    q.Bind(1, safe).Bind(2, folder).Bind(3, file);
    if (q.Step()) {
      locked_by = q.Text(0);
    }
  });
  return locked_by;
}
