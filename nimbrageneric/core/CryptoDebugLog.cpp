#include "nimbrageneric/core/CryptoDebugLog.h"

#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "nimbrageneric/core/CNBGLogger.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CryptoTraceHook.h"
#include "platform/nbos_file.h"
#include "platform/nbos_sync.h"
#include "platform/nbos_system.h"

namespace {

constexpr const char* kFolderVariable = "CryptoDebugLogFilePath";
constexpr uint32_t kCryptoMask = 128;
// Time stamp with microseconds, ids and class name, but no location: the crypto library
// gives none.
constexpr uint32_t kCryptoFormatFlags = 13;

std::string ReadVariable() {
  std::string value(4096, '\0');
  size_t length = nbos_get_environment_variable(kFolderVariable, value.data(), value.size());
  if (length >= value.size()) {  // a longer value: read again with the size it needs
    value.assign(length, '\0');
    length = nbos_get_environment_variable(kFolderVariable, value.data(), value.size());
    if (length >= value.size()) {
      return std::string();
    }
  }
  value.resize(length);
  return value;
}

// The running program's file name without folder and extension.
std::string ProgramName() {
  char path[4096] = {};
  if (!nbos_get_exe_path(path, sizeof(path))) {
    return "program";
  }
  std::string name(path);
  size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) {
    name = name.substr(slash + 1);
  }
  size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) {
    name = name.substr(0, dot);
  }
  return name;
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace

int OpenCryptoDebugLog(CNBGLogger** holder, const SNBGLogRetentionParms& retention) {
  if (holder == nullptr || *holder != nullptr) {
    return 0;
  }
  std::string folder = ReadVariable();
  if (folder.empty()) {
    return 0;
  }
  if (folder.back() != '/') {
    folder += '/';
  }
  folder += ProgramName();
  nbos_make_dirs(folder.c_str());

  std::string fileName = "Crypto.log";
  if (!IsDirectory(folder)) {
    fileName = std::to_string(nbos_get_process_id()) + "Crypto.log";
    folder = "CryptoLogs";
    CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
    logs->SetLineInfo("CRYPTO", MuscleString(), MuscleString(), 0);
    logs->Log(1,
              "Cannot create Crypto.log in the desired destination. Creates in temp folder "
              "instead.");
  }
  auto* logger = new CNBGLogger(retention, nullptr, CNBGWinFSFileName(folder.c_str()),
                                CNBGWinFSFileName(fileName.c_str()), CNBGWinFSFileName("./old"),
                                kCryptoFormatFlags, MuscleString("#"), 0);
  *holder = logger;
  if (!logger->IsUsable()) {
    return -1;
  }
  int result = CNBGLogsMgr::GetInstance()->AddLogger(logger, kCryptoMask, 0);
  NBGInstallCryptoTrace(&CryptoTraceToLog, 0);
  return result;
}

void CloseCryptoDebugLog(CNBGLogger** holder) {
  if (holder == nullptr || *holder == nullptr) {
    return;
  }
  CNBGLogsMgr::GetInstance()->RemoveLogger(*holder);
  delete *holder;
  *holder = nullptr;
}

void CryptoTraceToLog(const char* text) {
  if (text == nullptr) {
    return;
  }
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo("CRYPTO", MuscleString(), MuscleString(), 0);
  logs->Log(kCryptoMask, "%s", text);
}
