// SessionSubsystems: what a session server starts before it opens its channel, and ends after.
//
//   SessionSubsystems subsystems;
//   std::string why;
//   if (subsystems.Start("42", &why) != 0) { ...print why, end... }   // nothing is left started
//   ...serve...
//   subsystems.End();                                                 // also done by the
//   destructor
//
// Start makes the server's private log folder (SessionLogs), starts the access-control library
// (the XML library under it starts with the first rule parsed), and then the framework through the client infrastructure (CNBCInfra), whose agent
// starts, in its fixed order, the log files (every line is flushed as it is written, so that a
// crash or a kill loses none), the crash reporter, the Unicode layer, the crypto library, the
// vault, session and vault-transactions managers and the thread pool with its jobs. End undoes
// it in the reverse order.
//
// The server gives the agent its crash handler, which every thread-pool worker installs when it
// starts: a fault in a job then writes its stack ("WALKERINFO: " and "STACKINFO: " lines) to
// the error log before the process ends by the signal. The crypto library runs in FIPS mode
// exactly when the environment variable NBAdvancedFIPSCryptography exists; where no FIPS
// provider can be loaded the start fails with "GXRPT011E Error during VaultProtocol
// initialization." and the library's reason.
#ifndef DORIX_SESSIONSUBSYSTEMS_H_
#define DORIX_SESSIONSUBSYSTEMS_H_

#include <signal.h>

#include <string>

#include "client/CNBCInfra.h"
#include "records/SNBGInfraRecords.h"

class SessionSubsystems {
 public:
  SessionSubsystems() = default;
  ~SessionSubsystems() { End(); }
  SessionSubsystems(const SessionSubsystems&) = delete;
  SessionSubsystems& operator=(const SessionSubsystems&) = delete;

  // 0, or -1 with the reason in |out_error| (a coded message where the step has one); the steps
  // that did run are undone.
  [[nodiscard]] int Start(const char* session_id, std::string* out_error);
  // Logs the statements' vault session off (End's first step; End does it when this has not).
  void EndVaultSession() noexcept;
  void End() noexcept;

  // The log folder of the started server ("" when not started).
  const std::string& log_folder() const { return log_folder_; }

  // The settings the server starts the framework with: the defaults, the server's log folder
  // (also the crash reporter's component text), the system's temporary folder, session options
  // 32 (sockets from the pool, no caches, no jobs' work on the sessions) and no debug log.
  static SNBGServerInfraGlobal ServerSettings(const std::string& log_folder);

  // The crash handler the server stores: the process ends by the signal it received. The worker
  // that faulted has written its stack to the log before this runs; for a fault of any other
  // thread (the main thread runs the statements) the handler writes the crash line
  // ("STACKINFO: Exception code ... occurred in dorix session server component") and the
  // thread's stack to the error log itself.
  static void CrashHandler(int signal_number, siginfo_t* info, void* context);

 private:
  enum Step { kNone, kLogFolder, kAccessControl, kFramework };
  CNBCInfra infra_;
  std::string log_folder_;
  Step started_ = kNone;
};

#endif  // DORIX_SESSIONSUBSYSTEMS_H_
