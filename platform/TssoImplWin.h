// TssoImplWin: the operating-system layer on Linux (the name is the one its
// callers use). Processes are fork/exec with pipes; identity values come from
// the files named by TsosIdentitySources instead of WMI.
//
//   TssoImplWin os;
//   ScopedString cmd("/bin/echo hello"), out, err;
//   int status = 0;
//   if (os.RunCommand(cmd, out, err, &status) == 0) { ... out.str() == "hello\n" }
#pragma once

#include "platform/TsosIdentitySources.h"
#include "platform/TsosImplCommon.h"

class TssoImplWin : public TsosImplCommon {
 public:
  TssoImplWin() = default;
  explicit TssoImplWin(TsosIdentitySources sources);

  int GetSystemIdentity(ScopedString& out_identity) override;
  int GetDiskIdentity(ScopedString& out_identity) override;
  void RunCommandCaptured(ScopedString& command, ScopedString& out_output,
                          ScopedString& out_error_output, int* out_exit_code) override;
  void CreateProcessRaw(const std::string& command_line, const char* const* environment,
                        const char* folder, int stderr_fd, int stdout_fd, pid_t* out_pid) override;
  std::unique_ptr<IWmiWrapper> CreateWmiWrapper() override;

  const TsosIdentitySources& Sources() const { return m_sources; }

 private:
  TsosIdentitySources m_sources;
};
