#include "dorix/SessionServerState.h"

namespace {

std::string& CtlFileName() {
  static std::string name;
  return name;
}

}  // namespace

const std::string& process_ctl_file_name() { return CtlFileName(); }

void set_process_ctl_file_name(const std::string& file_name) { CtlFileName() = file_name; }
