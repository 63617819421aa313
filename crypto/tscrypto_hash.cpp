#include "crypto/tscrypto_hash.h"

#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "crypto/tscrypto_core.h"

namespace {

constexpr size_t kFileChunk = 1024;

// Hash and MAC contexts share their life cycle; these give the templates below their operations.
const tscrypto_hash_ops& OpsOf(const tscrypto_hash_ctx& ctx) { return ctx.alg->hash; }
const tscrypto_mac_ops& OpsOf(const tscrypto_mac_ctx& ctx) { return ctx.alg->mac; }
uint32_t ResultSize(const tscrypto_hash_ops& ops) { return ops.digest_size; }
uint32_t ResultSize(const tscrypto_mac_ops& ops) { return ops.mac_size; }

template <typename Ctx>
int FreeContext(Ctx** ctx) {
  if (ctx != nullptr && *ctx != nullptr) {
    if ((*ctx)->state != nullptr) {
      OpsOf(**ctx).free_state(&(*ctx)->state);
    }
    delete *ctx;
    *ctx = nullptr;
  }
  return TSCRYPTO_OK;
}

// `init` makes the provider state; the arguments are already checked.
template <typename Ctx, typename Init>
int NewContext(const tscrypto_alg_descriptor* alg, Ctx** out_ctx, Init init) {
  auto* ctx = new (std::nothrow) Ctx{alg, nullptr};
  if (ctx == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  int rc = init(&ctx->state);
  if (rc != TSCRYPTO_OK) {
    FreeContext(&ctx);
    return rc;
  }
  *out_ctx = ctx;
  return TSCRYPTO_OK;
}

// Writes the result; the context stays.
template <typename Ctx>
int WriteResult(Ctx* ctx, size_t out_size, size_t* out_len, unsigned char* out) {
  if (ctx == nullptr || ctx->state == nullptr || out_len == nullptr || out == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const auto& ops = OpsOf(*ctx);
  if (out_size < ResultSize(ops)) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  const int rc = ops.final(ctx->state, out);
  if (rc == TSCRYPTO_OK) {
    *out_len = ResultSize(ops);
  }
  return rc;
}

// Writes the result and ends the context; on a failure the context stays for the caller.
template <typename Ctx>
int FinalContext(Ctx** ctx, size_t out_size, size_t* out_len, unsigned char* out) {
  if (ctx == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const int rc = WriteResult(*ctx, out_size, out_len, out);
  return rc == TSCRYPTO_OK ? FreeContext(ctx) : rc;
}

template <typename Ctx>
int CopyContext(const Ctx* ctx, Ctx** out_copy) {
  if (ctx == nullptr || out_copy == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  auto* copy = new (std::nothrow) Ctx{ctx->alg, nullptr};
  if (copy == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  // A copy without a state would fail at its first use; report it here instead.
  int rc = OpsOf(*ctx).copy(&copy->state, ctx->state);
  if (rc != TSCRYPTO_OK || copy->state == nullptr) {
    FreeContext(&copy);
    return rc != TSCRYPTO_OK ? rc : TSCRYPTO_E_NO_MEMORY;
  }
  *out_copy = copy;
  return TSCRYPTO_OK;
}

uint32_t GetBe32(const unsigned char* in) {
  return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
         (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

struct FileCloser {
  void operator()(FILE* f) const noexcept { std::fclose(f); }
};

}  // namespace

int tscrypto_hashalg_get_size(uint32_t hash_id, uint32_t* out_size) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_hash_alg(hash_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = alg->hash.digest_size;
  return TSCRYPTO_OK;
}

int tscrypto_hashalg_get_state_size(uint32_t hash_id, uint32_t* out_size) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_hash_alg(hash_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = alg->hash.saved_state_size + kTscryptoSavedStateIdSize;
  return TSCRYPTO_OK;
}

int tscrypto_hash_init(uint32_t hash_id, tscrypto_hash_ctx** out_ctx) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_hash_alg(hash_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (out_ctx == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return NewContext(alg, out_ctx, [alg](void** state) { return alg->hash.init(state); });
}

int tscrypto_hash_update(tscrypto_hash_ctx* ctx, size_t len, const unsigned char* data) {
  if (ctx == nullptr || (data == nullptr && len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return ctx->alg->hash.update(ctx->state, len, data);
}

int tscrypto_hash_final(tscrypto_hash_ctx** ctx, size_t out_size, size_t* out_len,
                        unsigned char* out) {
  return FinalContext(ctx, out_size, out_len, out);
}

int tscrypto_hash_free(tscrypto_hash_ctx** ctx) { return FreeContext(ctx); }

int tscrypto_hash_copy(const tscrypto_hash_ctx* ctx, tscrypto_hash_ctx** out_copy) {
  return CopyContext(ctx, out_copy);
}

int tscrypto_hash_ctx_get_size(const tscrypto_hash_ctx* ctx, uint32_t* out_size) {
  if (ctx == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = ctx->alg->hash.digest_size;
  return TSCRYPTO_OK;
}

int tscrypto_hash_ctx_get_state_size(const tscrypto_hash_ctx* ctx, uint32_t* out_size) {
  if (ctx == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = ctx->alg->hash.saved_state_size + kTscryptoSavedStateIdSize;
  return TSCRYPTO_OK;
}

int tscrypto_hash_save_state(const tscrypto_hash_ctx* ctx, size_t size, unsigned char* out) {
  if (ctx == nullptr || out == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_hash_ops& ops = ctx->alg->hash;
  if (ops.save_state == nullptr) {
    return TSCRYPTO_E_NOT_SUPPORTED;
  }
  if (size < ops.saved_state_size + kTscryptoSavedStateIdSize) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  std::memset(out, 0, size);
  const uint32_t id = ctx->alg->alg_id;
  out[0] = static_cast<unsigned char>(id >> 24);
  out[1] = static_cast<unsigned char>(id >> 16);
  out[2] = static_cast<unsigned char>(id >> 8);
  out[3] = static_cast<unsigned char>(id);
  return ops.save_state(ctx->state, out + kTscryptoSavedStateIdSize);
}

int tscrypto_hash_restore_state(size_t len, const unsigned char* saved,
                                tscrypto_hash_ctx** out_ctx) {
  if (saved == nullptr || out_ctx == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (len < kTscryptoSavedStateIdSize) {
    return TSCRYPTO_E_STATE_TOO_SHORT;
  }
  const uint32_t id = GetBe32(saved);
  const tscrypto_alg_descriptor* alg = tscrypto_find_hash_alg(id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (len < alg->hash.saved_state_size + kTscryptoSavedStateIdSize) {
    return TSCRYPTO_E_STATE_TOO_SHORT;
  }
  if (alg->hash.restore_state == nullptr) {
    return TSCRYPTO_E_NOT_SUPPORTED;
  }
  tscrypto_hash_ctx* ctx = nullptr;
  int rc = tscrypto_hash_init(id, &ctx);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  rc = alg->hash.restore_state(saved + kTscryptoSavedStateIdSize, ctx->state);
  if (rc != TSCRYPTO_OK) {
    tscrypto_hash_free(&ctx);
    return rc;
  }
  *out_ctx = ctx;
  return TSCRYPTO_OK;
}

int tscrypto_hash(uint32_t hash_id, size_t len, const unsigned char* data, size_t out_size,
                  size_t* out_len, unsigned char* out) {
  tscrypto_hash_ctx* ctx = nullptr;
  int rc = tscrypto_hash_init(hash_id, &ctx);
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_hash_update(ctx, len, data);
  }
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_hash_final(&ctx, out_size, out_len, out);
  }
  tscrypto_hash_free(&ctx);
  return rc;
}

int tscrypto_hash_file(uint32_t hash_id, const char* path, size_t out_size, size_t* out_len,
                       unsigned char* out) {
  if (path == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  // Registering again on every call would grow the registry and fail once it is frozen;
  // an algorithm already there is simply used.
  if (tscrypto_find_hash_alg(hash_id) == nullptr) {
    int rc = tscrypto_register_builtin_through_registrar(TSCRYPTO_CLASS_HASH, hash_id);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
  }
  std::unique_ptr<FILE, FileCloser> file(std::fopen(path, "rb"));
  if (!file) {
    return TSCRYPTO_E_FILE_OPEN;
  }
  tscrypto_hash_ctx* ctx = nullptr;
  int rc = tscrypto_hash_init(hash_id, &ctx);
  unsigned char chunk[kFileChunk];
  while (rc == TSCRYPTO_OK) {
    size_t n = std::fread(chunk, 1, sizeof(chunk), file.get());
    if (n > 0) {
      rc = tscrypto_hash_update(ctx, n, chunk);
    }
    if (n < sizeof(chunk)) {
      if (std::ferror(file.get()) != 0) {
        rc = TSCRYPTO_E_FILE_READ;
      }
      break;
    }
  }
  OPENSSL_cleanse(chunk, sizeof(chunk));
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_hash_final(&ctx, out_size, out_len, out);
  }
  tscrypto_hash_free(&ctx);
  return rc;
}

int tscrypto_mac_init(uint32_t mac_id, tscrypto_mac_ctx** out_ctx, const unsigned char* key,
                      size_t key_len) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_mac_alg(mac_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (out_ctx == nullptr || (key == nullptr && key_len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return NewContext(alg, out_ctx, [&](void** state) { return alg->mac.init(state, key, key_len); });
}

int tscrypto_mac_update(tscrypto_mac_ctx* ctx, size_t len, const unsigned char* data) {
  if (ctx == nullptr || (data == nullptr && len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return ctx->alg->mac.update(ctx->state, data, len);
}

int tscrypto_mac_final(tscrypto_mac_ctx** ctx, size_t out_size, size_t* out_len,
                       unsigned char* out) {
  return FinalContext(ctx, out_size, out_len, out);
}

int tscrypto_mac_copy(const tscrypto_mac_ctx* ctx, tscrypto_mac_ctx** out_copy) {
  return CopyContext(ctx, out_copy);
}

int tscrypto_mac_restart(tscrypto_mac_ctx* ctx) {
  if (ctx == nullptr || ctx->state == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const tscrypto_mac_ops& ops = OpsOf(*ctx);
  return ops.restart != nullptr ? ops.restart(ctx->state) : TSCRYPTO_E_NOT_SUPPORTED;
}

int tscrypto_mac_final_keep(tscrypto_mac_ctx* ctx, size_t out_size, size_t* out_len,
                            unsigned char* out) {
  return WriteResult(ctx, out_size, out_len, out);
}

int tscrypto_mac_free(tscrypto_mac_ctx** ctx) { return FreeContext(ctx); }

int tscrypto_mac(uint32_t mac_id, const unsigned char* key, size_t key_len,
                 const unsigned char* data, size_t data_len, unsigned char* out, size_t* out_len) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_mac_alg(mac_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (out == nullptr || out_len == nullptr || (key == nullptr && key_len != 0) ||
      (data == nullptr && data_len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  uint32_t len = 0;
  int rc = alg->mac.oneshot(key, key_len, data, data_len, out, &len);
  if (rc == TSCRYPTO_OK) {
    *out_len = len;
  }
  return rc;
}
