// TsosInterface: the operating-system services that the credential and
// secret files use beyond the nbos_ helpers. TssoImplWin is the one
// implementation; callers create one on their stack per use:
//
//   TssoImplWin os;
//   ScopedString identity;
//   if (os.GetMachineIdentity(0, identity) != 0) {
//     std::string why;
//     os.TakeErrorText(why);   // "|WMI GetAll failed [-2,-9996]"
//   }
//
// Operations 1-8 are meant for callers: they never throw, return 0 or a
// negative code and collect failure texts ("|" + text each). Operations 9-14
// are the building blocks; the *Raw / *Captured ones throw tsos_exception.
#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/IWmiWrapper.h"
#include "platform/ScopedString.h"
#include "platform/WmiPropertyRequest.h"

class TsosInterface {
 public:
  // Kinds of GetMachineIdentity.
  static constexpr int kSystemIdentity = 0;
  static constexpr int kDiskIdentity = 1;
  static constexpr int kUnknownKind = -9992;

  virtual ~TsosInterface() = default;

  // 1. kind 0: system identity, kind 1: disk identity, else -9992.
  virtual int GetMachineIdentity(int kind, ScopedString& out_identity) = 0;
  // 2, 3. 0, or -1 with the failure text collected. An empty identity fails.
  virtual int GetSystemIdentity(ScopedString& out_identity) = 0;
  virtual int GetDiskIdentity(ScopedString& out_identity) = 0;
  // 4. Runs `command` (program and arguments, no shell) with its standard
  // output and error captured; `command` is wiped afterwards. 0 once the child
  // ran (its exit status in `out_exit_code` when given: the exit code, or 128 +
  // the signal that ended it), -1 with the failure text collected.
  virtual int RunCommand(ScopedString& command, ScopedString& out_output,
                         ScopedString& out_error_output, int* out_exit_code = nullptr) = 0;
  // 5. Starts `command_line` (no shell). `environment`: null-terminated
  // "NAME=value" list, or null for ours. `folder`: null for ours. The fds
  // become the child's standard error / output; -1 keeps ours. With
  // `out_pid` the caller must reap the child; without, it is detached (no
  // zombie is left). 0, or -1 with the failure text collected.
  virtual int StartProcess(const std::string& command_line, const char* const* environment,
                           const char* folder, int stderr_fd, int stdout_fd, pid_t* out_pid) = 0;
  // 6-8. The collected failure texts.
  virtual int TakeErrorText(std::string& out_text) = 0;
  virtual const std::string& GetErrorText() const = 0;
  virtual void ClearErrorText() = 0;
  // 9. Throws tsos_exception.
  virtual void RunCommandCaptured(ScopedString& command, ScopedString& out_output,
                                  ScopedString& out_error_output, int* out_exit_code) = 0;
  // 10. As StartProcess; throws tsos_exception.
  virtual void CreateProcessRaw(const std::string& command_line, const char* const* environment,
                                const char* folder, int stderr_fd, int stdout_fd,
                                pid_t* out_pid) = 0;
  // 11. Appends "|" + `text`.
  virtual void AppendErrorText(const std::string& text) = 0;
  // 12. A new identity reader bound to this object; null when memory fails.
  virtual std::unique_ptr<IWmiWrapper> CreateWmiWrapper() = 0;
  // 13. 0, or -1 with the failure text collected.
  virtual int QueryWmiValues(const WmiPropertyRequestList& requests,
                             ScopedString& out_identity) = 0;
  // 14. Appends each value's printable ASCII bytes and "|" to
  // `out_identity`; throws tsos_exception.
  virtual void QueryWmiValuesRaw(const WmiPropertyRequestList& requests,
                                 ScopedString& out_identity) = 0;
};
