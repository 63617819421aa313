#include "dorix/SessionLogs.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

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

}  // namespace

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
