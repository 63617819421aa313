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

// The tail that a rotation adds to a log's name: ".YYYY-MM-DD__HH-MM-SS.log", or, for a second
// rotation within the same second, ".YYYY-MM-DD__HH-MM-SS_N.log" (N from 1).
constexpr char kRotatedStampPattern[] = ".DDDD-DD-DD__DD-DD-DD";
constexpr size_t kRotatedStampLength = sizeof kRotatedStampPattern - 1;
constexpr char kLogExtension[] = ".log";
constexpr size_t kLogExtensionLength = sizeof kLogExtension - 1;

// A rotated file of one log, with what orders it among that log's others: its time, then the
// number a rotation within the same second added (0 for none).
struct RotatedFile {
  std::string name;
  std::string stamp;
  unsigned long suffix = 0;

  bool operator<(const RotatedFile& other) const {
    return stamp != other.stamp ? stamp < other.stamp : suffix < other.suffix;
  }
};

// Whether |name| is a rotated log: a log name and one of the tails above, whose digits are
// digits. Its log name goes to |out_log|, its order to |out_file|.
bool IsRotatedLog(const std::string& name, std::string* out_log, RotatedFile* out_file) {
  if (name.size() <= kRotatedStampLength + kLogExtensionLength ||
      name.compare(name.size() - kLogExtensionLength, kLogExtensionLength, kLogExtension) != 0) {
    return false;
  }
  size_t stamp_end = name.size() - kLogExtensionLength;
  unsigned long suffix = 0;
  size_t digits = stamp_end;
  while (digits > 0 && name[digits - 1] >= '0' && name[digits - 1] <= '9') {
    --digits;
  }
  // "_N": digits after an underscore, N from 1 and without leading zeros, as rotations write it.
  if (digits < stamp_end && digits > 0 && name[digits - 1] == '_' && name[digits] != '0' &&
      stamp_end - digits <= 9) {
    suffix = std::stoul(name.substr(digits, stamp_end - digits));
    stamp_end = digits - 1;
  }
  if (stamp_end <= kRotatedStampLength) {
    return false;
  }
  const size_t stamp = stamp_end - kRotatedStampLength;
  for (size_t i = 0; i < kRotatedStampLength; ++i) {
    const char c = name[stamp + i];
    const char want = kRotatedStampPattern[i];
    if (want == 'D' ? (c < '0' || c > '9') : c != want) {
      return false;
    }
  }
  *out_log = name.substr(0, stamp);
  *out_file = RotatedFile{name, name.substr(stamp, kRotatedStampLength), suffix};
  return true;
}

}  // namespace

size_t SessionLogs::PruneRotated(const std::string& old_folder, size_t keep) {
  DIR* dir = opendir(old_folder.c_str());
  if (dir == nullptr) {
    return 0;
  }
  std::map<std::string, std::vector<RotatedFile>> by_log;
  while (const dirent* entry = readdir(dir)) {
    std::string log;
    RotatedFile file;
    if (entry->d_type == DT_REG && IsRotatedLog(entry->d_name, &log, &file)) {
      by_log[log].push_back(std::move(file));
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
