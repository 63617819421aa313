// Hash and MAC contexts over the registered providers, and one-shot digests of buffers and
// files.
//
//   tscrypto_hash_ctx* h = nullptr;
//   tscrypto_hash_init(TSCRYPTO_HASH_SHA2_256, &h);
//   tscrypto_hash_update(h, len, data);
//   unsigned char digest[64];
//   size_t digest_len = 0;
//   if (tscrypto_hash_final(&h, sizeof(digest), &digest_len, digest) != 0) {
//     tscrypto_hash_free(&h);        // a failed final leaves the context to the caller
//   }
//
// Saved hash state (kept by callers, for example to resume a file transfer): the hash id as
// 4 bytes most significant first, then the provider's saved-state bytes.
// Functions return 0 or a code of tscrypto_errors.h; provider statuses pass unchanged.
// Contexts belong to one caller and must be finished or freed before tscrypto_shutdown.
#ifndef CRYPTO_TSCRYPTO_HASH_H
#define CRYPTO_TSCRYPTO_HASH_H

#include <cstddef>
#include <cstdint>

#include "crypto/tscrypto_alg.h"

struct tscrypto_hash_ctx {
  const tscrypto_alg_descriptor* alg;
  void* state;
};

struct tscrypto_mac_ctx {
  const tscrypto_alg_descriptor* alg;
  void* state;
};

// Bytes of a saved state before the provider's part (the hash id).
inline constexpr size_t kTscryptoSavedStateIdSize = 4;
// The longest digest and MAC of the registered algorithms (SHA-512, HMAC-SHA-512).
inline constexpr size_t kTscryptoMaxDigestSize = 64;

// Digest size; saved-state size (provider's + 4). 12 unknown id.
int tscrypto_hashalg_get_size(uint32_t hash_id, uint32_t* out_size);
int tscrypto_hashalg_get_state_size(uint32_t hash_id, uint32_t* out_size);

// 12 unknown id, 10 no memory, or the provider's init status (no context then).
int tscrypto_hash_init(uint32_t hash_id, tscrypto_hash_ctx** out_ctx);
int tscrypto_hash_update(tscrypto_hash_ctx* ctx, size_t len, const unsigned char* data);
// 8 when out_size is below the digest size (the context stays usable). On success writes the
// digest, sets *out_len, frees the context and clears *ctx.
int tscrypto_hash_final(tscrypto_hash_ctx** ctx, size_t out_size, size_t* out_len,
                        unsigned char* out);
// Releases the provider state and the context, clears *ctx; 0.
int tscrypto_hash_free(tscrypto_hash_ctx** ctx);
// An independent copy of the running hash: 10 no memory, else 0.
int tscrypto_hash_copy(const tscrypto_hash_ctx* ctx, tscrypto_hash_ctx** out_copy);
// Digest size; saved-state size + 4.
int tscrypto_hash_ctx_get_size(const tscrypto_hash_ctx* ctx, uint32_t* out_size);
int tscrypto_hash_ctx_get_state_size(const tscrypto_hash_ctx* ctx, uint32_t* out_size);
// 8 when size is below the saved-state size + 4; else zeroes the buffer, writes the id and
// the provider's state. The context continues.
int tscrypto_hash_save_state(const tscrypto_hash_ctx* ctx, size_t size, unsigned char* out);
// A new context continuing a saved state: 18 shorter than 4 bytes or than the algorithm's
// saved-state size + 4, 12 id not registered, 10 no memory, or the provider's status.
int tscrypto_hash_restore_state(size_t len, const unsigned char* saved,
                                tscrypto_hash_ctx** out_ctx);
// Init, update and final in one call.
int tscrypto_hash(uint32_t hash_id, size_t len, const unsigned char* data, size_t out_size,
                  size_t* out_len, unsigned char* out);
// Digest of a whole file, read in pieces of 1024 bytes. Registers the built-in hash first
// (21 when the registries are frozen and it is not yet registered). 11 null path, 1020 file
// cannot be opened, 1021 read error.
int tscrypto_hash_file(uint32_t hash_id, const char* path, size_t out_size, size_t* out_len,
                       unsigned char* out);

// MAC contexts (the built-in id 1 is HMAC-SHA-512, 64 bytes).
int tscrypto_mac_init(uint32_t mac_id, tscrypto_mac_ctx** out_ctx, const unsigned char* key,
                      size_t key_len);
int tscrypto_mac_update(tscrypto_mac_ctx* ctx, size_t len, const unsigned char* data);
// 8 when out_size is below the MAC size; else like tscrypto_hash_final.
int tscrypto_mac_final(tscrypto_mac_ctx** ctx, size_t out_size, size_t* out_len,
                       unsigned char* out);
int tscrypto_mac_copy(const tscrypto_mac_ctx* ctx, tscrypto_mac_ctx** out_copy);
// Returns a context, whatever it took or wrote since, to the start of its key, for the next
// message: 17 (the context as it was) when its provider cannot, 11 for a null context.
int tscrypto_mac_restart(tscrypto_mac_ctx* ctx);
// Writes the MAC as tscrypto_mac_final does but keeps the context, for tscrypto_mac_restart.
int tscrypto_mac_final_keep(tscrypto_mac_ctx* ctx, size_t out_size, size_t* out_len,
                            unsigned char* out);
int tscrypto_mac_free(tscrypto_mac_ctx** ctx);
// One-shot MAC; `out` must hold the MAC size (64 for HMAC-SHA-512). 12 unknown id.
int tscrypto_mac(uint32_t mac_id, const unsigned char* key, size_t key_len,
                 const unsigned char* data, size_t data_len, unsigned char* out, size_t* out_len);

#endif  // CRYPTO_TSCRYPTO_HASH_H
