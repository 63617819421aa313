// The hash-and-encrypt sealing context: one symmetric key, its own random generator and a
// hash. A seal appends the message's digest and CBC-encrypts both under a fresh random IV.
//
//   tscrypto_sealctx* ctx = nullptr;
//   int rc = tscrypto_sealctx_create_from_bytes(TSCRYPTO_SYM_AES256, 32, key, TSCRYPTO_RNG_OPENSSL,
//                                               TSCRYPTO_HASH_SHA1, &ctx);
//   size_t sealed_size = 0;
//   tscrypto_sealctx_get_sealed_size(ctx, msg_len, &sealed_size);
//   std::vector<unsigned char> sealed(sealed_size);
//   size_t sealed_len = 0;
//   rc = tscrypto_sealctx_seal(ctx, msg_len, msg, sealed.size(), &sealed_len, sealed.data());
//   tscrypto_sealctx_free(&ctx);                      // wipes the key, clears ctx
//
// Sealed layout, for a message of n bytes, block size b and digest size d:
//   IV (b random bytes) | CBC(message (n) | digest of the message (d) | p bytes of value p)
// with p = b - ((n + d) mod b), 1 <= p <= b: 2b + b * floor((n + d) / b) bytes in all.
// No sequence number: replays are not detected at this level.
// Functions return 0 or a code of crypto/tscrypto_errors.h. A context serves one sealing and
// one unsealing thread at a time (each keeps its own cipher context); callers that share one
// further clone it.
#ifndef NIMBRAGENERIC_TSCRYPTO_SEALCTX_H_
#define NIMBRAGENERIC_TSCRYPTO_SEALCTX_H_

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_rng.h"
#include "crypto/tscrypto_symkey.h"

struct tscrypto_cipher_ctx;

struct tscrypto_sealctx {
  tscrypto_symkey* key;  // owned
  tscrypto_rng* rng;     // owned
  uint32_t hash_id;
  uint32_t block_size;
  uint32_t digest_size;
  // Owned, made by the first seal and the first unseal, then restarted with each message's IV:
  // the key is set up once per context, not once per message.
  tscrypto_cipher_ctx* encrypt;
  tscrypto_cipher_ctx* decrypt;
};

// Takes ownership of `key` on success only: 11 null key, 12 unknown symmetric or hash id,
// 10 no memory, or the generator's creation status.
int tscrypto_sealctx_create(tscrypto_symkey* key, uint32_t rng_alg_id, uint32_t hash_id,
                            tscrypto_sealctx** out_ctx);
// As tscrypto_sealctx_create on a copy of `key`; the caller keeps its key.
int tscrypto_sealctx_create_from_key(const tscrypto_symkey* key, uint32_t rng_alg_id,
                                     uint32_t hash_id, tscrypto_sealctx** out_ctx);
// Makes the key from `key_len` bytes first (tscrypto_symkey_create: 12, 13, 9, 10).
int tscrypto_sealctx_create_from_bytes(uint32_t sym_id, size_t key_len, const unsigned char* key,
                                       uint32_t rng_alg_id, uint32_t hash_id,
                                       tscrypto_sealctx** out_ctx);
// Frees the key (wiping it), the generator and the context; clears *ctx. Always 0.
int tscrypto_sealctx_free(tscrypto_sealctx** ctx);
// An independent context: its own key copy and a new generator of the same algorithm.
int tscrypto_sealctx_clone(const tscrypto_sealctx* ctx, tscrypto_sealctx** out_copy);
// A copy of the context's key; the caller frees it.
int tscrypto_sealctx_copy_key(const tscrypto_sealctx* ctx, tscrypto_symkey** out_key);
int tscrypto_sealctx_get_rng_alg(const tscrypto_sealctx* ctx, uint32_t* out_id);
// The exact sealed size of an n-byte message.
int tscrypto_sealctx_get_sealed_size(const tscrypto_sealctx* ctx, size_t n, size_t* out_size);
// n + d + 4b: the room tscrypto_sealctx_seal may need.
int tscrypto_sealctx_get_seal_buffer_size(const tscrypto_sealctx* ctx, size_t n, size_t* out_size);
// m + 3b: an upper bound of the unsealed length of m sealed bytes.
int tscrypto_sealctx_get_max_unsealed_size(const tscrypto_sealctx* ctx, size_t m, size_t* out_size);
// 8 when `out_size` is too small. A failure may leave partial data in `out`.
int tscrypto_sealctx_seal(tscrypto_sealctx* ctx, size_t n, const unsigned char* msg,
                          size_t out_size, size_t* out_len, unsigned char* out);
// 16 not whole blocks, 11 shorter than the smallest sealed message, 7 bad padding (every
// padding byte is checked, not only the count), 8 output
// too small, 1002 digest mismatch (the output and length then hold the decrypted bytes,
// which must not be used).
int tscrypto_sealctx_unseal(tscrypto_sealctx* ctx, size_t m, const unsigned char* sealed,
                            size_t out_size, size_t* out_len, unsigned char* out);

#endif  // NIMBRAGENERIC_TSCRYPTO_SEALCTX_H_
