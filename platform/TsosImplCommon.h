// TsosImplCommon: the platform-neutral half of TsosInterface: the error text,
// the never-throwing wrappers and the assembly of identity texts. The
// platform half (TssoImplWin) supplies processes and the identity reader.
#pragma once

#include <string>

#include "platform/TsosInterface.h"

class TsosImplCommon : public TsosInterface {
 public:
  int GetMachineIdentity(int kind, ScopedString& out_identity) override;
  int RunCommand(ScopedString& command, ScopedString& out_output, ScopedString& out_error_output,
                 int* out_exit_code = nullptr) override;
  int StartProcess(const std::string& command_line, const char* const* environment,
                   const char* folder, int stderr_fd, int stdout_fd, pid_t* out_pid) override;
  int TakeErrorText(std::string& out_text) override;
  const std::string& GetErrorText() const override;
  void ClearErrorText() override;
  void AppendErrorText(const std::string& text) override;
  int QueryWmiValues(const WmiPropertyRequestList& requests, ScopedString& out_identity) override;
  void QueryWmiValuesRaw(const WmiPropertyRequestList& requests,
                         ScopedString& out_identity) override;

 protected:
  // The requests of the two identities, in the order their values are joined.
  static WmiPropertyRequestList SystemRequests();
  static WmiPropertyRequestList DiskRequests();

 private:
  std::string m_error_text;
};
