// The ECDSA provider on P-256: key generation, export, import and the pair check. It signs
// elsewhere (the signature classes); the encrypt, decrypt and component operations are not
// offered.
#include <openssl/core_names.h>
#include <openssl/err.h>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_asymkey.h"
#include "crypto/tscrypto_errors.h"
#include "tscpdef/AsymmetricCodecOps.h"
#include "tscpdef/AsymmetricCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr char kCurve[] = "prime256v1";
constexpr TscpdefKeyCodec kEcCodec = {EVP_PKEY_EC, true, kCurve};
constexpr uint32_t kKeySize = 32;

int Generate(void* ctx, uint32_t rng_alg_id, tscrypto_keygen_callback /*callback*/,
             void* /*callback_arg*/, void** out_key) {
  int rc = tscpdef_asym_seed(ctx, rng_alg_id, kKeySize);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  EvpPkeyCtxPtr gen(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
  EVP_PKEY* key = nullptr;
  if (!gen || EVP_PKEY_keygen_init(gen.get()) != 1 ||
      EVP_PKEY_CTX_set_group_name(gen.get(), kCurve) != 1 ||
      EVP_PKEY_generate(gen.get(), &key) != 1 || key == nullptr) {
    ERR_clear_error();
    return TSCRYPTO_E_ASYM_NO_KEY;
  }
  *out_key = key;
  return TSCRYPTO_OK;
}

// PEM text is not special here: it is read as a blob and fails.
int Import(void* /*ctx*/, size_t len, const unsigned char* data, void** out_key,
           uint32_t* out_is_private) {
  return tscpdef_asym_import_blob(kEcCodec, len, data, out_key, out_is_private);
}

int NotOffered(void*, void*, int, size_t, const unsigned char*, size_t, size_t*, unsigned char*) {
  return TSCRYPTO_E_ASYM_NOT_OFFERED;
}

int NoFromComponents(void*, const tscrypto_asym_components*, void**) {
  return TSCRYPTO_E_ASYM_NOT_OFFERED;
}

int NoGetComponents(void*, void*, tscrypto_asym_components**) {
  return TSCRYPTO_E_ASYM_NOT_OFFERED;
}

int NoFreeComponents(void*, tscrypto_asym_components**) { return TSCRYPTO_E_ASYM_NOT_OFFERED; }

}  // namespace

extern "C" {

int init_ecdsa256_r1_provider(const tscrypto_services* services, tscrypto_alg_descriptor* out) {
  int rc = tscpdef_asym_init(services, out, TSCRYPTO_ASYM_ECDSA256_R1, "ECDSA (256 bit r1)",
                             kKeySize, kKeySize);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  tscrypto_asymmetric_ops& ops = out->asymmetric;
  ops.generate = Generate;
  TscpdefSetCodecOps<kEcCodec>(ops);
  ops.import_key = Import;
  ops.private_encrypt = NotOffered;
  ops.public_encrypt = NotOffered;
  ops.private_decrypt = NotOffered;
  ops.public_decrypt = NotOffered;
  ops.from_components = NoFromComponents;
  ops.get_components = NoGetComponents;
  ops.free_components = NoFreeComponents;
  return TSCRYPTO_OK;
}

void shutdown_ecdsa256_r1_provider(void* provider_context) {
  tscpdef_asym_shutdown(provider_context);
}

}  // extern "C"
