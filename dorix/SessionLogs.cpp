#include "dorix/SessionLogs.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "nimbrageneric/core/CNBGLoggerBase.h"

namespace {

std::string HomeFolder() {
  const char* home = getenv("HOME");
  if (home != nullptr && home[0] == '/') {
    return home;
  }
  const passwd* pw = getpwuid(geteuid());
  return (pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') ? pw->pw_dir : "";
}

// Makes each missing folder of |path| with mode 0700 and checks every folder on it, as the
// session's channel folder is checked: each folder whose path has |own_from| bytes or more (the
// session logs' own, "<base>/dorix" and those in it) and each one made here must be a real
// folder of this user that nobody else may enter; each folder above them must belong to this
// user or to root and, unless its sticky bit keeps others' names apart, be writable by nobody
// else. Otherwise another user could rename the log folder, or read the logs.
bool MakePrivateFolder(const std::string& path, size_t own_from, std::string* out_error) {
  const uid_t self = geteuid();
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    const bool made = mkdir(part.c_str(), 0700) == 0;
    if (!made && errno != EEXIST) {
      *out_error = "cannot create the log folder " + part + ": " + strerror(errno);
      return false;
    }
    const bool own = made || part.size() >= own_from;
    struct stat st;
    // The folders above may be links (a home folder moved elsewhere); the log's own may not.
    if ((own ? lstat(part.c_str(), &st) : stat(part.c_str(), &st)) != 0) {
      *out_error = "cannot examine the log folder " + part + ": " + strerror(errno);
      return false;
    }
    char mode[8];
    std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    if (!S_ISDIR(st.st_mode)) {
      *out_error = "the log folder " + part + " is not a folder" +
                   (S_ISLNK(st.st_mode) ? " but a symbolic link" : "");
      return false;
    }
    if (own && st.st_uid != self) {
      *out_error = "the log folder " + part + " belongs to user " + std::to_string(st.st_uid) +
                   ", not to this user (" + std::to_string(self) +
                   "): it must be this user's, mode 0700";
      return false;
    }
    if (own && (st.st_mode & 077) != 0) {
      *out_error = "the log folder " + part + " has mode " + mode +
                   ": it must be this user's alone, mode 0700";
      return false;
    }
    if (!own && st.st_uid != self && st.st_uid != 0) {
      *out_error = "the folder " + part + ", which holds the log folder, belongs to user " +
                   std::to_string(st.st_uid) + ", neither this user (" + std::to_string(self) +
                   ") nor root";
      return false;
    }
    if (!own && (st.st_mode & 022) != 0 && (st.st_mode & S_ISVTX) == 0) {
      *out_error = "the folder " + part + ", which holds the log folder, has mode " + mode +
                   ": other users may rename what it holds";
      return false;
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  return true;
}

// A rotated file of one log, with what orders it among that log's others: its time, then the
// number a rotation within the same second added.
struct RotatedFile {
  std::string name;
  CNBGLoggerBase::RotatedFileName parts;

  bool operator<(const RotatedFile& other) const {
    return parts.stamp != other.parts.stamp ? parts.stamp < other.parts.stamp
                                            : parts.suffix < other.parts.suffix;
  }
};

}  // namespace

size_t SessionLogs::PruneRotated(const std::string& old_folder, size_t keep) {
  DIR* dir = opendir(old_folder.c_str());
  if (dir == nullptr) {
    return 0;
  }
  std::map<std::string, std::vector<RotatedFile>> by_log;
  while (const dirent* entry = readdir(dir)) {
    RotatedFile file{entry->d_name, {}};
    if (entry->d_type == DT_REG && CNBGLoggerBase::ParseRotatedName(file.name, &file.parts)) {
      by_log[file.parts.log].push_back(std::move(file));
    }
  }
  closedir(dir);
  size_t removed = 0;
  for (auto& [log, names] : by_log) {
    if (names.size() <= keep) {
      continue;
    }
    std::sort(names.begin(), names.end());
    for (size_t i = 0; i + keep < names.size(); ++i) {
      if (unlink((old_folder + "/" + names[i].name).c_str()) == 0) {
        ++removed;
      }
    }
  }
  return removed;
}

void RotatedLogsWatch::Check() {
  struct stat st;
  if (stat(folder_.c_str(), &st) != 0) {
    return;
  }
  if (st.st_mtim.tv_sec == seen_.tv_sec && st.st_mtim.tv_nsec == seen_.tv_nsec) {
    return;
  }
  seen_ = st.st_mtim;
  (void)SessionLogs::PruneRotated(folder_, kKeptRotatedLogs);
}

namespace {

// The folder that holds the session logs' "dorix" folder, or "" when no home folder is known.
std::string LogsBase() {
  const char* state = getenv("XDG_STATE_HOME");
  std::string base;
  if (state != nullptr && state[0] == '/') {
    base = state;
  } else {
    base = HomeFolder();
    if (base.empty()) {
      return "";
    }
    base += "/.local/state";
  }
  return base;
}

}  // namespace

std::string SessionLogs::FolderFor(const char* session_id) {
  const std::string base = LogsBase();
  return base.empty() ? "" : base + "/dorix/" + session_id;
}

int SessionLogs::PrepareFolder(const char* session_id, std::string* out_folder,
                               std::string* out_error) {
  std::string folder = FolderFor(session_id);
  if (folder.empty()) {
    *out_error = "no home folder is known for the log folder";
    return -1;
  }
  // The logs' own folders: "<base>/dorix" and those in it.
  if (!MakePrivateFolder(folder, LogsBase().size() + std::strlen("/dorix"), out_error)) {
    return -1;
  }
  *out_folder = folder;
  return 0;
}
