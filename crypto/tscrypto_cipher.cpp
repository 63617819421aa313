#include "crypto/tscrypto_cipher.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "crypto/tscrypto_errors.h"

namespace {

const tscrypto_symmetric_ops& Ops(const tscrypto_cipher_ctx* ctx) {
  return ctx->key->alg->symmetric;
}

size_t BlockSize(const tscrypto_cipher_ctx* ctx) { return Ops(ctx).block_size; }

int CreateContext(const tscrypto_symkey* key, int padding, bool chained,
                  tscrypto_cipher_direction direction, const unsigned char* iv,
                  tscrypto_cipher_ctx** out_ctx) {
  if (key == nullptr || out_ctx == nullptr ||
      (chained && direction == TSCRYPTO_CIPHER_ENCRYPT && iv == nullptr)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  // The work blocks are sized for the widest block we know; a provider with a wider one
  // cannot be served.
  if (key->alg->symmetric.block_size == 0 ||
      key->alg->symmetric.block_size > kTscryptoMaxBlockSize) {
    return TSCRYPTO_E_NOT_SUPPORTED;
  }
  auto* ctx = new (std::nothrow) tscrypto_cipher_ctx{};
  if (ctx == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  int rc = tscrypto_symkey_copy(key, &ctx->key);
  if (rc != TSCRYPTO_OK) {
    delete ctx;
    return rc;
  }
  ctx->chained = chained;
  ctx->padding = padding != 0;
  ctx->direction = direction;
  if (chained && iv != nullptr) {
    std::memcpy(ctx->chain, iv, BlockSize(ctx));
  }
  const tscrypto_symmetric_ops& ops = Ops(ctx);
  rc = direction == TSCRYPTO_CIPHER_ENCRYPT ? ops.init_encrypt(ctx->key->key, &ctx->state)
                                            : ops.init_decrypt(ctx->key->key, &ctx->state);
  if (rc != TSCRYPTO_OK) {
    tscrypto_cipher_free(&ctx);
    return rc;
  }
  *out_ctx = ctx;
  return TSCRYPTO_OK;
}

// One block through the library's block path (the partial block at either end of a stream).
// Chained, the block goes through the provider's CBC operation, which XORs and chains exactly
// as the block operation with the chaining block would, on the context that the runs keep
// keyed (no second key set-up per stream).
int EncryptBlock(tscrypto_cipher_ctx* ctx, const unsigned char* in, unsigned char* out) {
  if (!ctx->chained) {
    return Ops(ctx).encrypt_block(&ctx->state, in, out);
  }
  return Ops(ctx).encrypt_chain(&ctx->state, in, BlockSize(ctx), out, ctx->chain);
}

int DecryptBlock(tscrypto_cipher_ctx* ctx, const unsigned char* in, unsigned char* out) {
  if (!ctx->chained) {
    return Ops(ctx).decrypt_block(&ctx->state, in, out);
  }
  // The ciphertext is kept aside: it becomes the chaining block, and `out` may be `in`.
  std::memcpy(ctx->block_a, in, BlockSize(ctx));
  return Ops(ctx).decrypt_chain(&ctx->state, ctx->block_a, BlockSize(ctx), out, ctx->chain);
}

// Whole blocks: one provider call when chained (OpenSSL does the run in bulk), else one per
// block.
int RunBlocks(tscrypto_cipher_ctx* ctx, bool encrypt, const unsigned char* in, size_t len,
              unsigned char* out) {
  const tscrypto_symmetric_ops& ops = Ops(ctx);
  if (ctx->chained) {
    auto chain = encrypt ? ops.encrypt_chain : ops.decrypt_chain;
    return chain(&ctx->state, in, len, out, ctx->chain);
  }
  auto block = encrypt ? ops.encrypt_block : ops.decrypt_block;
  const size_t bs = BlockSize(ctx);
  for (size_t off = 0; off < len; off += bs) {
    int rc = block(&ctx->state, in + off, out + off);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
  }
  return TSCRYPTO_OK;
}

bool Overlap(const unsigned char* a, size_t a_len, const unsigned char* b, size_t b_len) {
  if (a_len == 0 || b_len == 0) {
    return false;
  }
  auto a0 = reinterpret_cast<uintptr_t>(a);
  auto b0 = reinterpret_cast<uintptr_t>(b);
  return a0 < b0 + b_len && b0 < a0 + a_len;
}

}  // namespace

int tscrypto_cipher_init_encrypt(const tscrypto_symkey* key, int padding,
                                 tscrypto_cipher_ctx** out_ctx) {
  return CreateContext(key, padding, false, TSCRYPTO_CIPHER_ENCRYPT, nullptr, out_ctx);
}

int tscrypto_cipher_init_decrypt(const tscrypto_symkey* key, int padding,
                                 tscrypto_cipher_ctx** out_ctx) {
  return CreateContext(key, padding, false, TSCRYPTO_CIPHER_DECRYPT, nullptr, out_ctx);
}

int tscrypto_cipher_init_encrypt_iv(const tscrypto_symkey* key, int padding,
                                    const unsigned char* iv, tscrypto_cipher_ctx** out_ctx) {
  return CreateContext(key, padding, true, TSCRYPTO_CIPHER_ENCRYPT, iv, out_ctx);
}

int tscrypto_cipher_init_decrypt_iv(const tscrypto_symkey* key, int padding,
                                    tscrypto_cipher_ctx** out_ctx) {
  return CreateContext(key, padding, true, TSCRYPTO_CIPHER_DECRYPT, nullptr, out_ctx);
}

int tscrypto_cipher_encrypt_update(tscrypto_cipher_ctx* ctx, int final, size_t in_len,
                                   const unsigned char* in, size_t out_size, size_t* out_len,
                                   unsigned char* out) {
  if (ctx == nullptr || out_len == nullptr || (in == nullptr && in_len != 0) ||
      (out == nullptr && out_size != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const size_t bs = BlockSize(ctx);
  size_t pos = 0;
  if (ctx->chained && !ctx->started) {
    if (out_size < bs) {
      return TSCRYPTO_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(out, ctx->chain, bs);
    pos = bs;
    ctx->started = true;
  }
  if (ctx->buffered > 0 && in_len >= bs - ctx->buffered) {
    const size_t fill = bs - ctx->buffered;
    std::memcpy(ctx->block_b + ctx->buffered, in, fill);
    in += fill;
    in_len -= fill;
    if (out_size - pos < bs) {
      return TSCRYPTO_E_BUFFER_TOO_SMALL;
    }
    int rc = EncryptBlock(ctx, ctx->block_b, out + pos);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    pos += bs;
    ctx->buffered = 0;
  }
  const size_t whole = in_len - in_len % bs;
  if (whole > 0) {
    if (out_size - pos < whole) {
      return TSCRYPTO_E_BUFFER_TOO_SMALL;
    }
    int rc = RunBlocks(ctx, true, in, whole, out + pos);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    pos += whole;
    in += whole;
    in_len -= whole;
  }
  if (in_len > 0) {
    std::memcpy(ctx->block_b + ctx->buffered, in, in_len);
    ctx->buffered += static_cast<uint32_t>(in_len);
  }
  if (final != 0) {
    if (ctx->padding) {
      const auto pad = static_cast<unsigned char>(bs - ctx->buffered);
      std::memset(ctx->block_b + ctx->buffered, pad, pad);
      if (out_size - pos < bs) {
        return TSCRYPTO_E_BUFFER_TOO_SMALL;
      }
      int rc = EncryptBlock(ctx, ctx->block_b, out + pos);
      if (rc != TSCRYPTO_OK) {
        return rc;
      }
      pos += bs;
      ctx->buffered = 0;
    } else if (ctx->buffered > 0) {
      return TSCRYPTO_E_NOT_WHOLE_BLOCKS;
    }
    OPENSSL_cleanse(ctx->block_b, sizeof(ctx->block_b));
  }
  ctx->started = final == 0;
  *out_len = pos;
  return TSCRYPTO_OK;
}

int tscrypto_cipher_decrypt_update(tscrypto_cipher_ctx* ctx, int final, size_t in_len,
                                   const unsigned char* in, size_t out_size, size_t* out_len,
                                   unsigned char* out) {
  if (ctx == nullptr || out_len == nullptr || (in == nullptr && in_len != 0) ||
      (out == nullptr && out_size != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const size_t bs = BlockSize(ctx);
  // The provider's CBC run reads its last input block after writing over it.
  if (ctx->chained && Overlap(in, in_len, out, out_size < in_len ? out_size : in_len)) {
    return TSCRYPTO_E_OVERLAP;
  }
  if (in_len % bs != 0) {
    return TSCRYPTO_E_NOT_WHOLE_BLOCKS;
  }
  if (ctx->chained && !ctx->started) {
    if (in_len < bs) {
      return TSCRYPTO_E_NOT_WHOLE_BLOCKS;
    }
    std::memcpy(ctx->chain, in, bs);
    in += bs;
    in_len -= bs;
    ctx->started = true;
  }
  const size_t held = (final != 0 && ctx->padding) ? bs : 0;
  // A padded stream ends in a padding block; a final call without one cannot be unpadded.
  if (in_len < held) {
    return TSCRYPTO_E_BAD_PADDING;
  }
  const size_t now = in_len - held;
  if (out_size < now) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  if (now > 0) {
    int rc = RunBlocks(ctx, false, in, now, out);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
  }
  size_t written = now;
  if (held > 0) {
    int rc = DecryptBlock(ctx, in + now, ctx->block_b);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    // Only the count byte is checked, as the stream's writers have always been read.
    const size_t pad = ctx->block_b[bs - 1];
    if (pad == 0 || pad > bs) {
      OPENSSL_cleanse(ctx->block_b, sizeof(ctx->block_b));
      return TSCRYPTO_E_BAD_PADDING;
    }
    const size_t rest = bs - pad;
    if (out_size - now < rest) {
      OPENSSL_cleanse(ctx->block_b, sizeof(ctx->block_b));
      return TSCRYPTO_E_BUFFER_TOO_SMALL;
    }
    std::memcpy(out + now, ctx->block_b, rest);
    written += rest;
    OPENSSL_cleanse(ctx->block_b, sizeof(ctx->block_b));
  }
  ctx->started = final == 0;
  *out_len = written;
  return TSCRYPTO_OK;
}

int tscrypto_cipher_get_iv(const tscrypto_cipher_ctx* ctx, size_t size, unsigned char* out) {
  if (ctx == nullptr || !ctx->chained) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (ctx->buffered > 0) {
    return TSCRYPTO_E_PARTIAL_BLOCK;
  }
  if (out == nullptr || size < BlockSize(ctx)) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, ctx->chain, BlockSize(ctx));
  return TSCRYPTO_OK;
}

int tscrypto_cipher_set_iv(tscrypto_cipher_ctx* ctx, size_t len, const unsigned char* iv) {
  if (ctx == nullptr || !ctx->chained) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (ctx->buffered > 0) {
    return TSCRYPTO_E_PARTIAL_BLOCK;
  }
  if (iv == nullptr || len != BlockSize(ctx)) {
    return TSCRYPTO_E_IV_LENGTH;
  }
  std::memcpy(ctx->chain, iv, len);
  return TSCRYPTO_OK;
}

int tscrypto_cipher_restart(tscrypto_cipher_ctx* ctx, const unsigned char* iv) {
  if (ctx == nullptr || !ctx->chained ||
      (ctx->direction == TSCRYPTO_CIPHER_ENCRYPT) != (iv != nullptr)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  OPENSSL_cleanse(ctx->block_a, sizeof(ctx->block_a));
  OPENSSL_cleanse(ctx->block_b, sizeof(ctx->block_b));
  if (iv != nullptr) {
    std::memcpy(ctx->chain, iv, BlockSize(ctx));
  } else {
    OPENSSL_cleanse(ctx->chain, sizeof(ctx->chain));
  }
  ctx->buffered = 0;
  ctx->started = false;
  return TSCRYPTO_OK;
}

int tscrypto_cipher_get_output_size(const tscrypto_cipher_ctx* ctx, size_t in_len,
                                    size_t* out_size) {
  if (ctx == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const size_t bs = BlockSize(ctx);
  *out_size = in_len + 2 * bs + (ctx->chained ? bs : 0);
  return TSCRYPTO_OK;
}

int tscrypto_cipher_free(tscrypto_cipher_ctx** ctx) {
  if (ctx == nullptr || *ctx == nullptr) {
    return TSCRYPTO_OK;
  }
  tscrypto_cipher_ctx* c = *ctx;
  OPENSSL_cleanse(c->block_a, sizeof(c->block_a));
  OPENSSL_cleanse(c->block_b, sizeof(c->block_b));
  OPENSSL_cleanse(c->chain, sizeof(c->chain));
  if (c->key != nullptr) {
    Ops(c).free_state(&c->state);
    tscrypto_symkey_free(&c->key);
  }
  delete c;
  *ctx = nullptr;
  return TSCRYPTO_OK;
}

namespace {

int OneShot(bool encrypt, const tscrypto_symkey* key, int pad, size_t in_len,
            const unsigned char* in, size_t out_size, size_t* out_len, unsigned char* out) {
  tscrypto_cipher_ctx* ctx = nullptr;
  int rc = encrypt ? tscrypto_cipher_init_encrypt(key, pad, &ctx)
                   : tscrypto_cipher_init_decrypt(key, pad, &ctx);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  rc = encrypt ? tscrypto_cipher_encrypt_update(ctx, pad, in_len, in, out_size, out_len, out)
               : tscrypto_cipher_decrypt_update(ctx, pad, in_len, in, out_size, out_len, out);
  tscrypto_cipher_free(&ctx);
  return rc;
}

}  // namespace

int tscrypto_encrypt(const tscrypto_symkey* key, int pad, size_t in_len, const unsigned char* in,
                     size_t out_size, size_t* out_len, unsigned char* out) {
  return OneShot(true, key, pad, in_len, in, out_size, out_len, out);
}

int tscrypto_decrypt(const tscrypto_symkey* key, int pad, size_t in_len, const unsigned char* in,
                     size_t out_size, size_t* out_len, unsigned char* out) {
  return OneShot(false, key, pad, in_len, in, out_size, out_len, out);
}
