// SafePassword: how the emulator keeps the password of a safe keyed by a password (key types 2
// and 3), which "AddSafe" carries in its KeyFileName: never the text itself, only a salted
// PBKDF2-HMAC-SHA256 verifier, "pbkdf2-sha256:<iterations>:<salt hex>:<hash hex>".
//
//   const std::string kept = MakeSafePasswordVerifier(password);   // into safes.password_verifier
//   if (SafePasswordMatches(kept, typed)) { ... }
//
// Defined with the safe services, in emulator/services/SafeService.cpp.
#ifndef EMULATOR_SERVICES_SAFEPASSWORD_H_
#define EMULATOR_SERVICES_SAFEPASSWORD_H_

#include <string>
#include <string_view>

// The key types whose safes are keyed by a password.
[[nodiscard]] bool IsPasswordKeyType(long long key_type);

// A new verifier of |password| with a fresh random salt; "" when no random salt can be had.
[[nodiscard]] std::string MakeSafePasswordVerifier(std::string_view password);

// Whether |verifier| (as MakeSafePasswordVerifier writes it) was made from |password|; false
// for a verifier of another form.
[[nodiscard]] bool SafePasswordMatches(std::string_view verifier, std::string_view password);

#endif  // EMULATOR_SERVICES_SAFEPASSWORD_H_
