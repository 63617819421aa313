#include "dorix/SessionLogs.h"

#include <errno.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "nimbrageneric/core/CNBGLogger.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/SNBGLogRetentionParms.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"

namespace {

// The layout of the three main files: time to the microsecond, process and thread ids, class
// name and location.
constexpr uint32_t kFormatFlags = 31;
constexpr uint32_t kErrorMask = 65;
constexpr uint32_t kActivityMask = 54;
constexpr uint32_t kDebugMask = 0xFFFFFFFFu;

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

SessionLogs::SessionLogs() = default;

SessionLogs::~SessionLogs() { Close(); }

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

int SessionLogs::Open(const char* session_id, bool debug, std::string* out_error) {
  Close();
  std::string folder = FolderFor(session_id);
  if (folder.empty()) {
    *out_error = "no home folder is known for the log folder";
    return -1;
  }
  if (!MakePrivateFolder(folder, out_error)) {
    return -1;
  }
  folder_ = folder;
  struct File {
    const char* name;
    uint32_t mask;
  };
  const File files[] = {
      {"Nimbra.Error.log", kErrorMask},
      {"Nimbra.Activity.log", kActivityMask},
      {"Nimbra.Debug.log", kDebugMask},
  };
  SNBGLogRetentionParms retention;
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  for (const File& file : files) {
    if (file.mask == kDebugMask && !debug) {
      continue;
    }
    auto logger = std::make_unique<CNBGLogger>(
        retention, nullptr, CNBGWinFSFileName(folder.c_str()), CNBGWinFSFileName(file.name),
        CNBGWinFSFileName("./old"), kFormatFlags, MuscleString("|"), 0);
    if (!logger->IsUsable() || logs->AddLogger(logger.get(), file.mask, 1) != 0) {
      *out_error = "cannot open the log file " + folder + "/" + file.name;
      logs->RemoveLogger(logger.get());
      Close();
      return -1;
    }
    loggers_.push_back(std::move(logger));
  }
  return 0;
}

void SessionLogs::Close() {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  while (!loggers_.empty()) {
    logs->RemoveLogger(loggers_.back().get());
    loggers_.pop_back();
  }
  folder_.clear();
}
