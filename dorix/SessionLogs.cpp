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
#include <vector>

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

// The tail that a rotation adds to a log's name: ".YYYY-MM-DD__HH-MM-SS.log".
constexpr char kRotatedTailPattern[] = ".DDDD-DD-DD__DD-DD-DD.log";
constexpr size_t kRotatedTailLength = sizeof kRotatedTailPattern - 1;

// Whether |name| is a rotated log: a log name and the tail above, whose digits are digits. Its
// log name goes to |out_log|. The tail's digits sort as the time, so names sort by age.
bool IsRotatedLog(const std::string& name, std::string* out_log) {
  if (name.size() <= kRotatedTailLength) {
    return false;
  }
  const size_t tail = name.size() - kRotatedTailLength;
  for (size_t i = 0; i < kRotatedTailLength; ++i) {
    const char c = name[tail + i];
    const char want = kRotatedTailPattern[i];
    if (want == 'D' ? (c < '0' || c > '9') : c != want) {
      return false;
    }
  }
  *out_log = name.substr(0, tail);
  return true;
}

}  // namespace

size_t SessionLogs::PruneRotated(const std::string& old_folder, size_t keep) {
  DIR* dir = opendir(old_folder.c_str());
  if (dir == nullptr) {
    return 0;
  }
  std::map<std::string, std::vector<std::string>> by_log;
  while (const dirent* entry = readdir(dir)) {
    std::string log;
    if (entry->d_type == DT_REG && IsRotatedLog(entry->d_name, &log)) {
      by_log[log].emplace_back(entry->d_name);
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
      if (unlink((old_folder + "/" + names[i]).c_str()) == 0) {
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
