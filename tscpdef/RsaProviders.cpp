// The three RSA providers (1024, 2048 and 4096 bits): identical operations, differing only in
// id, name, sizes and generation.
#include <openssl/core_names.h>
#include <openssl/decoder.h>
#include <openssl/err.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <cstring>
#include <new>

#include "crypto/OsslPtr.h"
#include "crypto/TscryptoNoThrow.h"
#include "crypto/tscrypto_asymkey.h"
#include "crypto/tscrypto_errors.h"
#include "tscpdef/AsymmetricCodecOps.h"
#include "tscpdef/AsymmetricCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr TscpdefKeyCodec kRsaCodec = {EVP_PKEY_RSA, false, nullptr};
constexpr unsigned kPublicExponent = 65537;

constexpr char kPemPrivateMarker[] = "-----BEGIN RSA PRIVATE KEY-----";
constexpr char kPemPublicMarker[] = "-----BEGIN RSA PUBLIC KEY-----";

using OsslDecoderCtxPtr = std::unique_ptr<OSSL_DECODER_CTX, OsslDeleter<OSSL_DECODER_CTX_free>>;
using OsslParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OsslDeleter<OSSL_PARAM_BLD_free>>;
using OsslParamPtr = std::unique_ptr<OSSL_PARAM, OsslDeleter<OSSL_PARAM_free>>;

struct ProgressTarget {
  tscrypto_keygen_callback callback;
  void* arg;
};

int OnKeygenProgress(EVP_PKEY_CTX* ctx) {
  auto* target = static_cast<ProgressTarget*>(EVP_PKEY_CTX_get_app_data(ctx));
  if (target != nullptr && target->callback != nullptr) {
    target->callback(EVP_PKEY_CTX_get_keygen_info(ctx, 0), EVP_PKEY_CTX_get_keygen_info(ctx, 1),
                     target->arg);
  }
  return 1;
}

int Generate(void* ctx, uint32_t rng_alg_id, unsigned bits, tscrypto_keygen_callback callback,
             void* callback_arg, void** out_key) {
  int rc = tscpdef_asym_seed(ctx, rng_alg_id, bits / 8);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  EvpPkeyCtxPtr gen(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  BignumPtr exponent(BN_new());
  ProgressTarget target{callback, callback_arg};
  EVP_PKEY* key = nullptr;
  if (!gen || !exponent || BN_set_word(exponent.get(), kPublicExponent) != 1 ||
      EVP_PKEY_keygen_init(gen.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_keygen_bits(gen.get(), static_cast<int>(bits)) != 1 ||
      EVP_PKEY_CTX_set1_rsa_keygen_pubexp(gen.get(), exponent.get()) != 1) {
    return TSCRYPTO_E_ASYM_NO_KEY;
  }
  EVP_PKEY_CTX_set_app_data(gen.get(), &target);
  EVP_PKEY_CTX_set_cb(gen.get(), OnKeygenProgress);
  if (EVP_PKEY_generate(gen.get(), &key) != 1 || key == nullptr) {
    return TSCRYPTO_E_ASYM_NO_KEY;
  }
  *out_key = key;
  return TSCRYPTO_OK;
}

int Generate1024(void* ctx, uint32_t rng, tscrypto_keygen_callback cb, void* arg, void** out) {
  return Generate(ctx, rng, 1024, cb, arg, out);
}
int Generate2048(void* ctx, uint32_t rng, tscrypto_keygen_callback cb, void* arg, void** out) {
  return Generate(ctx, rng, 2048, cb, arg, out);
}
int Generate4096(void* ctx, uint32_t rng, tscrypto_keygen_callback cb, void* arg, void** out) {
  return Generate(ctx, rng, 4096, cb, arg, out);
}

// PEM keys are read without a pass phrase: an encrypted one is refused, never prompted for.
int RefusePassphrase(char*, size_t, size_t*, const OSSL_PARAM*, void*) { return 0; }

int ImportPem(size_t len, const unsigned char* data, bool is_private, void** out_key) {
  EVP_PKEY* key = nullptr;
  OsslDecoderCtxPtr decoder(OSSL_DECODER_CTX_new_for_pkey(
      &key, "PEM", nullptr, "RSA", is_private ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY, nullptr,
      nullptr));
  if (!decoder) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  OSSL_DECODER_CTX_set_passphrase_cb(decoder.get(), RefusePassphrase, nullptr);
  const unsigned char* p = data;
  size_t remaining = len;
  if (OSSL_DECODER_from_data(decoder.get(), &p, &remaining) != 1 || key == nullptr) {
    EVP_PKEY_free(key);
    ERR_clear_error();
    return TSCRYPTO_E_ASYM_NO_KEY;
  }
  if (is_private) {
    // A private marker must give a private key: the object is marked private.
    BIGNUM* d = nullptr;
    const bool has_private = EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_RSA_D, &d) == 1;
    BN_clear_free(d);
    if (!has_private) {
      EVP_PKEY_free(key);
      ERR_clear_error();
      return TSCRYPTO_E_ASYM_NO_KEY;
    }
  }
  *out_key = key;
  return TSCRYPTO_OK;
}

int Import(void* /*ctx*/, size_t len, const unsigned char* data, void** out_key,
           uint32_t* out_is_private) {
  const size_t private_len = sizeof(kPemPrivateMarker) - 1;
  const size_t public_len = sizeof(kPemPublicMarker) - 1;
  if (len >= private_len && std::memcmp(data, kPemPrivateMarker, private_len) == 0) {
    int rc = ImportPem(len, data, true, out_key);
    if (rc == TSCRYPTO_OK) {
      *out_is_private = 1;
    }
    return rc;
  }
  if (len >= public_len && std::memcmp(data, kPemPublicMarker, public_len) == 0) {
    int rc = ImportPem(len, data, false, out_key);
    if (rc == TSCRYPTO_OK) {
      *out_is_private = 0;
    }
    return rc;
  }
  return tscpdef_asym_import_blob(kRsaCodec, len, data, out_key, out_is_private);
}

// Padding types 1 and 2; anything else is refused before OpenSSL sees it.
bool MapPadding(int padding, int* out_openssl_padding) {
  switch (padding) {
    case TSCRYPTO_PAD_PKCS1:
      *out_openssl_padding = RSA_PKCS1_PADDING;
      return true;
    case TSCRYPTO_PAD_OAEP:
      *out_openssl_padding = RSA_PKCS1_OAEP_PADDING;  // SHA-1 and an empty label by default
      return true;
    default:
      return false;
  }
}

enum class RsaOp { kPublicEncrypt, kPrivateEncrypt, kPrivateDecrypt, kPublicDecrypt };

int RunRsa(RsaOp op, void* key, int padding, size_t in_len, const unsigned char* in,
           size_t out_size, size_t* out_len, unsigned char* out) {
  return tscrypto_no_throw([&]() -> int {
    auto* pkey = static_cast<EVP_PKEY*>(key);
    const int size = EVP_PKEY_get_size(pkey);
    int openssl_padding = 0;
    if (size <= 0 || !MapPadding(padding, &openssl_padding)) {
      return TSCRYPTO_E_ASYM_REFUSED;
    }
    const bool encrypting = op == RsaOp::kPublicEncrypt || op == RsaOp::kPrivateEncrypt;
    if (encrypting && out_size < static_cast<size_t>(size)) {
      return TSCRYPTO_E_BAD_ARGUMENT;
    }
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pkey, nullptr));
    if (!ctx) {
      return TSCRYPTO_E_NO_MEMORY;
    }
    int ok = 0;
    switch (op) {
      case RsaOp::kPublicEncrypt:
        ok = EVP_PKEY_encrypt_init(ctx.get());
        break;
      case RsaOp::kPrivateEncrypt:
        ok = EVP_PKEY_sign_init(ctx.get());
        break;
      case RsaOp::kPrivateDecrypt:
        ok = EVP_PKEY_decrypt_init(ctx.get());
        break;
      case RsaOp::kPublicDecrypt:
        ok = EVP_PKEY_verify_recover_init(ctx.get());
        break;
    }
    if (ok != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), openssl_padding) <= 0) {
      ERR_clear_error();
      return TSCRYPTO_E_ASYM_REFUSED;
    }
    // Decryption goes through a buffer of the modulus size, so a caller's smaller buffer is
    // never written past whatever the padding turns out to hold.
    CleansedBytes plain(encrypting ? 0 : static_cast<size_t>(size));
    unsigned char* target = encrypting ? out : plain.data();
    size_t target_len = encrypting ? out_size : plain.size();
    switch (op) {
      case RsaOp::kPublicEncrypt:
        ok = EVP_PKEY_encrypt(ctx.get(), target, &target_len, in, in_len);
        break;
      case RsaOp::kPrivateEncrypt:
        ok = EVP_PKEY_sign(ctx.get(), target, &target_len, in, in_len);
        break;
      case RsaOp::kPrivateDecrypt:
        ok = EVP_PKEY_decrypt(ctx.get(), target, &target_len, in, in_len);
        break;
      case RsaOp::kPublicDecrypt:
        ok = EVP_PKEY_verify_recover(ctx.get(), target, &target_len, in, in_len);
        break;
    }
    if (ok != 1) {
      ERR_clear_error();
      return TSCRYPTO_E_ASYM_REFUSED;
    }
    if (!encrypting) {
      if (target_len > out_size) {
        return TSCRYPTO_E_BUFFER_TOO_SMALL;
      }
      std::memcpy(out, plain.data(), target_len);
    }
    *out_len = target_len;
    return TSCRYPTO_OK;
  });
}

int PrivateEncrypt(void* /*ctx*/, void* key, int padding, size_t in_len, const unsigned char* in,
                   size_t out_size, size_t* out_len, unsigned char* out) {
  return RunRsa(RsaOp::kPrivateEncrypt, key, padding, in_len, in, out_size, out_len, out);
}
int PublicEncrypt(void* /*ctx*/, void* key, int padding, size_t in_len, const unsigned char* in,
                  size_t out_size, size_t* out_len, unsigned char* out) {
  return RunRsa(RsaOp::kPublicEncrypt, key, padding, in_len, in, out_size, out_len, out);
}
int PrivateDecrypt(void* /*ctx*/, void* key, int padding, size_t in_len, const unsigned char* in,
                   size_t out_size, size_t* out_len, unsigned char* out) {
  return RunRsa(RsaOp::kPrivateDecrypt, key, padding, in_len, in, out_size, out_len, out);
}
int PublicDecrypt(void* /*ctx*/, void* key, int padding, size_t in_len, const unsigned char* in,
                  size_t out_size, size_t* out_len, unsigned char* out) {
  return RunRsa(RsaOp::kPublicDecrypt, key, padding, in_len, in, out_size, out_len, out);
}

int FromComponents(void* /*ctx*/, const tscrypto_asym_components* components, void** out_key) {
  BignumPtr n(BN_bin2bn(components->n.bytes, static_cast<int>(components->n.len), nullptr));
  BignumPtr e(BN_bin2bn(components->e.bytes, static_cast<int>(components->e.len), nullptr));
  OsslParamBldPtr builder(OSSL_PARAM_BLD_new());
  if (!n || !e || !builder || BN_is_zero(n.get()) || BN_is_zero(e.get()) ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_N, n.get()) != 1 ||
      OSSL_PARAM_BLD_push_BN(builder.get(), OSSL_PKEY_PARAM_RSA_E, e.get()) != 1) {
    return TSCRYPTO_E_ASYM_NO_KEY;
  }
  OsslParamPtr params(OSSL_PARAM_BLD_to_param(builder.get()));
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr));
  EVP_PKEY* key = nullptr;
  if (!params || !ctx || EVP_PKEY_fromdata_init(ctx.get()) != 1 ||
      EVP_PKEY_fromdata(ctx.get(), &key, EVP_PKEY_PUBLIC_KEY, params.get()) != 1) {
    ERR_clear_error();
    return TSCRYPTO_E_ASYM_NO_KEY;
  }
  *out_key = key;
  return TSCRYPTO_OK;
}

int FreeComponents(void* /*ctx*/, tscrypto_asym_components** components) {
  if (components == nullptr || *components == nullptr) {
    return TSCRYPTO_OK;
  }
  tscrypto_asym_components* c = *components;
  for (tscrypto_asym_number* number : {&c->n, &c->e, &c->d, &c->p, &c->q}) {
    if (number->bytes != nullptr) {
      OPENSSL_clear_free(number->bytes, number->len);
    }
  }
  delete c;
  *components = nullptr;
  return TSCRYPTO_OK;
}

// Copies one parameter of the key as a big-endian magnitude; an absent parameter stays empty.
bool CopyNumber(EVP_PKEY* key, const char* param, tscrypto_asym_number* out, bool required) {
  BIGNUM* raw = nullptr;
  if (EVP_PKEY_get_bn_param(key, param, &raw) != 1) {
    ERR_clear_error();
    return !required;
  }
  BignumPtr value(raw);
  const int len = BN_num_bytes(value.get());
  if (len <= 0) {
    return !required;
  }
  out->bytes = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(len)));
  if (out->bytes == nullptr) {
    return false;
  }
  out->len = static_cast<uint32_t>(len);
  return BN_bn2bin(value.get(), out->bytes) == len;
}

int GetComponents(void* ctx, void* key, tscrypto_asym_components** out_components) {
  auto* pkey = static_cast<EVP_PKEY*>(key);
  auto* c = new (std::nothrow) tscrypto_asym_components{};
  if (c == nullptr) {
    return TSCRYPTO_E_NO_MEMORY;
  }
  // A public key has only n and e; d, p and q stay empty.
  if (!CopyNumber(pkey, OSSL_PKEY_PARAM_RSA_N, &c->n, true) ||
      !CopyNumber(pkey, OSSL_PKEY_PARAM_RSA_E, &c->e, true) ||
      !CopyNumber(pkey, OSSL_PKEY_PARAM_RSA_D, &c->d, false) ||
      !CopyNumber(pkey, OSSL_PKEY_PARAM_RSA_FACTOR1, &c->p, false) ||
      !CopyNumber(pkey, OSSL_PKEY_PARAM_RSA_FACTOR2, &c->q, false)) {
    FreeComponents(ctx, &c);
    return TSCRYPTO_E_NO_MEMORY;
  }
  *out_components = c;
  return TSCRYPTO_OK;
}

using GenerateFn = int (*)(void*, uint32_t, tscrypto_keygen_callback, void*, void**);

int InitRsa(const tscrypto_services* services, tscrypto_alg_descriptor* out, uint32_t alg_id,
            const char* name, uint32_t key_size, GenerateFn generate) {
  // OAEP with SHA-1 takes at most the key size minus 42 bytes.
  int rc = tscpdef_asym_init(services, out, alg_id, name, key_size, key_size - 42);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  tscrypto_asymmetric_ops& ops = out->asymmetric;
  ops.generate = generate;
  TscpdefSetCodecOps<kRsaCodec>(ops);
  ops.import_key = Import;
  ops.private_encrypt = PrivateEncrypt;
  ops.public_encrypt = PublicEncrypt;
  ops.private_decrypt = PrivateDecrypt;
  ops.public_decrypt = PublicDecrypt;
  ops.from_components = FromComponents;
  ops.get_components = GetComponents;
  ops.free_components = FreeComponents;
  return TSCRYPTO_OK;
}

}  // namespace

extern "C" {

int init_rsa2048_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out) {
  return InitRsa(services, out, TSCRYPTO_ASYM_RSA2048, "RSA (2048 bit)", 256, Generate2048);
}

int init_rsa1024_ts1_60_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out) {
  return InitRsa(services, out, TSCRYPTO_ASYM_RSA1024_TS160,
                 "RSA (1024 bit) Tessaly v1.60 compatible", 128, Generate1024);
}

int init_rsa4096_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out) {
  return InitRsa(services, out, TSCRYPTO_ASYM_RSA4096, "RSA (4096 bit)", 512, Generate4096);
}

// The four asymmetric shutdown entry points share one body.
void shutdown_rsa2048_provider(void* provider_context) { tscpdef_asym_shutdown(provider_context); }
void shutdown_rsa1024_ts1_60_provider(void* provider_context) {
  tscpdef_asym_shutdown(provider_context);
}
void shutdown_rsa4096_provider(void* provider_context) { tscpdef_asym_shutdown(provider_context); }

}  // extern "C"
