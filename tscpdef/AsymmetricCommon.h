// What the default asymmetric providers share: the provider context cell, the seeding of
// OpenSSL's generator through the library's random objects, the key blob and the DER
// encodings of the key halves. Internal to tscpdef. Key handles are EVP_PKEY pointers.
#ifndef TSCPDEF_ASYMMETRICCOMMON_H
#define TSCPDEF_ASYMMETRICCOMMON_H

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_services.h"

// Provider key blob: is-private (4 bytes, big-endian, 0 or 1), DER length n (4 bytes,
// big-endian), n bytes of DER.
inline constexpr size_t kTscpdefBlobHeaderSize = 8;

// The DER forms of one key type.
struct TscpdefKeyCodec {
  int pkey_type;               // EVP_PKEY_RSA or EVP_PKEY_EC
  bool public_as_spki;         // public half as SubjectPublicKeyInfo (else type-specific)
  const char* required_group;  // curve the key must be on, or null
};

// The init steps every asymmetric provider shares: version check (191), the context cell
// (10), the lock reference, the head and the sizes. `fill_ops` then sets the operations.
int tscpdef_asym_init(const tscrypto_services* services, tscrypto_alg_descriptor* out,
                      uint32_t alg_id, const char* name, uint32_t key_size, uint32_t max_data);
// The body of the four asymmetric shutdown entry points.
void tscpdef_asym_shutdown(void* provider_context);

// Draws `len` bytes through the library's random generator `rng_alg_id` (its services in the
// context cell) and hands them to OpenSSL's seeding. The library's status on failure.
int tscpdef_asym_seed(void* ctx, uint32_t rng_alg_id, size_t len);

// DER of the private or public half; 0 or a negative length when it cannot be encoded.
// `out` null asks for the length only.
int tscpdef_asym_der(const TscpdefKeyCodec& codec, EVP_PKEY* key, bool is_private,
                     unsigned char** out);
// Key from DER of the given half; null when it is not such a key.
EVP_PKEY* tscpdef_asym_from_der(const TscpdefKeyCodec& codec, bool is_private,
                                const unsigned char* der, size_t len);

// Operations that are the same for every asymmetric provider.
int tscpdef_asym_free_key(void* ctx, void** key);
int tscpdef_asym_export_size(const TscpdefKeyCodec& codec, void* key, uint32_t is_private,
                             uint32_t* out_size);
int tscpdef_asym_export(const TscpdefKeyCodec& codec, void* key, uint32_t is_private,
                        unsigned char* out);
int tscpdef_asym_import_blob(const TscpdefKeyCodec& codec, size_t len, const unsigned char* data,
                             void** out_key, uint32_t* out_is_private);
int tscpdef_asym_get_public(const TscpdefKeyCodec& codec, void* key, void** out_key);
// match 1 when `private_key` passes OpenSSL's pairwise check and both keys have the same
// public part.
int tscpdef_asym_check_pair(void* private_key, void* public_key, int* out_match);

#endif  // TSCPDEF_ASYMMETRICCOMMON_H
