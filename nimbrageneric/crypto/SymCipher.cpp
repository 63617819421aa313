#include "nimbrageneric/crypto/SymCipher.h"

#include <openssl/crypto.h>

#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/SymCipherException.h"

SymCipher::SymCipher(const SymCipher& other) {
  if (other.key_ != nullptr) {
    const int rc = tscrypto_symkey_copy(other.key_, &key_);
    if (rc != TSCRYPTO_OK) {
      throw SymCipherException(rc);
    }
  }
}

SymCipher& SymCipher::operator=(const SymCipher& other) {
  if (this != &other) {
    ReleaseKey();
    if (other.key_ != nullptr) {
      const int rc = tscrypto_symkey_copy(other.key_, &key_);
      if (rc != TSCRYPTO_OK) {
        throw SymCipherException(rc);
      }
    }
  }
  return *this;
}

SymCipher::~SymCipher() { ReleaseKey(); }

void SymCipher::SetKey(uint32_t alg_id, const std::vector<unsigned char>& key) {
  if (key_ != nullptr) {
    throw SymCipherException(TSCRYPTO_E_BAD_ARGUMENT);
  }
  uint32_t key_size = 0;
  int rc = tscrypto_symalg_get_key_size(alg_id, &key_size);
  if (rc != TSCRYPTO_OK) {
    throw SymCipherException(rc);
  }
  if (key.size() < key_size) {
    throw SymCipherException(TSCRYPTO_E_BUFFER_TOO_SMALL);
  }
  rc = tscrypto_symkey_create(alg_id, key_size, key.data(), &key_);
  if (rc != TSCRYPTO_OK) {
    throw SymCipherException(rc);
  }
}

void SymCipher::InitEncrypt(const std::vector<unsigned char>& iv, tscrypto_cipher_ctx*& ctx) {
  FreeContext(ctx);
  if (key_ == nullptr || iv.size() < key_->alg->symmetric.block_size) {
    throw SymCipherException(TSCRYPTO_E_BAD_ARGUMENT);
  }
  const int rc = tscrypto_cipher_init_encrypt_iv(key_, 1, iv.data(), &ctx);
  if (rc != TSCRYPTO_OK) {
    throw SymCipherException(rc);
  }
}

void SymCipher::InitDecrypt(tscrypto_cipher_ctx*& ctx) {
  FreeContext(ctx);
  if (key_ == nullptr) {
    throw SymCipherException(TSCRYPTO_E_BAD_ARGUMENT);
  }
  const int rc = tscrypto_cipher_init_decrypt_iv(key_, 1, &ctx);
  if (rc != TSCRYPTO_OK) {
    throw SymCipherException(rc);
  }
}

void SymCipher::Update(bool encrypt, tscrypto_cipher_ctx*& ctx, uint32_t in_len,
                       const unsigned char* in, uint32_t* out_len, uint32_t out_size,
                       unsigned char* out, bool final) {
  size_t written = 0;
  const int rc =
      encrypt
          ? tscrypto_cipher_encrypt_update(ctx, final ? 1 : 0, in_len, in, out_size, &written, out)
          : tscrypto_cipher_decrypt_update(ctx, final ? 1 : 0, in_len, in, out_size, &written, out);
  if (rc != TSCRYPTO_OK) {
    FreeContext(ctx);
    throw SymCipherException(rc);
  }
  *out_len = static_cast<uint32_t>(written);
  if (final) {
    FreeContext(ctx);
  }
}

void SymCipher::EncryptUpdate(tscrypto_cipher_ctx*& ctx, uint32_t in_len, const unsigned char* in,
                              uint32_t* out_len, uint32_t out_size, unsigned char* out,
                              bool final) {
  Update(true, ctx, in_len, in, out_len, out_size, out, final);
}

void SymCipher::DecryptUpdate(tscrypto_cipher_ctx*& ctx, uint32_t in_len, const unsigned char* in,
                              uint32_t* out_len, uint32_t out_size, unsigned char* out,
                              bool final) {
  Update(false, ctx, in_len, in, out_len, out_size, out, final);
}

void SymCipher::DecryptToVector(tscrypto_cipher_ctx*& ctx, const std::vector<unsigned char>& in,
                                std::vector<unsigned char>& out, uint32_t* out_len, bool final) {
  Update(false, ctx, static_cast<uint32_t>(in.size()), in.data(), out_len,
         static_cast<uint32_t>(out.size()), out.data(), final);
  out.resize(*out_len);
}

void SymCipher::FreeContext(tscrypto_cipher_ctx*& ctx) {
  if (ctx != nullptr) {
    tscrypto_cipher_free(&ctx);
  }
  ctx = nullptr;
}

int SymCipher::GetKey(tscrypto_symkey** out_key) const {
  if (key_ == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return tscrypto_symkey_copy(key_, out_key);
}

void SymCipher::ReleaseKey() { tscrypto_symkey_free(&key_); }
