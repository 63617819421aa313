#include "dorix/SessionSubsystems.h"

#include <cstdlib>
#include <string>

#include "dorix/ClientSessionHolder.h"
#include "dorix/SessionLogs.h"
#include "nimbrageneric/accesscontrol/NBACLib.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/core/CNBGExceptionHandler.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/threads/NBGCrashReporter.h"
#include "nimbrageneric/xml/NBXMLLib.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "qelglbl/FileTransferSupport.h"

namespace {

// The system's temporary folder: $TMPDIR when it holds an absolute path, else /tmp.
std::string TemporaryFolder() {
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

// The XML library and then the access-control library start before the framework and end after
// it: the rules and documents of the session layer are parsed while the server runs.
int StartXmlAndAccessControl(std::string* out_error) {
  try {
    NBXMLLibInitialize();
  } catch (const CNBGException& e) {
    *out_error = "the XML library did not start: " + e.GetReason() + " (" +
                 std::to_string(e.GetCode()) + ", " + std::to_string(e.GetCodeEx()) + ")";
    return -1;
  }
  try {
    NBACLibInitialize();
  } catch (const CNBGException& e) {
    NBXMLLibTerminate();
    *out_error = "the access-control library did not start: " + e.GetReason();
    return -1;
  }
  return 0;
}

void EndAccessControlAndXml() noexcept {
  try {
    NBACLibTerminate();
    NBXMLLibTerminate();
  } catch (...) {
    // Ending the server goes on: nothing that could still use either library runs now.
  }
}

}  // namespace

void SessionSubsystems::CrashHandler(int signal_number, siginfo_t* /*info*/, void* /*context*/) {
  // Nothing here may take a lock: the signal may have stopped a thread that holds one.
  nbos_reraise_signal(signal_number);
}

SNBGServerInfraGlobal SessionSubsystems::ServerSettings(const std::string& log_folder) {
  SNBGServerInfraGlobal settings;
  settings.LogsFolder = CNBGWinFSFileName(log_folder.c_str());
  settings.CrashReportFolder = MuscleString(log_folder.c_str());
  settings.TempFolder = CNBGWinFSFileName(TemporaryFolder().c_str());
  settings.DefaultSessionCharacters.SessionOptions = 32;
  // The server writes its error and activity logs; the debug log, which takes every trace line,
  // stays off.
  settings.DebugLogEnabled = 0;
  return settings;
}

int SessionSubsystems::Start(const char* session_id, std::string* out_error) {
  End();
  out_error->clear();
  // A session server is ended by TERM, but also by a crash or a kill: no line may wait in a
  // buffer then.
  CNBGLogsMgr::GetInstance()->SetFlushEveryLine(true);
  if (SessionLogs::PrepareFolder(session_id, &log_folder_, out_error) != 0) {
    return -1;
  }
  started_ = kLogFolder;
  // Retrieves of a server that was killed leave their temporary files in the user's private
  // temporary folder; they hold decrypted data and are wiped now.
  SweepTransferTempFiles("");
  if (StartXmlAndAccessControl(out_error) != 0) {
    End();
    return -1;
  }
  started_ = kXml;
  CNBGExceptionHandler::Init();
  // In dorix FIPS mode always follows the environment, whatever a setting stored.
  CNBGCryptoSvcs::EnableFIPSFromEnvironment(true);
  CNBGError::Current().Clear();
  // The agent starts and ends the session transactions layer with itself, and asks it to log a
  // vault session off when the session's last instance goes.
  CNBSSessionTransactionsMgr::InstallTransactionsLayer();
  if (infra_.StartServer(ServerSettings(log_folder_), &CrashHandler) != 0) {
    *out_error = CNBGError::Current().GetLastErrorText().Cstr();
    if (out_error->empty()) {
      *out_error = "the framework did not start";
    }
    End();
    return -1;
  }
  started_ = kFramework;
  return 0;
}

void SessionSubsystems::End() noexcept {
  if (started_ >= kFramework) {
    // The vault session of the statements ends first: it logs off while the agent still runs.
    ClientSessionHolder::Instance().End();
    infra_.StopServer();
  }
  if (started_ >= kXml) {
    EndAccessControlAndXml();
  }
  log_folder_.clear();
  started_ = kNone;
}
