// Status codes of the crypto library, from the one table in tscrypto_errors.def.
//
//   int rc = tscrypto_symkey_create(...);
//   if (rc != TSCRYPTO_OK) { tscrypto_trace("create failed: %s", tscrypto_error_text(rc)); }
//
// Every tscrypto_ function returns 0 (TSCRYPTO_OK) or one of these codes; the seals and the
// crypto services facade pass them on unchanged.
#ifndef CRYPTO_TSCRYPTO_ERRORS_H
#define CRYPTO_TSCRYPTO_ERRORS_H

// Plain ints, like every status the library returns, so that they mix with returned codes
// (a lambda returning both deduces one type).
#define TSCRYPTO_ERROR(CODE, NAME, TEXT) inline constexpr int TSCRYPTO_E_##NAME = CODE;
#include "crypto/tscrypto_errors.def"
inline constexpr int TSCRYPTO_OK = TSCRYPTO_E_OK;

// The table's short text for `code`, or "unknown error code" for a code not in the table.
// The text is static.
const char* tscrypto_error_text(int code);

// True when `code` is a row of the table.
bool tscrypto_is_known_error(int code);

#endif  // CRYPTO_TSCRYPTO_ERRORS_H
