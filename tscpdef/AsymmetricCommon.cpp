#include "tscpdef/AsymmetricCommon.h"

#include <openssl/core_names.h>
#include <openssl/err.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <climits>
#include <cstring>
#include <new>

#include "crypto/OsslPtr.h"
#include "crypto/TscryptoNoThrow.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_rng.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

// The provider context: one cell holding the library's services table.
using ContextCell = const tscrypto_services*;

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

bool OnGroup(EVP_PKEY* key, const char* group) {
  char name[64] = {};
  size_t name_len = 0;
  return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name),
                                        &name_len) == 1 &&
         std::strcmp(name, group) == 0;
}

}  // namespace

int tscpdef_asym_init(const tscrypto_services* services, tscrypto_alg_descriptor* out,
                      uint32_t alg_id, const char* name, uint32_t key_size, uint32_t max_data) {
  int rc = tscpdef_check_openssl_version();
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  auto* cell = new (std::nothrow) ContextCell(services);
  if (cell == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  tscrypto_openssl_locks_acquire();
  tscpdef_fill_head(out, alg_id, name);
  out->asymmetric = tscrypto_asymmetric_ops{};
  out->asymmetric.provider_context = cell;
  out->asymmetric.key_size = key_size;
  out->asymmetric.max_data_size = max_data;
  return TSCRYPTO_OK;
}

void tscpdef_asym_shutdown(void* provider_context) {
  delete static_cast<ContextCell*>(provider_context);
  tscrypto_openssl_locks_release();
}

int tscpdef_asym_seed(void* ctx, uint32_t rng_alg_id, size_t len) {
  return tscrypto_no_throw([&]() -> int {
    const tscrypto_services* services = *static_cast<ContextCell*>(ctx);
    auto rng_init = tscrypto_service<decltype(&tscrypto_rng_init)>(services, TSCRYPTO_SVC_RNG_INIT);
    auto rng_generate =
        tscrypto_service<decltype(&tscrypto_rng_generate)>(services, TSCRYPTO_SVC_RNG_GENERATE);
    auto rng_free = tscrypto_service<decltype(&tscrypto_rng_free)>(services, TSCRYPTO_SVC_RNG_FREE);
    if (rng_init == nullptr || rng_generate == nullptr || rng_free == nullptr) {
      return TSCRYPTO_E_NOT_SUPPORTED;
    }
    tscrypto_rng* rng = nullptr;
    int rc = rng_init(rng_alg_id, &rng);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    CleansedBytes seed(len);
    rc = rng_generate(rng, seed.size(), seed.data());
    rng_free(&rng);
    if (rc != TSCRYPTO_OK) {
      return rc;
    }
    RAND_seed(seed.data(), static_cast<int>(seed.size()));
    return TSCRYPTO_OK;
  });
}

int tscpdef_asym_der(const TscpdefKeyCodec& codec, EVP_PKEY* key, bool is_private,
                     unsigned char** out) {
  if (is_private) {
    // The traditional form: PKCS#1 RSAPrivateKey, RFC 5915 ECPrivateKey.
    return i2d_PrivateKey(key, out);
  }
  return codec.public_as_spki ? i2d_PUBKEY(key, out) : i2d_PublicKey(key, out);
}

EVP_PKEY* tscpdef_asym_from_der(const TscpdefKeyCodec& codec, bool is_private,
                                const unsigned char* der, size_t len) {
  if (len > static_cast<size_t>(LONG_MAX)) {
    return nullptr;
  }
  const unsigned char* p = der;
  const long der_len = static_cast<long>(len);
  EVP_PKEY* key = nullptr;
  if (is_private) {
    key = d2i_PrivateKey(codec.pkey_type, nullptr, &p, der_len);
  } else if (codec.public_as_spki) {
    key = d2i_PUBKEY(nullptr, &p, der_len);
  } else {
    key = d2i_PublicKey(codec.pkey_type, nullptr, &p, der_len);
  }
  // A key of another type (an RSA key in an EC blob) is as wrong as no key.
  if (key != nullptr &&
      (EVP_PKEY_get_base_id(key) != codec.pkey_type ||
       (codec.required_group != nullptr && !OnGroup(key, codec.required_group)))) {
    EVP_PKEY_free(key);
    key = nullptr;
  }
  return key;
}

int tscpdef_asym_free_key(void* /*ctx*/, void** key) {
  if (key != nullptr) {
    EVP_PKEY_free(static_cast<EVP_PKEY*>(*key));
    *key = nullptr;
  }
  return TSCRYPTO_OK;
}

int tscpdef_asym_export_size(const TscpdefKeyCodec& codec, void* key, uint32_t is_private,
                             uint32_t* out_size) {
  int der_len = tscpdef_asym_der(codec, static_cast<EVP_PKEY*>(key), is_private != 0, nullptr);
  if (der_len <= 0) {
    return TSCRYPTO_E_ASYM_NO_KEY;
  }
  *out_size = static_cast<uint32_t>(der_len) + kTscpdefBlobHeaderSize;
  return TSCRYPTO_OK;
}

int tscpdef_asym_export(const TscpdefKeyCodec& codec, void* key, uint32_t is_private,
                        unsigned char* out) {
  auto* pkey = static_cast<EVP_PKEY*>(key);
  const bool priv = is_private != 0;
  int der_len = tscpdef_asym_der(codec, pkey, priv, nullptr);
  if (der_len <= 0) {
    return TSCRYPTO_E_ASYM_NO_KEY;
  }
  // i2d advances the pointer it writes through; write behind the header directly.
  unsigned char* p = out + kTscpdefBlobHeaderSize;
  if (tscpdef_asym_der(codec, pkey, priv, &p) != der_len) {
    return TSCRYPTO_E_ASYM_NO_KEY;
  }
  PutBe32(out, priv ? 1 : 0);
  PutBe32(out + 4, static_cast<uint32_t>(der_len));
  return TSCRYPTO_OK;
}

int tscpdef_asym_import_blob(const TscpdefKeyCodec& codec, size_t len, const unsigned char* data,
                             void** out_key, uint32_t* out_is_private) {
  if (len < kTscpdefBlobHeaderSize) {
    return TSCRYPTO_E_BAD_KEY_DATA;
  }
  const uint32_t is_private = GetBe32(data);
  const uint32_t der_len = GetBe32(data + 4);
  if (is_private > 1 || der_len > len - kTscpdefBlobHeaderSize) {
    return TSCRYPTO_E_BAD_KEY_DATA;
  }
  EVP_PKEY* key =
      tscpdef_asym_from_der(codec, is_private == 1, data + kTscpdefBlobHeaderSize, der_len);
  if (key == nullptr) {
    return TSCRYPTO_E_ASYM_NO_KEY;
  }
  *out_key = key;
  *out_is_private = is_private;
  return TSCRYPTO_OK;
}

int tscpdef_asym_get_public(const TscpdefKeyCodec& codec, void* key, void** out_key) {
  return tscrypto_no_throw([&]() -> int {
    auto* pkey = static_cast<EVP_PKEY*>(key);
    int der_len = tscpdef_asym_der(codec, pkey, false, nullptr);
    if (der_len <= 0) {
      return TSCRYPTO_E_ASYM_NO_KEY;
    }
    CleansedBytes der(static_cast<size_t>(der_len));
    unsigned char* p = der.data();
    if (tscpdef_asym_der(codec, pkey, false, &p) != der_len) {
      return TSCRYPTO_E_ASYM_NO_KEY;
    }
    EVP_PKEY* pub = tscpdef_asym_from_der(codec, false, der.data(), der.size());
    if (pub == nullptr) {
      return TSCRYPTO_E_ASYM_NO_KEY;
    }
    *out_key = pub;
    return TSCRYPTO_OK;
  });
}

int tscpdef_asym_check_pair(void* private_key, void* public_key, int* out_match) {
  auto* priv = static_cast<EVP_PKEY*>(private_key);
  auto* pub = static_cast<EVP_PKEY*>(public_key);
  *out_match = 0;
  if (priv == nullptr || pub == nullptr) {
    return TSCRYPTO_OK;
  }
  EvpPkeyCtxPtr check(EVP_PKEY_CTX_new_from_pkey(nullptr, priv, nullptr));
  if (check && EVP_PKEY_pairwise_check(check.get()) == 1 && EVP_PKEY_eq(priv, pub) == 1) {
    *out_match = 1;
  }
  ERR_clear_error();
  return TSCRYPTO_OK;
}
