#include "nimbrageneric/crypto/CryptoManager.h"

#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hash.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"

CryptoManager::CryptoManager(ISymmetricSeal* seal) {
  if (seal != nullptr) {
    int status = 0;
    seal_ = seal->Clone(status);
  }
}

CryptoManager::~CryptoManager() { tscrypto_symseal_free(&seal_); }

int CryptoManager::Seal(uint32_t plain_len, const unsigned char* plain, uint32_t out_size,
                        uint32_t* out_len, unsigned char* out) {
  if (seal_ == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return seal_->Seal(plain_len, plain, out_size, out_len, out);
}

int CryptoManager::Unseal(uint32_t sealed_len, const unsigned char* sealed, uint32_t out_size,
                          uint32_t* out_len, unsigned char* out) {
  if (seal_ == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return seal_->Unseal(sealed_len, sealed, out_size, out_len, out);
}

int CryptoManager::GetSealedSize(uint32_t plain_len, uint32_t* out_size) {
  if (seal_ == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = static_cast<uint32_t>(seal_->GetSealedSize(plain_len));
  return TSCRYPTO_OK;
}

int CryptoManager::GetMaxUnsealedSize(uint32_t sealed_len, uint32_t* out_size) {
  if (seal_ == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = static_cast<uint32_t>(seal_->GetMaxUnsealedSize(sealed_len));
  return TSCRYPTO_OK;
}

int CryptoManager::Digest(uint32_t hash_id, uint32_t data_len, const unsigned char* data,
                          uint32_t out_size, uint32_t* out_len, unsigned char* out) {
  if (out_len == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  size_t written = 0;
  const int rc = tscrypto_hash(hash_id, data_len, data, out_size, &written, out);
  if (rc == TSCRYPTO_OK) {
    *out_len = static_cast<uint32_t>(written);
  }
  return rc;
}

int CryptoManager::Encrypt(const tscrypto_symkey* key, int padding, uint32_t in_len,
                           const unsigned char* in, uint32_t out_size, uint32_t* out_len,
                           unsigned char* out) {
  if (out_len == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  size_t written = 0;
  const int rc = tscrypto_encrypt(key, padding, in_len, in, out_size, &written, out);
  if (rc == TSCRYPTO_OK) {
    *out_len = static_cast<uint32_t>(written);
  }
  return rc;
}

int CryptoManager::Decrypt(const tscrypto_symkey* key, int padding, uint32_t in_len,
                           const unsigned char* in, uint32_t out_size, uint32_t* out_len,
                           unsigned char* out) {
  if (out_len == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  size_t written = 0;
  const int rc = tscrypto_decrypt(key, padding, in_len, in, out_size, &written, out);
  if (rc == TSCRYPTO_OK) {
    *out_len = static_cast<uint32_t>(written);
  }
  return rc;
}

int CryptoManager::FreeKey(tscrypto_symkey** key) { return tscrypto_symkey_free(key); }

int CryptoManager::SealWithCopy(uint32_t plain_len, const unsigned char* plain, uint32_t out_size,
                                uint32_t* out_len, unsigned char* out) {
  if (seal_ == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  int status = 0;
  ISymmetricSeal* copy = seal_->Clone(status);
  if (copy == nullptr) {
    return status != TSCRYPTO_OK ? status : TSCRYPTO_E_NO_MEMORY;
  }
  status = copy->Seal(plain_len, plain, out_size, out_len, out);
  tscrypto_symseal_free(&copy);
  return status;
}
