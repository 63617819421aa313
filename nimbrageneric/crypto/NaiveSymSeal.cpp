#include "nimbrageneric/crypto/NaiveSymSeal.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/SymSealException.h"

NaiveSymSeal::NaiveSymSeal(uint32_t sym_id, const unsigned char* key) : ContextSymSeal(sym_id) {
  int rc = tscrypto_symalg_get_key_size(sym_id, &key_size_);
  if (rc == TSCRYPTO_OK) {
    rc = MakeKey(key);
  }
  if (rc != TSCRYPTO_OK) {
    ReleaseKey();
    throw SymSealException(rc);
  }
}

NaiveSymSeal::~NaiveSymSeal() { ReleaseKey(); }

int NaiveSymSeal::MakeKey(const unsigned char* key) {
  if (key == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  key_copy_.assign(key, key + key_size_);
  key_copy_len_ = key_size_;
  return tscrypto_sealctx_create_from_bytes(sym_id_, key_size_, key, rng_id_, hash_id_, &ctx_);
}

int NaiveSymSeal::Copy(uint32_t in_len, const unsigned char* in, uint32_t out_size,
                       uint32_t* out_len, unsigned char* out) {
  if (out_len == nullptr || (in == nullptr && in_len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (out_size < in_len) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  if (in_len > 0) {
    std::memmove(out, in, in_len);
  }
  *out_len = in_len;
  return TSCRYPTO_OK;
}

int NaiveSymSeal::Seal(uint32_t plain_len, const unsigned char* plain, uint32_t out_size,
                       uint32_t* out_len, unsigned char* out) {
  return Copy(plain_len, plain, out_size, out_len, out);
}

int NaiveSymSeal::Unseal(uint32_t sealed_len, const unsigned char* sealed, uint32_t out_size,
                         uint32_t* out_len, unsigned char* out) {
  return Copy(sealed_len, sealed, out_size, out_len, out);
}

ISymmetricSeal* NaiveSymSeal::Clone(int& out_status) {
  auto* copy = ctx_ != nullptr ? new (std::nothrow) NaiveSymSeal() : nullptr;
  if (copy != nullptr) {
    copy->key_copy_ = key_copy_;
    copy->key_copy_len_ = key_copy_len_;
  }
  return FinishClone(copy, out_status);
}

void NaiveSymSeal::ReleaseKey() {
  tscrypto_sealctx_free(&ctx_);
  if (!key_copy_.empty()) {
    OPENSSL_cleanse(key_copy_.data(), key_copy_.size());
  }
}

int NaiveSymSeal::Rekey(const unsigned char* key, uint32_t key_len) {
  ReleaseKey();
  // Only the first key-size bytes are used, but never more than were given.
  if (key_len < key_size_) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  return MakeKey(key);
}
