#include "crypto/tscrypto_symkey.h"

#include <openssl/crypto.h>

#include <cstring>
#include <new>

#include "crypto/tscrypto_core.h"

namespace {

uint32_t GetBe32(const unsigned char* in) {
  return (static_cast<uint32_t>(in[0]) << 24) | (static_cast<uint32_t>(in[1]) << 16) |
         (static_cast<uint32_t>(in[2]) << 8) | static_cast<uint32_t>(in[3]);
}

void PutBe32(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

}  // namespace

int tscrypto_symalg_get_key_size(uint32_t alg_id, uint32_t* out_size) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_symmetric_alg(alg_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = alg->symmetric.key_size;
  return TSCRYPTO_OK;
}

int tscrypto_symalg_get_block_size(uint32_t alg_id, uint32_t* out_size) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_symmetric_alg(alg_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = alg->symmetric.block_size;
  return TSCRYPTO_OK;
}

int tscrypto_symkey_create(uint32_t alg_id, size_t len, const unsigned char* bytes,
                           tscrypto_symkey** out_key) {
  const tscrypto_alg_descriptor* alg = tscrypto_find_symmetric_alg(alg_id);
  if (alg == nullptr) {
    return TSCRYPTO_E_UNKNOWN_ALG;
  }
  if (out_key == nullptr || bytes == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const uint32_t key_size = alg->symmetric.key_size;
  if (len != key_size || key_size > kTscryptoSymkeyMaxSize) {
    return TSCRYPTO_E_KEY_LENGTH;
  }
  unsigned char any = 0;
  for (size_t i = 0; i < len; ++i) {
    any |= bytes[i];
  }
  if (any == 0) {
    return TSCRYPTO_E_WEAK_KEY;
  }
  if (alg->symmetric.check_key != nullptr) {
    int rc = alg->symmetric.check_key(bytes);
    if (rc != 0) {
      return rc;
    }
  }
  auto* key = new (std::nothrow) tscrypto_symkey{};
  if (key == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  key->alg = alg;
  key->key_len = key_size;
  std::memcpy(key->key, bytes, len);
  *out_key = key;
  return TSCRYPTO_OK;
}

int tscrypto_symkey_copy(const tscrypto_symkey* key, tscrypto_symkey** out_copy) {
  if (key == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  return tscrypto_symkey_create(key->alg->alg_id, key->key_len, key->key, out_copy);
}

int tscrypto_symkey_free(tscrypto_symkey** key) {
  if (key != nullptr && *key != nullptr) {
    OPENSSL_cleanse((*key)->key, sizeof((*key)->key));
    delete *key;
    *key = nullptr;
  }
  return TSCRYPTO_OK;
}

int tscrypto_symkey_get_bytes(const tscrypto_symkey* key, size_t size, unsigned char* out) {
  if (key == nullptr || out == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (size < key->key_len) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(out, key->key, key->key_len);
  return TSCRYPTO_OK;
}

int tscrypto_symkey_export_size(const tscrypto_symkey* key, uint32_t* out_size) {
  if (key == nullptr || out_size == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  *out_size = key->key_len + kTscryptoSymkeyBlobIdSize + kTscryptoSymkeyBlobTrailerSize;
  return TSCRYPTO_OK;
}

int tscrypto_symkey_export(const tscrypto_symkey* key, size_t size, unsigned char* out) {
  if (key == nullptr || out == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  const size_t blob_size =
      key->key_len + kTscryptoSymkeyBlobIdSize + kTscryptoSymkeyBlobTrailerSize;
  if (size < blob_size) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  std::memset(out, 0, size);
  PutBe32(out, key->alg->alg_id);
  std::memcpy(out + kTscryptoSymkeyBlobIdSize, key->key, key->key_len);
  return TSCRYPTO_OK;
}

int tscrypto_symkey_import(size_t len, const unsigned char* blob, tscrypto_symkey** out_key) {
  if (blob == nullptr && len != 0) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  if (len < kTscryptoSymkeyBlobIdSize) {
    return TSCRYPTO_E_BLOB_TOO_SHORT;
  }
  if (len == kTscryptoSymkeyLegacyBlobSize) {
    return tscrypto_symkey_create(TSCRYPTO_SYM_3DES112, len, blob, out_key);
  }
  const uint32_t alg_id = GetBe32(blob);
  uint32_t key_size = 0;
  int rc = tscrypto_symalg_get_key_size(alg_id, &key_size);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (len < key_size + kTscryptoSymkeyBlobIdSize + kTscryptoSymkeyBlobTrailerSize) {
    return TSCRYPTO_E_BLOB_TOO_SHORT;
  }
  return tscrypto_symkey_create(alg_id, key_size, blob + kTscryptoSymkeyBlobIdSize, out_key);
}
