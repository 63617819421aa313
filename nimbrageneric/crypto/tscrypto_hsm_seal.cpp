// Secrets sealed under the constant key and then encrypted by the token.
#include "nimbrageneric/crypto/tscrypto_hsm_seal.h"

#include <openssl/crypto.h>

#include <cstdlib>
#include <cstring>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_encoding.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/crypto/tscrypto_sealctx.h"
#include "nimbrageneric/crypto/tscrypto_secretseal.h"

namespace {

// PKCS#1 v1.5 padding takes 11 bytes of the key's block.
constexpr size_t kPkcs1Overhead = 11;
constexpr size_t kConstKeyBufferSize = 64;

// A malloc'ed work buffer that is wiped and freed on every way out.
class WorkBuffer {
 public:
  WorkBuffer() = default;
  WorkBuffer(const WorkBuffer&) = delete;
  WorkBuffer& operator=(const WorkBuffer&) = delete;
  ~WorkBuffer() { Reset(); }
  // Takes a buffer of `len` bytes made by the token layer.
  void Adopt(unsigned char* data, size_t len) {
    Reset();
    data_ = data;
    len_ = len;
  }
  void Reset() {
    if (data_ != nullptr) {
      OPENSSL_cleanse(data_, len_);
      free(data_);
    }
    data_ = nullptr;
    len_ = 0;
  }
  unsigned char* data() const { return data_; }
  size_t size() const { return len_; }

 private:
  unsigned char* data_ = nullptr;
  size_t len_ = 0;
};

// The sealing context under the constant key of the preferred symmetric algorithm. The key
// bytes are wiped as soon as the context holds its own copy.
int CreateConstKeyContext(tscrypto_sealctx** out_ctx) {
  const uint32_t sym_id = tscrypto_get_preferred_alg(TSCRYPTO_CLASS_SYMMETRIC);
  uint32_t key_size = 0;
  int rc = tscrypto_symalg_get_key_size(sym_id, &key_size);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  unsigned char key[kConstKeyBufferSize];
  rc = tscrypto_get_const_key(key, sizeof key);
  if (rc == TSCRYPTO_OK && key_size > sizeof key) {
    rc = TSCRYPTO_E_HSM_TOO_SMALL;
  }
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_sealctx_create_from_bytes(
        sym_id, key_size, key, tscrypto_get_preferred_alg(TSCRYPTO_CLASS_RANDOM),
        tscrypto_get_preferred_alg(TSCRYPTO_CLASS_HASH), out_ctx);
  }
  OPENSSL_cleanse(key, sizeof key);
  return rc;
}

struct SealCtxOwner {
  tscrypto_sealctx* ctx = nullptr;
  ~SealCtxOwner() { tscrypto_sealctx_free(&ctx); }
};

}  // namespace

int tscrypto_hsm_seal_secret(tscrypto_hsm* hsm, size_t secret_len, const unsigned char* secret,
                             size_t text_size, size_t* out_text_len, char* out_text) {
  if (!tscrypto_hsm_is_logged_in(hsm)) {
    return TSCRYPTO_E_HSM_NOT_LOGGED_IN;
  }
  if (secret == nullptr || out_text_len == nullptr || out_text == nullptr) {
    return TSCRYPTO_E_HSM_MISSING_ARGUMENT;
  }
  SealCtxOwner owner;
  int rc = CreateConstKeyContext(&owner.ctx);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  size_t sealed_size = 0;
  rc = tscrypto_sealctx_get_sealed_size(owner.ctx, secret_len, &sealed_size);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  const size_t key_len = tscrypto_hsm_key_bits(hsm) / 8;
  if (sealed_size + kPkcs1Overhead > key_len) {
    return TSCRYPTO_E_HSM_DATA_SIZE;
  }
  if (sealed_size > text_size) {
    return TSCRYPTO_E_HSM_TOO_SMALL;
  }
  // The cipher wants room for a block more than the sealed message takes.
  size_t room = 0;
  rc = tscrypto_sealctx_get_seal_buffer_size(owner.ctx, secret_len, &room);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  WorkBuffer sealed;
  sealed.Adopt(static_cast<unsigned char*>(malloc(room)), room);
  if (sealed.data() == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  size_t sealed_len = 0;
  rc = tscrypto_sealctx_seal(owner.ctx, secret_len, secret, sealed.size(), &sealed_len,
                             sealed.data());
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  size_t encrypted_len = 0;
  unsigned char* encrypted_data = nullptr;
  rc = tscrypto_hsm_encrypt(hsm, sealed_len, sealed.data(), &encrypted_len, &encrypted_data);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  WorkBuffer encrypted;
  encrypted.Adopt(encrypted_data, encrypted_len);
  if (2 * encrypted.size() + 1 > text_size) {
    return TSCRYPTO_E_HSM_TOO_SMALL;
  }
  static const char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < encrypted.size(); ++i) {
    out_text[2 * i] = kDigits[encrypted.data()[i] >> 4];
    out_text[2 * i + 1] = kDigits[encrypted.data()[i] & 15];
  }
  out_text[2 * encrypted.size()] = '\0';
  *out_text_len = 2 * encrypted.size() + 1;
  return TSCRYPTO_OK;
}

int tscrypto_hsm_unseal_secret(tscrypto_hsm* hsm, size_t text_len, const char* text,
                               size_t out_size, size_t* out_len, unsigned char* out) {
  if (!tscrypto_hsm_is_logged_in(hsm)) {
    return TSCRYPTO_E_HSM_NOT_LOGGED_IN;
  }
  if (text == nullptr || out_len == nullptr || out == nullptr) {
    return TSCRYPTO_E_HSM_MISSING_ARGUMENT;
  }
  // With or without its zero, the text holds two digits per byte of the key.
  const size_t key_len = tscrypto_hsm_key_bits(hsm) / 8;
  if (text_len / 2 != key_len) {
    return TSCRYPTO_E_HSM_DATA_SIZE;
  }
  WorkBuffer encrypted;
  encrypted.Adopt(static_cast<unsigned char*>(malloc(key_len)), key_len);
  if (encrypted.data() == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  tscrypto_hex_decode(text, encrypted.data(), key_len);
  size_t sealed_len = 0;
  unsigned char* sealed_data = nullptr;
  int rc = tscrypto_hsm_decrypt(hsm, key_len, encrypted.data(), &sealed_len, &sealed_data);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  WorkBuffer sealed;
  sealed.Adopt(sealed_data, key_len);  // the token layer allocated the whole key size
  SealCtxOwner owner;
  rc = CreateConstKeyContext(&owner.ctx);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  return tscrypto_sealctx_unseal(owner.ctx, sealed_len, sealed.data(), out_size, out_len, out);
}
