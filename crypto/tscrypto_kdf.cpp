#include "crypto/tscrypto_kdf.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstring>

#include "crypto/OsslPtr.h"
#include "crypto/TscryptoNoThrow.h"
#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_hash.h"

namespace {

// The keyed digest copies the key into a buffer of this size.
constexpr size_t kKeyCopySize = 80;

}  // namespace

int tscrypto_kdf_counter(uint32_t hash_id, size_t in_len, const unsigned char* in, size_t out_len,
                         unsigned char* out) {
  if (in_len == 0 || in == nullptr || (out == nullptr && out_len != 0)) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  uint32_t digest_size = 0;
  int rc = tscrypto_hashalg_get_size(hash_id, &digest_size);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  if (out_len > UINT32_MAX - digest_size) {
    return TSCRYPTO_E_LENGTH_RANGE;
  }
  if (digest_size == 0 || digest_size > kTscryptoMaxDigestSize) {
    return TSCRYPTO_E_NOT_SUPPORTED;
  }
  // The input is hashed once; each output block continues a copy with its counter.
  tscrypto_hash_ctx* base = nullptr;
  rc = tscrypto_hash_init(hash_id, &base);
  if (rc == TSCRYPTO_OK) {
    rc = tscrypto_hash_update(base, in_len, in);
  }
  unsigned char last[kTscryptoMaxDigestSize];
  size_t written = 0;
  for (uint32_t counter = 0; rc == TSCRYPTO_OK && written < out_len; ++counter) {
    tscrypto_hash_ctx* block = nullptr;
    rc = tscrypto_hash_copy(base, &block);
    if (rc != TSCRYPTO_OK) {
      break;
    }
    const unsigned char be[4] = {
        static_cast<unsigned char>(counter >> 24), static_cast<unsigned char>(counter >> 16),
        static_cast<unsigned char>(counter >> 8), static_cast<unsigned char>(counter)};
    rc = tscrypto_hash_update(block, sizeof(be), be);
    size_t n = 0;
    if (rc == TSCRYPTO_OK) {
      if (out_len - written >= digest_size) {
        rc = tscrypto_hash_final(&block, digest_size, &n, out + written);
        written += n;
      } else {
        rc = tscrypto_hash_final(&block, sizeof(last), &n, last);
        if (rc == TSCRYPTO_OK) {
          std::memcpy(out + written, last, out_len - written);
          written = out_len;
        }
      }
    }
    tscrypto_hash_free(&block);
  }
  OPENSSL_cleanse(last, sizeof(last));
  tscrypto_hash_free(&base);
  return rc;
}

int tscrypto_symkey_from_data(uint32_t sym_id, uint32_t hash_id, size_t len,
                              const unsigned char* data, tscrypto_symkey** out_key) {
  return tscrypto_no_throw([&]() -> int {
    uint32_t key_size = 0;
    int rc = tscrypto_symalg_get_key_size(sym_id, &key_size);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    uint32_t digest_size = 0;
    rc = tscrypto_hashalg_get_size(hash_id, &digest_size);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    CleansedBytes derived(std::max(key_size, digest_size));
    if (digest_size < key_size) {
      rc = tscrypto_kdf_counter(hash_id, len, data, key_size, derived.data());
    } else {
      size_t n = 0;
      rc = tscrypto_hash(hash_id, len, data, derived.size(), &n, derived.data());
    }
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    return tscrypto_symkey_create(sym_id, key_size, derived.data(), out_key);
  });
}

int tscrypto_symkey_digest(const tscrypto_symkey* key, uint32_t hash_id, size_t out_size,
                           size_t* out_len, unsigned char* out) {
  if (key == nullptr) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  unsigned char buffer[4 + kTscryptoSymkeyMaxSize];
  size_t len = 0;
  const uint32_t id = key->alg->alg_id;
  // Triple-DES keys have always been digested without their id.
  if (id != TSCRYPTO_SYM_3DES112) {
    buffer[0] = static_cast<unsigned char>(id >> 24);
    buffer[1] = static_cast<unsigned char>(id >> 16);
    buffer[2] = static_cast<unsigned char>(id >> 8);
    buffer[3] = static_cast<unsigned char>(id);
    len = 4;
  }
  std::memcpy(buffer + len, key->key, key->key_len);
  len += key->key_len;
  int rc = tscrypto_hash(hash_id, len, buffer, out_size, out_len, out);
  OPENSSL_cleanse(buffer, sizeof(buffer));
  return rc;
}

int tscrypto_keyed_digest(const unsigned char* digest, uint32_t hash_id, const tscrypto_symkey* key,
                          size_t out_size, size_t* out_len, unsigned char* out) {
  return tscrypto_no_throw([&]() -> int {
    if (digest == nullptr || key == nullptr || out == nullptr || out_len == nullptr) {
      return TSCRYPTO_E_BAD_ARGUMENT;
    }
    uint32_t digest_size = 0;
    int rc = tscrypto_hashalg_get_size(hash_id, &digest_size);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    if (hash_id == TSCRYPTO_HASH_SHA2_512) {
      // The MAC is 64 bytes whatever the caller says; refuse a smaller buffer rather than
      // write past it.
      if (out_size < kTscryptoMaxDigestSize) {
        return TSCRYPTO_E_BUFFER_TOO_SMALL;
      }
      unsigned char key_copy[kKeyCopySize] = {};
      std::memcpy(key_copy, key->key, key->key_len);
      rc = tscrypto_mac(TSCRYPTO_MAC_HMAC_SHA2_512, key_copy, key->key_len, digest, digest_size,
                        out, out_len);
      OPENSSL_cleanse(key_copy, sizeof(key_copy));
      return rc;
    }
    tscrypto_cipher_ctx* ctx = nullptr;
    rc = tscrypto_cipher_init_encrypt(key, 1, &ctx);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    size_t cipher_size = 0;
    tscrypto_cipher_get_output_size(ctx, digest_size, &cipher_size);
    CleansedBytes cipher(cipher_size);
    size_t cipher_len = 0;
    rc = tscrypto_cipher_encrypt_update(ctx, 1, digest_size, digest, cipher.size(), &cipher_len,
                                        cipher.data());
    tscrypto_cipher_free(&ctx);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    return tscrypto_hash(hash_id, cipher_len, cipher.data(), out_size, out_len, out);
  });
}
