#include "emulator/process/FileContentStore.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <utility>

#include "platform/nbos_file.h"

namespace {

// The bytes of |name| in hexadecimal: no name reaches the file system as a path.
std::string Hex(const std::string& name) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "n";  // never empty, never "." or ".."
  for (unsigned char c : name) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// The name that Hex made; false for any other entry of a folder.
bool Unhex(const char* text, std::string* out) {
  const size_t len = std::strlen(text);
  if (len == 0 || text[0] != 'n' || len % 2 != 1) {
    return false;
  }
  out->clear();
  for (size_t i = 1; i < len; i += 2) {
    int value = 0;
    for (size_t j = i; j < i + 2; ++j) {
      const char c = text[j];
      const int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
      if (digit < 0) {
        return false;
      }
      value = value * 16 + digit;
    }
    *out += static_cast<char>(value);
  }
  return true;
}

// The name of a safe, folder or file on disk: the catalogue compares names without regard to
// (ASCII) letter case, so "Long.txt" and "LONG.TXT" are one file here too.
std::string KeyHex(const std::string& name) {
  std::string lower(name);
  for (char& c : lower) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return Hex(lower);
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Renames folder |from| to |to| (its parent made); false when |to| exists or the rename fails.
bool RenameInto(const std::string& from, const std::string& to) {
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) {
    return false;
  }
  const size_t slash = to.rfind('/');
  return nbos_make_dirs(to.substr(0, slash).c_str(), 0700) != 0 &&
         ::rename(from.c_str(), to.c_str()) == 0;
}

// The meta file: a fixed header and the record as it is in memory (the emulator's own format,
// read back only by the emulator of the same build).
constexpr char kMetaMagic[8] = {'v', 'e', 'm', 'u', 'f', 'i', 'l', '1'};

// Not synced: the emulator keeps no promise across a crash of its machine. A version's meta is
// written once before its data file appears; an upload's is rewritten in place after every
// acknowledgement (cheap, as that is often).
bool WriteMeta(const std::string& path, const StoredFileMeta& meta) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) {
    return false;
  }
  uint8_t bytes[sizeof kMetaMagic + sizeof meta];
  std::memcpy(bytes, kMetaMagic, sizeof kMetaMagic);
  std::memcpy(bytes + sizeof kMetaMagic, &meta, sizeof meta);
  const bool ok = ::pwrite(fd, bytes, sizeof bytes, 0) == static_cast<ssize_t>(sizeof bytes);
  return ::close(fd) == 0 && ok;
}

bool ReadMeta(const std::string& path, StoredFileMeta* out) {
  FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr) {
    return false;
  }
  char magic[sizeof kMetaMagic] = {};
  StoredFileMeta meta;
  const bool ok = std::fread(magic, 1, sizeof magic, file) == sizeof magic &&
                  std::memcmp(magic, kMetaMagic, sizeof magic) == 0 &&
                  std::fread(&meta, 1, sizeof meta, file) == sizeof meta;
  std::fclose(file);
  if (ok) {
    *out = meta;
  }
  return ok;
}

}  // namespace

std::string FolderFileStore::FolderOf(const StoredFileKey& key) const {
  return root_ + "/" + KeyHex(key.safe) + "/" + KeyHex(key.folder) + "/" + KeyHex(key.file);
}

std::string FolderFileStore::DataPath(const StoredFileKey& key, uint32_t version) const {
  return FolderOf(key) + "/v" + std::to_string(version) + ".data";
}

std::string FolderFileStore::TablePath(const StoredFileKey& key, uint32_t version) const {
  return FolderOf(key) + "/v" + std::to_string(version) + ".ot";
}

bool FolderFileStore::BeginUpload(const StoredFileKey& key, const StoredFileMeta& meta, bool resume,
                                  std::string* out_data_path, std::string* out_why) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string folder = FolderOf(key);
  if (nbos_make_dirs(folder.c_str(), 0700) == 0) {
    *out_why = "the file's folder cannot be made";
    return false;
  }
  const std::string data = folder + "/upload.data";
  const int fd = ::open(data.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  const off_t keep = resume ? static_cast<off_t>(meta.records_done * 480) : 0;
  const bool cut = fd >= 0 && ::ftruncate(fd, keep) == 0;
  if (fd >= 0) {
    ::close(fd);
  }
  if (!cut || !WriteMeta(folder + "/upload.meta", meta)) {
    *out_why = "the upload cannot be written";
    return false;
  }
  *out_data_path = data;
  return true;
}

bool FolderFileStore::SaveUploadState(const StoredFileKey& key, const StoredFileMeta& meta) {
  std::lock_guard<std::mutex> lock(mutex_);
  return WriteMeta(FolderOf(key) + "/upload.meta", meta);
}

bool FolderFileStore::LoadUploadState(const StoredFileKey& key, StoredFileMeta* out_meta) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return ReadMeta(FolderOf(key) + "/upload.meta", out_meta);
}

bool FolderFileStore::CommitUpload(const StoredFileKey& key, const StoredFileMeta& meta,
                                   const std::string& table_path, uint32_t* out_version,
                                   std::string* out_why) {
  std::vector<uint32_t> versions = Versions(key);
  std::lock_guard<std::mutex> lock(mutex_);
  const uint32_t version = versions.empty() ? 1 : versions.back() + 1;
  const std::string folder = FolderOf(key);
  const std::string stem = folder + "/v" + std::to_string(version);
  if (!table_path.empty() && ::rename(table_path.c_str(), (stem + ".ot").c_str()) != 0) {
    *out_why = "the offset table cannot be kept";
    return false;
  }
  // The meta first: a version is listed by its data file, which comes last.
  if (!WriteMeta(stem + ".meta", meta) ||
      ::rename((folder + "/upload.data").c_str(), (stem + ".data").c_str()) != 0) {
    *out_why = "the new version cannot be written";
    return false;
  }
  ::unlink((folder + "/upload.meta").c_str());
  *out_version = version;
  return true;
}

void FolderFileStore::DropUpload(const StoredFileKey& key) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string folder = FolderOf(key);
  ::unlink((folder + "/upload.meta").c_str());
  ::unlink((folder + "/upload.data").c_str());
}

std::vector<uint32_t> FolderFileStore::Versions(const StoredFileKey& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<uint32_t> versions;
  DIR* dir = ::opendir(FolderOf(key).c_str());
  if (dir == nullptr) {
    return versions;
  }
  while (const dirent* entry = ::readdir(dir)) {
    unsigned version = 0;
    char tail[8] = {};
    if (std::sscanf(entry->d_name, "v%u.%7s", &version, tail) == 2 &&
        std::strcmp(tail, "data") == 0 && version > 0) {
      versions.push_back(version);
    }
  }
  ::closedir(dir);
  std::sort(versions.begin(), versions.end());
  return versions;
}

bool FolderFileStore::Latest(const StoredFileKey& key, uint32_t* out_version,
                             StoredFileMeta* out_meta) const {
  const std::vector<uint32_t> versions = Versions(key);
  if (versions.empty()) {
    return false;
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (!ReadMeta(FolderOf(key) + "/v" + std::to_string(versions.back()) + ".meta", out_meta)) {
    return false;
  }
  *out_version = versions.back();
  return true;
}

bool FolderFileStore::MoveFile(const StoredFileKey& from, const StoredFileKey& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat st {};
  if (FolderOf(from) == FolderOf(to) || ::lstat(FolderOf(from).c_str(), &st) != 0) {
    return true;  // a change of letter case only, or nothing stored under the old name
  }
  return RenameInto(FolderOf(from), FolderOf(to));
}

void FolderFileStore::MoveFolder(const std::string& safe, const std::string& from,
                                 const std::string& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  const std::string safe_dir = root_ + "/" + KeyHex(safe);
  DIR* dir = ::opendir(safe_dir.c_str());
  if (dir == nullptr) {
    return;
  }
  std::vector<std::pair<std::string, std::string>> moves;
  while (const dirent* entry = ::readdir(dir)) {
    std::string folder;
    if (!Unhex(entry->d_name, &folder)) {
      continue;
    }
    const bool inside = folder.size() > from.size() && folder[from.size()] == '\\';
    if (EqualsNoCase(folder, from) ||
        (inside && EqualsNoCase(std::string_view(folder).substr(0, from.size()), from))) {
      const std::string moved = KeyHex(to + folder.substr(from.size()));
      if (moved != entry->d_name) {
        moves.emplace_back(entry->d_name, moved);
      }
    }
  }
  ::closedir(dir);
  for (const auto& [old_name, new_name] : moves) {
    RenameInto(safe_dir + "/" + old_name, safe_dir + "/" + new_name);
  }
}

bool FolderFileStore::RenameSafe(const std::string& from, const std::string& to) {
  std::lock_guard<std::mutex> lock(mutex_);
  struct stat st {};
  if (KeyHex(from) == KeyHex(to) || ::lstat((root_ + "/" + KeyHex(from)).c_str(), &st) != 0) {
    return true;  // a change of letter case only, or nothing stored under the old name
  }
  return RenameInto(root_ + "/" + KeyHex(from), root_ + "/" + KeyHex(to));
}

void FolderFileStore::RemoveSafe(const std::string& safe) {
  std::lock_guard<std::mutex> lock(mutex_);
  std::error_code ignored;
  std::filesystem::remove_all(root_ + "/" + KeyHex(safe), ignored);
}
