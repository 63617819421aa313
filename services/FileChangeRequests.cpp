// The stubs of the services that change one object of a safe (services/FileChangeServices.def).
#include <string>

#include "services/VaultServiceStubs.h"

namespace {

// Bit 0 when the first lock flag is clear, bit 1 when the second is set.
int64_t GatewayLockType(int32_t first_lock_flag, int32_t second_lock_flag) {
  return (first_lock_flag == 0 ? 1 : 0) | (second_lock_flag != 0 ? 2 : 0);
}

std::string Utf8Of(CNBGI18NString* text) {
  return text != nullptr ? std::string(text->GetUTF8()) : std::string();
}

CNBGI18NString I18NOf(const std::string& utf8) {
  CNBGI18NString text;
  text.AssignUTF8(utf8.c_str());
  return text;
}

// |folder| and a backslash, as a folder with an empty name after it is written.
CNBGI18NString FolderPathWithBackslash(CNBGI18NString* folder) {
  return I18NOf(Utf8Of(folder) + '\\');
}

// Where a folder move puts |source|: under |destination| with the source's last component.
CNBGI18NString MovedFolderPath(CNBGI18NString* source, CNBGI18NString* destination) {
  std::string from = Utf8Of(source);
  while (!from.empty() && from.back() == '\\') {
    from.pop_back();
  }
  const size_t cut = from.rfind('\\');
  const std::string last = cut == std::string::npos ? from : from.substr(cut + 1);
  return I18NOf(Utf8Of(destination) + '\\' + last + '\\');
}

}  // namespace

#define NB_SERVICE_AREA "services/FileChangeServices.def"
#include "services/VaultServiceStubDefine.inc"
