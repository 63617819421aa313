// The MAC provider: HMAC with SHA-512 through OpenSSL's EVP_MAC.
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_errors.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr int kFailure = TSCRYPTO_E_FAILURE;
constexpr size_t kMacSize = 64;
// The size the original HMAC context had; reported only.
constexpr uint32_t kContextSize = 288;

// HMAC with an empty key is valid; OpenSSL reads a null key as "keep the previous key".
const unsigned char* KeyOrEmpty(const unsigned char* key) {
  static const unsigned char kEmpty = 0;
  return key != nullptr ? key : &kEmpty;
}

EvpMacCtxPtr NewHmacSha512(const unsigned char* key, size_t key_len) {
  EVP_MAC* hmac = tscpdef_hmac();
  if (hmac == nullptr) {
    return nullptr;
  }
  EvpMacCtxPtr ctx(EVP_MAC_CTX_new(hmac));
  if (ctx == nullptr) {
    return nullptr;
  }
  char digest[] = "SHA512";
  OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                         OSSL_PARAM_construct_end()};
  if (EVP_MAC_init(ctx.get(), KeyOrEmpty(key), key_len, params) != 1) {
    return nullptr;
  }
  return ctx;
}

int MacInit(void** out_state, const unsigned char* key, size_t key_len) {
  if (out_state == nullptr || (key == nullptr && key_len != 0)) {
    return kFailure;
  }
  *out_state = NewHmacSha512(key, key_len).release();
  return *out_state != nullptr ? TSCRYPTO_OK : kFailure;
}

int MacUpdate(void* state, const unsigned char* data, size_t len) {
  return state != nullptr && EVP_MAC_update(static_cast<EVP_MAC_CTX*>(state), data, len) == 1
             ? TSCRYPTO_OK
             : kFailure;
}

int MacFinal(void* state, unsigned char* out) {
  size_t out_len = 0;
  return state != nullptr && out != nullptr &&
                 EVP_MAC_final(static_cast<EVP_MAC_CTX*>(state), out, &out_len, kMacSize) == 1 &&
                 out_len == kMacSize
             ? TSCRYPTO_OK
             : kFailure;
}

int MacCopy(void** out_state, void* state) {
  if (out_state == nullptr || state == nullptr) {
    return kFailure;
  }
  *out_state = EVP_MAC_CTX_dup(static_cast<EVP_MAC_CTX*>(state));
  return *out_state != nullptr ? TSCRYPTO_OK : kFailure;
}

// A null key keeps the key the context was made with.
int MacRestart(void* state) {
  return state != nullptr &&
                 EVP_MAC_init(static_cast<EVP_MAC_CTX*>(state), nullptr, 0, nullptr) == 1
             ? TSCRYPTO_OK
             : kFailure;
}

int MacFree(void** state) {
  if (state != nullptr) {
    EVP_MAC_CTX_free(static_cast<EVP_MAC_CTX*>(*state));  // wipes the key schedule
    *state = nullptr;
  }
  return TSCRYPTO_OK;
}

int MacOneShot(const unsigned char* key, size_t key_len, const unsigned char* data, size_t data_len,
               unsigned char* out, uint32_t* out_len) {
  if ((key == nullptr && key_len != 0) || (data == nullptr && data_len != 0) || out == nullptr) {
    return kFailure;
  }
  EvpMacCtxPtr ctx = NewHmacSha512(key, key_len);
  if (ctx == nullptr) {
    return kFailure;
  }
  size_t written = 0;
  bool ok = EVP_MAC_update(ctx.get(), data, data_len) == 1 &&
            EVP_MAC_final(ctx.get(), out, &written, kMacSize) == 1 && written == kMacSize;
  if (!ok) {
    return kFailure;
  }
  if (out_len != nullptr) {
    *out_len = static_cast<uint32_t>(written);
  }
  return TSCRYPTO_OK;
}

}  // namespace

int init_tshmac_sha2_512_provider(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  int rc = tscpdef_check_openssl_version();
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  tscpdef_fill_head(out, TSCRYPTO_MAC_HMAC_SHA2_512, "HMAC-SHA2-512");
  tscrypto_mac_ops& ops = out->mac;
  ops.mac_size = kMacSize;
  ops.state_size = kContextSize;
  ops.init = &MacInit;
  ops.update = &MacUpdate;
  ops.final = &MacFinal;
  ops.copy = &MacCopy;
  ops.free_state = &MacFree;
  ops.oneshot = &MacOneShot;
  ops.restart = &MacRestart;
  tscrypto_openssl_locks_acquire();
  return TSCRYPTO_OK;
}

void shutdown_tshmac_sha2_512_provider(void*) { tscpdef_release_provider(); }
