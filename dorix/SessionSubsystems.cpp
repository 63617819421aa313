#include "dorix/SessionSubsystems.h"

#include <execinfo.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "dorix/ClientSessionHolder.h"
#include "dorix/SessionLogs.h"
#include "nimbrageneric/accesscontrol/NBACLib.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/core/CNBGExceptionHandler.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/NBGUserText.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/threads/CNBGThread.h"
#include "nimbrageneric/threads/NBGCrashReporter.h"
#include "nimbrageneric/xml/NBXMLLib.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "qelglbl/transfer/FileTransferSupport.h"

namespace {

constexpr char kCrashComponent[] = "dorix session server";
constexpr int kCrashStackFrames = 64;

// The error log's path while the framework runs: a thread outside the pool that faults writes
// its crash line and stack there itself, as the log manager's lock may be held by the thread
// that stopped. The file is opened at the crash (open and write are safe in a signal handler),
// so that it is the log file of that moment, whatever was rotated since.
char g_crash_log_path[4096] = {};
std::atomic<bool> g_crash_log_set{false};
int g_crash_fd = -1;  // only while the handler writes

void WriteCrashText(const char* text) {
  if (g_crash_fd < 0) {
    return;
  }
  static constexpr char kPrefix[] = "STACKINFO: ";
  (void)!write(g_crash_fd, kPrefix, sizeof kPrefix - 1);
  (void)!write(g_crash_fd, text, strlen(text));
}

bool IsFault(int signal_number) {
  return signal_number == SIGSEGV || signal_number == SIGABRT || signal_number == SIGBUS ||
         signal_number == SIGFPE || signal_number == SIGILL;
}

// The system's temporary folder: $TMPDIR when it holds an absolute path, else /tmp.
std::string TemporaryFolder() {
  const char* tmp = getenv("TMPDIR");
  return tmp != nullptr && tmp[0] == '/' ? tmp : "/tmp";
}

// The access-control library starts before the framework and ends after it: the rules of the
// session layer are parsed while the server runs. The XML library under it starts with the
// first rule parsed (most sessions parse none) and ends after access control.
int StartAccessControl(std::string* out_error) {
  try {
    NBACLibInitialize();
  } catch (const CNBGException& e) {
    *out_error = "the access-control library did not start: " + e.GetReason();
    return -1;
  }
  return 0;
}

void EndAccessControlAndXml() noexcept {
  try {
    NBACLibTerminate();
    NBXMLLibEndIfStarted();
  } catch (...) {
    // Ending the server goes on: nothing that could still use either library runs now.
  }
}

}  // namespace

void SessionSubsystems::CrashHandler(int signal_number, siginfo_t* info, void* context) {
  // Nothing here may take a lock or allocate: the signal may have stopped a thread that holds
  // one. A pool worker has written its own line and stack before this runs.
  if (IsFault(signal_number) && CNBGThread::GetCurrent() == nullptr && g_crash_log_set.load()) {
    g_crash_fd = open(g_crash_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (g_crash_fd >= 0) {
      nbos_exception_pointers exception{signal_number, info,
                                        static_cast<const ucontext_t*>(context)};
      nbos_report_crash(kCrashComponent, &exception, &WriteCrashText);
      void* frames[kCrashStackFrames];
      const int count = backtrace(frames, kCrashStackFrames);
      WriteCrashText("the stack of the thread that faulted:\n");
      backtrace_symbols_fd(frames, count, g_crash_fd);
      close(g_crash_fd);
      g_crash_fd = -1;
    }
  }
  nbos_reraise_signal(signal_number);
}

SNBGServerInfraGlobal SessionSubsystems::ServerSettings(const std::string& log_folder) {
  SNBGServerInfraGlobal settings;
  settings.LogsFolder = CNBGWinFSFileName(log_folder.c_str());
  settings.CrashReportFolder = MuscleString(log_folder.c_str());
  settings.TempFolder = CNBGWinFSFileName(TemporaryFolder().c_str());
  // The socket pool (0x20), and the logon's walk over the vault's addresses (0x2000). The switch
  // job brings the sessions of a distributed vault back to its first address.
  settings.DefaultSessionCharacters.SessionOptions = 0x20 | 0x2000;
  settings.RunSwitchVaultJob = true;
  // Every log file rotates into "./old" at its size limit (SessionLogs.h keeps the old ones few).
  settings.LogRetention.m_uMaxSizeMB = kSessionLogMaxMiB;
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
  const std::string crash_log = log_folder_ + "/Nimbra.Error.log";
  if (crash_log.size() < sizeof g_crash_log_path) {
    std::memcpy(g_crash_log_path, crash_log.c_str(), crash_log.size() + 1);
    g_crash_log_set.store(true);
  }
  // Retrieves of a server that was killed leave their temporary files in the user's private
  // temporary folder; they hold decrypted data and are wiped now.
  SweepTransferTempFiles("");
  if (StartAccessControl(out_error) != 0) {
    End();
    return -1;
  }
  started_ = kAccessControl;
  CNBGExceptionHandler::Init();
  // In dorix FIPS mode always follows the environment, whatever a setting stored.
  CNBGCryptoSvcs::EnableFIPSFromEnvironment(true);
  CNBGError::Current().Clear();
  // The agent starts and ends the session transactions layer with itself, and asks it to log a
  // vault session off when the session's last instance goes.
  CNBSSessionTransactionsMgr::InstallTransactionsLayer();
  if (infra_.StartServer(ServerSettings(log_folder_), &CrashHandler) != 0) {
    *out_error = NBGUserText(CNBGError::Current().GetLastErrorText().Cstr());
    if (out_error->empty()) {
      *out_error = "the framework did not start";
    }
    End();
    return -1;
  }
  started_ = kFramework;
  return 0;
}

void SessionSubsystems::EndVaultSession() noexcept {
  if (started_ >= kFramework) {
    ClientSessionHolder::Instance().End();
    // The TLS tunnel's port is given up before TERM is answered: a session started right after
    // may listen there.
    if (CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance(); agent != nullptr) {
      agent->StopTlsTunnel();
    }
  }
}

void SessionSubsystems::End() noexcept {
  if (started_ >= kFramework) {
    // The vault session of the statements ends first: it logs off while the agent still runs.
    EndVaultSession();
    infra_.StopServer();
  }
  if (started_ >= kAccessControl) {
    EndAccessControlAndXml();
  }
  g_crash_log_set.store(false);
  log_folder_.clear();
  started_ = kNone;
}
