// Random generator objects: a handle bound to one registered provider of the random class.
//
//   tscrypto_rng* rng = nullptr;
//   if (tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng) == TSCRYPTO_OK) {
//     unsigned char iv[16];
//     int rc = tscrypto_rng_generate(rng, sizeof(iv), iv);
//     tscrypto_rng_free(&rng);  // also clears rng
//   }
//
// Every function returns 0 or a code of tscrypto_errors.h; provider statuses are passed on
// unchanged (the built-in provider returns 100 when OpenSSL cannot produce bytes). An object
// must be freed before tscrypto_shutdown. Sharing one object between threads is safe with the
// built-in provider (OpenSSL's generator locks itself).
#ifndef CRYPTO_TSCRYPTO_RNG_H
#define CRYPTO_TSCRYPTO_RNG_H

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_alg.h"

// The object holds only its descriptor; the provider keeps its own state.
struct tscrypto_rng {
  const tscrypto_alg_descriptor* alg;
};

// A generator of the random algorithm `alg_id`: 12 unknown id, 10 no memory.
int tscrypto_rng_init(uint32_t alg_id, tscrypto_rng** out_rng);
// Frees the object and sets *rng to null; always 0 (a null cell or object is ignored).
int tscrypto_rng_free(tscrypto_rng** rng);
// `len` random bytes into `out`: the provider's status (11 for a null argument).
int tscrypto_rng_generate(tscrypto_rng* rng, size_t len, unsigned char* out);
// Mixes `len` bytes into the generator: the provider's status.
int tscrypto_rng_add_seed(tscrypto_rng* rng, size_t len, const unsigned char* data);
// Seeds with the current UTC time as a 16-byte record (year, month, day of week, day, hour,
// minute, second, millisecond: 16 bits each, least significant byte first), then with the
// microsecond clock as 8 bytes, least significant first. The first failing seed's status.
int tscrypto_rng_add_time_seed(tscrypto_rng* rng);
// Pass-throughs of the provider's queries (the built-in provider answers all bits set,
// 17, 0 and 0). query_level gives 20 when the provider's status query is non-zero.
int tscrypto_rng_query_value(tscrypto_rng* rng, uint64_t* out_value);
int tscrypto_rng_control(tscrypto_rng* rng, intptr_t arg1, intptr_t arg2);
int tscrypto_rng_query_status(tscrypto_rng* rng, int* out_status);
int tscrypto_rng_query_level(tscrypto_rng* rng, int* out_level);

// The algorithm id of any library object (random generator, symmetric or asymmetric key):
// each begins with its descriptor. 11 for a null argument.
int tscrypto_key_get_alg(const void* object, uint32_t* out_alg_id);

#endif  // CRYPTO_TSCRYPTO_RNG_H
