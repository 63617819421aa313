// The stubs of the logon-area services of other users (services/LogonServices.def).
#include <cstring>
#include <string>

#include "crypto/tscrypto_encoding.h"
#include "services/VaultServiceStubs.h"

namespace {

// The letter under which the vault knows an authentication type; null for a type it has none
// for (4 and 5 among them).
const char* AuthTypeLetter(int16_t type) {
  switch (type) {
    case 1: return "P";
    case 2: return "N";
    case 3: return "S";
    case 6: return "F";
    case 7: return "R";
    case 8: return "L";
    case 9: return "O";
    case 10: return "T";
    default: return nullptr;
  }
}

// |text| in Base64; empty for a null or empty text, which has no encoding.
std::string Base64Text(const char* text) {
  const size_t len = text == nullptr ? 0 : std::strlen(text);
  if (len == 0) {
    return std::string();
  }
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  const int need = tscrypto_base64_encode(bytes, len, nullptr, 0);
  if (need < 1) {
    return std::string();
  }
  std::string out(static_cast<size_t>(need) + 1, '\0');
  const int n = tscrypto_base64_encode(bytes, len, out.data(), out.size());
  out.resize(n < 1 ? 0 : static_cast<size_t>(n));
  return out;
}

}  // namespace

#define NB_SERVICE_AREA "services/LogonServices.def"
#include "services/VaultServiceStubDefine.inc"
