#include "nimbrageneric/crypto/HashAndEncryptSymSeal.h"

#include <openssl/crypto.h>

#include <new>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/SymSealException.h"

HashAndEncryptSymSeal::HashAndEncryptSymSeal(uint32_t sym_id, const unsigned char* key)
    : ContextSymSeal(sym_id) {
  int rc = tscrypto_symalg_get_key_size(sym_id, &key_size_);
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_symalg_get_block_size(sym_id, &block_size_);
  }
  if (rc == TSCRYPTO_OK) {
    rc = MakeContext(key);
  }
  if (rc != TSCRYPTO_OK) {
    throw SymSealException(rc);
  }
}

HashAndEncryptSymSeal::~HashAndEncryptSymSeal() { tscrypto_sealctx_free(&ctx_); }

int HashAndEncryptSymSeal::MakeContext(const unsigned char* key) {
  if (key == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return tscrypto_sealctx_create_from_bytes(sym_id_, key_size_, key, rng_id_, hash_id_, &ctx_);
}

int HashAndEncryptSymSeal::Seal(uint32_t plain_len, const unsigned char* plain, uint32_t out_size,
                                uint32_t* out_len, unsigned char* out) {
  if (ctx_ == nullptr || out_len == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  size_t written = 0;
  const int rc = tscrypto_sealctx_seal(ctx_, plain_len, plain, out_size, &written, out);
  if (rc == TSCRYPTO_OK) {
    *out_len = static_cast<uint32_t>(written);
  }
  return rc;
}

int HashAndEncryptSymSeal::Unseal(uint32_t sealed_len, const unsigned char* sealed,
                                  uint32_t out_size, uint32_t* out_len, unsigned char* out) {
  if (ctx_ == nullptr || out_len == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  size_t written = 0;
  const int rc = tscrypto_sealctx_unseal(ctx_, sealed_len, sealed, out_size, &written, out);
  if (rc == TSCRYPTO_OK) {
    *out_len = static_cast<uint32_t>(written);
  } else if (out != nullptr && out_size > 0) {
    // A failed check leaves decrypted bytes behind that nobody may read.
    OPENSSL_cleanse(out, out_size);
  }
  return rc;
}

uint64_t HashAndEncryptSymSeal::GetSealedSize(uint64_t plain_len) {
  const uint64_t bs = block_size_;
  return bs + ((plain_len + 20) / bs + 1) * bs;
}

uint64_t HashAndEncryptSymSeal::GetMaxUnsealedSize(uint64_t sealed_len) {
  return sealed_len + 3 * static_cast<uint64_t>(block_size_);
}

ISymmetricSeal* HashAndEncryptSymSeal::Clone(int& out_status) {
  auto* copy = ctx_ != nullptr ? new (std::nothrow) HashAndEncryptSymSeal() : nullptr;
  if (copy != nullptr) {
    copy->block_size_ = block_size_;
  }
  return FinishClone(copy, out_status);
}

void HashAndEncryptSymSeal::ReleaseKey() { tscrypto_sealctx_free(&ctx_); }

int HashAndEncryptSymSeal::Rekey(const unsigned char* key, uint32_t key_len) {
  ReleaseKey();
  // Only the first key-size bytes are used, but never more than were given.
  if (key_len < key_size_) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  return MakeContext(key);
}
