#include "nimbrageneric/crypto/tscrypto_sealctx.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hash.h"

namespace {

// The tail t = b * (floor(d / b) + 2) is never more than d + 2b bytes.
constexpr size_t kMaxTail = kTscryptoMaxDigestSize + 2 * kTscryptoMaxBlockSize;

// The run of last blocks that surely holds the digest and the padding.
size_t TailSize(const tscrypto_sealctx* ctx) {
  return ctx->block_size * (ctx->digest_size / ctx->block_size + 2);
}

// Checks every byte of the PKCS#7 padding at the end of the decrypted tail and drops it.
int StripPadding(const unsigned char* tail, size_t block_size, size_t* tail_len) {
  const size_t pad = tail[*tail_len - 1];
  if (pad == 0 || pad > block_size || pad > *tail_len) {
    return TSCRYPTO_E_BAD_PADDING;
  }
  unsigned char diff = 0;
  for (size_t i = *tail_len - pad; i < *tail_len; ++i) {
    diff |= static_cast<unsigned char>(tail[i] ^ pad);
  }
  if (diff != 0) {
    return TSCRYPTO_E_BAD_PADDING;
  }
  *tail_len -= pad;
  return TSCRYPTO_OK;
}

// The context's kept cipher context of one direction, keyed at its first use and restarted
// for each message (`iv` for an encryption; a decryption reads it from the message).
int StartCipher(tscrypto_sealctx* ctx, const unsigned char* iv, tscrypto_cipher_ctx** cipher) {
  if (*cipher != nullptr) {
    return tscrypto_cipher_restart(*cipher, iv);
  }
  return iv != nullptr ? tscrypto_cipher_init_encrypt_iv(ctx->key, 1, iv, cipher)
                       : tscrypto_cipher_init_decrypt_iv(ctx->key, 0, cipher);
}

}  // namespace

int tscrypto_sealctx_create(tscrypto_symkey* key, uint32_t rng_alg_id, uint32_t hash_id,
                            tscrypto_sealctx** out_ctx) {
  if (out_ctx == nullptr || key == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_ctx = nullptr;
  uint32_t alg_id = 0;
  int rc = tscrypto_key_get_alg(key, &alg_id);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  uint32_t block_size = 0;
  rc = tscrypto_symalg_get_block_size(alg_id, &block_size);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  uint32_t digest_size = 0;
  rc = tscrypto_hashalg_get_size(hash_id, &digest_size);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (block_size == 0 || block_size > kTscryptoMaxBlockSize ||
      digest_size > kTscryptoMaxDigestSize) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  auto* ctx = new (std::nothrow) tscrypto_sealctx{};
  if (ctx == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  rc = tscrypto_rng_init(rng_alg_id, &ctx->rng);
  if (rc != TSCRYPTO_OK) {
    delete ctx;
    return rc;
  }
  ctx->key = key;
  ctx->hash_id = hash_id;
  ctx->block_size = block_size;
  ctx->digest_size = digest_size;
  *out_ctx = ctx;
  return TSCRYPTO_OK;
}

int tscrypto_sealctx_create_from_key(const tscrypto_symkey* key, uint32_t rng_alg_id,
                                     uint32_t hash_id, tscrypto_sealctx** out_ctx) {
  if (key == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  tscrypto_symkey* copy = nullptr;
  int rc = tscrypto_symkey_copy(key, &copy);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  rc = tscrypto_sealctx_create(copy, rng_alg_id, hash_id, out_ctx);
  if (rc != TSCRYPTO_OK) {
    tscrypto_symkey_free(&copy);
  }
  return rc;
}

int tscrypto_sealctx_create_from_bytes(uint32_t sym_id, size_t key_len, const unsigned char* key,
                                       uint32_t rng_alg_id, uint32_t hash_id,
                                       tscrypto_sealctx** out_ctx) {
  tscrypto_symkey* made = nullptr;
  int rc = tscrypto_symkey_create(sym_id, key_len, key, &made);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  rc = tscrypto_sealctx_create(made, rng_alg_id, hash_id, out_ctx);
  if (rc != TSCRYPTO_OK) {
    tscrypto_symkey_free(&made);
  }
  return rc;
}

int tscrypto_sealctx_free(tscrypto_sealctx** ctx) {
  if (ctx == nullptr || *ctx == nullptr) {
    return TSCRYPTO_OK;
  }
  tscrypto_cipher_free(&(*ctx)->encrypt);
  tscrypto_cipher_free(&(*ctx)->decrypt);
  tscrypto_symkey_free(&(*ctx)->key);
  tscrypto_rng_free(&(*ctx)->rng);
  delete *ctx;
  *ctx = nullptr;
  return TSCRYPTO_OK;
}

int tscrypto_sealctx_clone(const tscrypto_sealctx* ctx, tscrypto_sealctx** out_copy) {
  if (ctx == nullptr || out_copy == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  uint32_t rng_id = 0;
  int rc = tscrypto_key_get_alg(ctx->rng, &rng_id);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  return tscrypto_sealctx_create_from_key(ctx->key, rng_id, ctx->hash_id, out_copy);
}

int tscrypto_sealctx_copy_key(const tscrypto_sealctx* ctx, tscrypto_symkey** out_key) {
  if (ctx == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return tscrypto_symkey_copy(ctx->key, out_key);
}

int tscrypto_sealctx_get_rng_alg(const tscrypto_sealctx* ctx, uint32_t* out_id) {
  if (ctx == nullptr || out_id == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return tscrypto_key_get_alg(ctx->rng, out_id);
}

int tscrypto_sealctx_get_sealed_size(const tscrypto_sealctx* ctx, size_t n, size_t* out_size) {
  if (ctx == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const size_t b = ctx->block_size;
  *out_size = 2 * b + b * ((n + ctx->digest_size) / b);
  return TSCRYPTO_OK;
}

int tscrypto_sealctx_get_seal_buffer_size(const tscrypto_sealctx* ctx, size_t n, size_t* out_size) {
  if (ctx == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = n + ctx->digest_size + 4 * static_cast<size_t>(ctx->block_size);
  return TSCRYPTO_OK;
}

int tscrypto_sealctx_get_max_unsealed_size(const tscrypto_sealctx* ctx, size_t m,
                                           size_t* out_size) {
  if (ctx == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = m + 3 * static_cast<size_t>(ctx->block_size);
  return TSCRYPTO_OK;
}

int tscrypto_sealctx_seal(tscrypto_sealctx* ctx, size_t n, const unsigned char* msg,
                          size_t out_size, size_t* out_len, unsigned char* out) {
  if (ctx == nullptr || out_len == nullptr || (msg == nullptr && n != 0) || out == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  tscrypto_hash_ctx* hash = nullptr;
  int rc = tscrypto_hash_init(ctx->hash_id, &hash);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  unsigned char iv[kTscryptoMaxBlockSize];
  rc = tscrypto_rng_generate(ctx->rng, ctx->block_size, iv);
  if (rc == TSCRYPTO_OK) {
    rc = StartCipher(ctx, iv, &ctx->encrypt);
  }
  tscrypto_cipher_ctx* cipher = ctx->encrypt;
  size_t first = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_hash_update(hash, n, msg);
  }
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_cipher_encrypt_update(cipher, 0, n, msg, out_size, &first, out);
  }
  unsigned char digest[kTscryptoMaxDigestSize];
  size_t digest_len = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_hash_final(&hash, sizeof(digest), &digest_len, digest);
  }
  size_t second = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_cipher_encrypt_update(cipher, 1, digest_len, digest, out_size - first, &second,
                                        out + first);
  }
  if (rc == TSCRYPTO_OK) {
    *out_len = first + second;
  }
  OPENSSL_cleanse(digest, sizeof(digest));
  tscrypto_hash_free(&hash);
  return rc;
}

int tscrypto_sealctx_unseal(tscrypto_sealctx* ctx, size_t m, const unsigned char* sealed,
                            size_t out_size, size_t* out_len, unsigned char* out) {
  if (ctx == nullptr || out_len == nullptr || sealed == nullptr ||
      (out == nullptr && out_size != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const size_t b = ctx->block_size;
  const size_t d = ctx->digest_size;
  if (m % b != 0) {
    return TSCRYPTO_E_NOT_WHOLE_BLOCKS;
  }
  size_t tail = TailSize(ctx);
  if (m == tail) {
    // The shortest message: everything after the IV is digest and padding.
    tail -= b;
  } else if (m < tail + b) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  tscrypto_hash_ctx* hash = nullptr;
  int rc = tscrypto_hash_init(ctx->hash_id, &hash);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  // The padding is checked here rather than by the cipher, which reads only its count byte:
  // a changed last block whose count happens to be valid must not pass.
  rc = StartCipher(ctx, nullptr, &ctx->decrypt);
  tscrypto_cipher_ctx* cipher = ctx->decrypt;
  size_t ignored = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_cipher_decrypt_update(cipher, 0, b, sealed, 0, &ignored, nullptr);
  }
  const size_t middle = m - b - tail;
  size_t message_len = 0;
  if (rc == TSCRYPTO_OK && middle > 0) {
    rc = tscrypto_cipher_decrypt_update(cipher, 0, middle, sealed + b, out_size, &message_len, out);
  }
  unsigned char plain_tail[kMaxTail];
  size_t tail_len = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_cipher_decrypt_update(cipher, 1, tail, sealed + b + middle, sizeof(plain_tail),
                                        &tail_len, plain_tail);
  }
  if (rc == TSCRYPTO_OK) {
    rc = StripPadding(plain_tail, b, &tail_len);
  }
  if (rc == TSCRYPTO_OK) {
    if (tail_len < d || tail_len - d > out_size - message_len) {
      rc = TSCRYPTO_E_BUFFER_TOO_SMALL;
    } else {
      std::memcpy(out + message_len, plain_tail, tail_len - d);
      message_len += tail_len - d;
      *out_len = message_len;
    }
  }
  unsigned char digest[kTscryptoMaxDigestSize];
  size_t digest_len = 0;
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_hash_update(hash, message_len, out);
  }
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_hash_final(&hash, sizeof(digest), &digest_len, digest);
  }
  if (rc == TSCRYPTO_OK &&
      (digest_len != d || CRYPTO_memcmp(digest, plain_tail + tail_len - d, d) != 0)) {
    rc = TSCRYPTO_E_INTEGRITY;
  }
  OPENSSL_cleanse(digest, sizeof(digest));
  OPENSSL_cleanse(plain_tail, sizeof(plain_tail));
  tscrypto_hash_free(&hash);
  return rc;
}
