// Derivation routines over the hash contexts: the counter key derivation, keys made from
// data, the digest of a key and the keyed digest of the vault protocol.
//
//   unsigned char material[48];
//   int rc = tscrypto_kdf_counter(TSCRYPTO_HASH_SHA1, secret_len, secret, sizeof(material),
//                                 material);
//
// Counter KDF (KDF1 of ISO/IEC 18033-2): H(input || C0) || H(input || C1) || ..., Ci the
// counter i as 4 bytes most significant first, from 0, cut to the requested length.
// Every temporary that held derived material is wiped.
#ifndef CRYPTO_TSCRYPTO_KDF_H
#define CRYPTO_TSCRYPTO_KDF_H

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_symkey.h"

// 11 empty input, 12 unknown hash, 22 when out_len + digest size overflows 32 bits.
// out_len 0 writes nothing and succeeds.
int tscrypto_kdf_counter(uint32_t hash_id, size_t in_len, const unsigned char* in, size_t out_len,
                         unsigned char* out);
// A key of `sym_id` from the data: the first k bytes of the digest, or of the counter KDF when
// the digest is shorter than the key. 12 unknown id, 9 all-zero result, 10 no memory.
int tscrypto_symkey_from_data(uint32_t sym_id, uint32_t hash_id, size_t len,
                              const unsigned char* data, tscrypto_symkey** out_key);
// Digest of the key's algorithm id (4 bytes, most significant first) and key bytes; for a key
// of algorithm 3 only the 16 key bytes.
int tscrypto_symkey_digest(const tscrypto_symkey* key, uint32_t hash_id, size_t out_size,
                           size_t* out_len, unsigned char* out);
// Keyed digest of `digest` (exactly the digest size of hash_id): for SHA-512, HMAC-SHA-512
// under the raw key bytes (64 bytes; `out` must hold them); otherwise the hash of the
// key's padded ECB encryption of the digest (8 when out_size is below the digest size).
int tscrypto_keyed_digest(const unsigned char* digest, uint32_t hash_id, const tscrypto_symkey* key,
                          size_t out_size, size_t* out_len, unsigned char* out);

#endif  // CRYPTO_TSCRYPTO_KDF_H
