#include "platform/TsosImplCommon.h"

#include <exception>

#include "platform/tsos_exception.h"

namespace {

WmiPropertyRequest Request(const char* class_name, const char* property_name, int32_t error_code) {
  WmiPropertyRequest request;
  request.class_name.Assign(class_name);
  request.property_name.Assign(property_name);
  request.error_code = error_code;
  return request;
}

}  // namespace

WmiPropertyRequestList TsosImplCommon::SystemRequests() {
  WmiPropertyRequestList requests;
  requests.push_back(Request("Win32_ComputerSystemProduct", "UUID", -9996));
  requests.push_back(Request("Win32_Processor", "ProcessorID", -9997));
  return requests;
}

WmiPropertyRequestList TsosImplCommon::DiskRequests() {
  WmiPropertyRequestList requests;
  requests.push_back(Request("Win32_DiskDrive", "SerialNumber", -9994));
  requests.push_back(Request("Win32_DiskDrive", "Signature", -9993));
  return requests;
}

int TsosImplCommon::GetMachineIdentity(int kind, ScopedString& out_identity) {
  switch (kind) {
    case kSystemIdentity:
      return GetSystemIdentity(out_identity);
    case kDiskIdentity:
      return GetDiskIdentity(out_identity);
    default:
      return kUnknownKind;
  }
}

int TsosImplCommon::RunCommand(ScopedString& command, ScopedString& out_output,
                               ScopedString& out_error_output, int* out_exit_code) {
  int result = 0;
  try {
    RunCommandCaptured(command, out_output, out_error_output, out_exit_code);
  } catch (const std::exception& e) {
    AppendErrorText(e.what());
    result = -1;
  }
  command.Wipe();
  return result;
}

int TsosImplCommon::StartProcess(const std::string& command_line, const char* const* environment,
                                 const char* folder, int stderr_fd, int stdout_fd, pid_t* out_pid) {
  // The child inherits our environment when none is given (execvp reads
  // environ), so there is no block to read and release first.
  try {
    CreateProcessRaw(command_line, environment, folder, stderr_fd, stdout_fd, out_pid);
  } catch (const std::exception& e) {
    AppendErrorText(e.what());
    return -1;
  }
  return 0;
}

int TsosImplCommon::TakeErrorText(std::string& out_text) {
  out_text = std::move(m_error_text);
  m_error_text.clear();
  return 0;
}

const std::string& TsosImplCommon::GetErrorText() const { return m_error_text; }

void TsosImplCommon::ClearErrorText() { m_error_text.clear(); }

void TsosImplCommon::AppendErrorText(const std::string& text) {
  m_error_text += "|";
  m_error_text += text;
}

int TsosImplCommon::QueryWmiValues(const WmiPropertyRequestList& requests,
                                   ScopedString& out_identity) {
  try {
    QueryWmiValuesRaw(requests, out_identity);
  } catch (const std::exception& e) {
    AppendErrorText(e.what());
    return -1;
  }
  return 0;
}

void TsosImplCommon::QueryWmiValuesRaw(const WmiPropertyRequestList& requests,
                                       ScopedString& out_identity) {
  std::unique_ptr<IWmiWrapper> wrapper = CreateWmiWrapper();
  if (!wrapper) {
    throw tsos_exception("WMI connect failed", -1);
  }
  const int connected = wrapper->Connect();
  if (connected < 0) {
    throw tsos_exception("WMI connect failed", connected);
  }
  std::vector<ScopedString> values;
  for (const WmiPropertyRequest& request : requests) {
    const int queried = wrapper->Query(request.class_name, request.property_name, values);
    if (queried < 0) {
      throw tsos_exception("WMI GetAll failed", queried, request.error_code);
    }
  }
  // The secret files hash this text: only printable ASCII, each value ended
  // by "|", so that the same machine always gives the same bytes.
  bool has_content = false;
  for (const ScopedString& value : values) {
    for (const char c : value.str()) {
      if (c >= 32 && c <= 126) {
        out_identity.Append(c);
        has_content = true;
      }
    }
    out_identity.Append('|');
  }
  // A machine without identity values would match every other such machine.
  if (!has_content) {
    throw tsos_exception("Machine identity is empty");
  }
}
