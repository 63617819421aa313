// The stubs of the group, location and trusted-network-area services
// (services/GroupLocationServices.def).
#include <cstdint>
#include <string>

#include "services/VaultServiceStubs.h"

namespace {

// The truster's name as UTF-8 ("" for none), whatever the vault's version.
std::string TrusterText(CNBGI18NString* name) {
  const char* utf8 = name != nullptr ? name->GetUTF8() : nullptr;
  return utf8 != nullptr ? utf8 : "";
}

// The low 32 bits of an expiry time, read as a signed number.
int64_t LowExpiry(int64_t expiry) {
  return static_cast<int32_t>(static_cast<uint32_t>(expiry));
}

}  // namespace

#define NB_SERVICE_AREA "services/GroupLocationServices.def"
#include "services/VaultServiceStubDefine.inc"
