// What the core's source files share; not for callers of the library.
#ifndef CRYPTO_TSCRYPTO_CORE_INTERNAL_H
#define CRYPTO_TSCRYPTO_CORE_INTERNAL_H

#include "crypto/tscrypto_services.h"

// Fills every slot of the table with its library function (tscrypto_services.def).
void tscrypto_fill_services(tscrypto_services* services);

#endif  // CRYPTO_TSCRYPTO_CORE_INTERNAL_H
