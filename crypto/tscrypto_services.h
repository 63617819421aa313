// The table of library services that tscrypto_init fills and hands to every provider's init
// entry point, so that a provider can create and use the library's objects.
//
//   // In a provider: draw random bytes through the library.
//   auto rng_init = tscrypto_service<decltype(&tscrypto_rng_init)>(services,
//   TSCRYPTO_SVC_RNG_INIT); tscrypto_rng* rng = nullptr; int rc = rng_init(rng_alg_id, &rng);
//
// The slots are untyped; a caller casts a slot back to the type of the function that the
// table's row names (tscrypto_services.def). The table stays valid until tscrypto_shutdown.
#ifndef CRYPTO_TSCRYPTO_SERVICES_H
#define CRYPTO_TSCRYPTO_SERVICES_H

enum tscrypto_service_position : int {
#define TSCRYPTO_SERVICE(POS, NAME, FUNCTION) TSCRYPTO_SVC_##NAME = POS,
#include "crypto/tscrypto_services.def"
};

// One untyped slot: a function pointer of the row's own type, stored converted.
using tscrypto_service_fn = void (*)();

inline constexpr int kTscryptoServiceCount = 66;

struct tscrypto_services {
  tscrypto_service_fn slot[kTscryptoServiceCount];
};

// The slot at `position` converted back to the function type `Fn` (null when empty).
template <typename Fn>
Fn tscrypto_service(const tscrypto_services* services, tscrypto_service_position position) {
  return reinterpret_cast<Fn>(services->slot[position]);
}

#endif  // CRYPTO_TSCRYPTO_SERVICES_H
