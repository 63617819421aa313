// The stubs of the safe services (services/SafeServices.def).
#include <cstring>
#include <string>

#include "services/StubValues.h"
#include "services/VaultServiceStubs.h"

namespace {

// A note's subject and body travel as one value of at most 1,000 characters with the line feed
// between them and the terminator.
constexpr size_t kNoteLimit = 1000;

size_t LengthOf(const char* text) { return text == nullptr ? 0 : std::strlen(text); }

bool NoteTooLong(const char* subject, const char* body) {
  return LengthOf(subject) + LengthOf(body) + 2 > kNoteLimit;
}

std::string NoteText(const char* subject, const char* body) {
  std::string text(subject != nullptr ? subject : "");
  text += '\n';
  text += body != nullptr ? body : "";
  return text;
}

// Vaults before 4.50 take the expiration in local time, as signed 32 bits; 0 stays "none".
int64_t OwnerExpiration(const StubRequestWriter& w, int32_t expiration) {
  if (expiration == 0) {
    return 0;
  }
  return static_cast<int32_t>(TimeForVault(w, expiration));
}

}  // namespace

#define NB_SERVICE_AREA "services/SafeServices.def"
#include "services/VaultServiceStubDefine.inc"
