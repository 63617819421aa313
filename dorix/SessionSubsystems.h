// SessionSubsystems: what a session server starts before it opens its channel, and ends after.
//
//   SessionSubsystems subsystems;
//   std::string why;
//   if (subsystems.Start("42", &why) != 0) { ...print why, end... }   // nothing is left started
//   ...serve...
//   subsystems.End();                                                 // also done by the
//   destructor
//
// Start runs, in this order: the log files (SessionLogs; every line is flushed as it is written,
// so that a crash or a kill loses none), the crash reporter, the Unicode layer, the crypto
// library. The crash reporter stores the server's crash handler, which every thread-pool worker
// installs when it starts: a fault in a job then writes its stack ("WALKERINFO: " and
// "STACKINFO: " lines) to the error log before the process ends by the signal. The crypto library
// runs in FIPS mode exactly when the environment variable NBAdvancedFIPSCryptography exists; where
// no FIPS provider can be loaded the start fails with "GXRPT011E Error during VaultProtocol
// initialization." and the library's reason. End undoes the steps in reverse order.
#ifndef DORIX_SESSIONSUBSYSTEMS_H_
#define DORIX_SESSIONSUBSYSTEMS_H_

#include <signal.h>

#include <string>

#include "dorix/SessionLogs.h"

class SessionSubsystems {
 public:
  SessionSubsystems() = default;
  ~SessionSubsystems() { End(); }
  SessionSubsystems(const SessionSubsystems&) = delete;
  SessionSubsystems& operator=(const SessionSubsystems&) = delete;

  // 0, or -1 with the reason in |out_error| (a coded message where the step has one); the steps
  // that did run are undone.
  [[nodiscard]] int Start(const char* session_id, std::string* out_error);
  void End() noexcept;

  const SessionLogs& logs() const { return logs_; }

  // The crash handler the server stores: the process ends by the signal it received. The worker
  // that faulted has written its stack to the log before this runs.
  static void CrashHandler(int signal_number, siginfo_t* info, void* context);

 private:
  enum Step { kNone, kLogs, kCrashReporter, kUnicode, kCrypto };
  SessionLogs logs_;
  Step started_ = kNone;
};

#endif  // DORIX_SESSIONSUBSYSTEMS_H_
