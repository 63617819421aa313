// What the core's source files share; not for callers of the library.
#ifndef CRYPTO_TSCRYPTO_CORE_INTERNAL_H
#define CRYPTO_TSCRYPTO_CORE_INTERNAL_H

#include "crypto/tscrypto_services.h"

// Fills every slot of the table with its library function (tscrypto_services.def).
void tscrypto_fill_services(tscrypto_services* services);

// Switches FIPS mode as asked, whatever the environment switch says (the library's shutdown
// always leaves FIPS mode).
int tscrypto_switch_fips_mode(bool on);

// Replaces the expected module digests of the build (40 hex digits each, "" skips the module,
// null restores the build setting). For tests of the module validation.
void tscrypto_override_fips_digests(const char* ssl_hex, const char* crypto_hex);

#endif  // CRYPTO_TSCRYPTO_CORE_INTERNAL_H
