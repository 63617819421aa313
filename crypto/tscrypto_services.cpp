// Fills the services table from its one table of rows.
#include <cstring>

#include "crypto/tscrypto_asymkey.h"
#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_core_internal.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_rng.h"
#include "crypto/tscrypto_symkey.h"

void tscrypto_fill_services(tscrypto_services* services) {
  std::memset(services, 0, sizeof(*services));
#define TSCRYPTO_SERVICE(POS, NAME, FUNCTION)                                 \
  static_assert(POS > 0 && POS < kTscryptoServiceCount, "slot out of range"); \
  services->slot[POS] = reinterpret_cast<tscrypto_service_fn>(&FUNCTION);
#include "crypto/tscrypto_services.def"
}
