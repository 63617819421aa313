#include "dorix/SessionLogs.h"

#include <dirent.h>
#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

// Creates each missing folder of |path| with mode 0700, then checks that the last one is a real
// folder of this user that nobody else may enter.
bool MakePrivateFolder(const std::string& path, std::string* out_error) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    const std::string part = path.substr(0, slash);
    if (mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
      *out_error = "cannot create the log folder " + part + ": " + strerror(errno);
      return false;
    }
    if (slash == std::string::npos) {
      break;
    }
  }
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    *out_error = "the log folder " + path + " must be a folder of this user with mode 0700";
    return false;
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

std::string SessionLogs::FolderFor(const char* session_id) {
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
  return base + "/dorix/" + session_id;
}

int SessionLogs::PrepareFolder(const char* session_id, std::string* out_folder,
                               std::string* out_error) {
  std::string folder = FolderFor(session_id);
  if (folder.empty()) {
    *out_error = "no home folder is known for the log folder";
    return -1;
  }
  if (!MakePrivateFolder(folder, out_error)) {
    return -1;
  }
  *out_folder = folder;
  return 0;
}
