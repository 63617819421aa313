// Symmetric key objects and their exported blob.
//
//   tscrypto_symkey* key = nullptr;
//   int rc = tscrypto_symkey_create(TSCRYPTO_SYM_AES256, 32, bytes, &key);
//   unsigned char blob[40];                      // tscrypto_symkey_export_size gives 40
//   rc = tscrypto_symkey_export(key, sizeof(blob), blob);
//   tscrypto_symkey_free(&key);                  // wipes the key bytes, clears key
//
// Exported blob (stored in key files and sent by the vault client): the algorithm id as 4
// bytes most significant first, the k key bytes, 4 zero bytes; k + 8 bytes in all. A legacy
// blob of exactly 16 bytes is the raw key of algorithm 3 (two-key triple DES).
// Functions return 0 or a code of tscrypto_errors.h. A key never changes after creation, so
// it may be read by several threads.
#ifndef CRYPTO_TSCRYPTO_SYMKEY_H
#define CRYPTO_TSCRYPTO_SYMKEY_H

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_rng.h"  // tscrypto_key_get_alg

// Blob layout: id (4, big-endian) | key bytes | 4 zero bytes.
inline constexpr size_t kTscryptoSymkeyBlobIdSize = 4;
inline constexpr size_t kTscryptoSymkeyBlobTrailerSize = 4;
inline constexpr size_t kTscryptoSymkeyLegacyBlobSize = 16;
// The longest key of any symmetric algorithm we hold (AES-256).
inline constexpr size_t kTscryptoSymkeyMaxSize = 32;

// The descriptor followed by exactly the algorithm's key size of bytes (never all zero).
struct tscrypto_symkey {
  const tscrypto_alg_descriptor* alg;
  uint32_t key_len;
  unsigned char key[kTscryptoSymkeyMaxSize];
};

// Key size / block size of a symmetric algorithm; 12 unknown id.
int tscrypto_symalg_get_key_size(uint32_t alg_id, uint32_t* out_size);
int tscrypto_symalg_get_block_size(uint32_t alg_id, uint32_t* out_size);

// A key of `alg_id` from `len` bytes: 12 unknown id, 13 length not the key size, 9 all bytes
// zero, the provider's key check status (9 for a weak triple-DES half), 10 no memory.
int tscrypto_symkey_create(uint32_t alg_id, size_t len, const unsigned char* bytes,
                           tscrypto_symkey** out_key);
// A new key with the same algorithm and bytes.
int tscrypto_symkey_copy(const tscrypto_symkey* key, tscrypto_symkey** out_copy);
// Wipes the key bytes, frees the object and clears *key; always 0.
int tscrypto_symkey_free(tscrypto_symkey** key);
// Copies the raw key bytes: 8 when size is below the key size.
int tscrypto_symkey_get_bytes(const tscrypto_symkey* key, size_t size, unsigned char* out);
// Key size + 8.
int tscrypto_symkey_export_size(const tscrypto_symkey* key, uint32_t* out_size);
// Zeroes the whole buffer and writes the blob at its start: 8 when size < key size + 8.
int tscrypto_symkey_export(const tscrypto_symkey* key, size_t size, unsigned char* out);
// Reads a blob: 15 shorter than 4 bytes or than key size + 8, 12 unknown id, else as
// tscrypto_symkey_create. Exactly 16 bytes: the legacy triple-DES form. Bytes beyond the
// blob are ignored.
int tscrypto_symkey_import(size_t len, const unsigned char* blob, tscrypto_symkey** out_key);

#endif  // CRYPTO_TSCRYPTO_SYMKEY_H
