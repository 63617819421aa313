// External keys and the operations of keys held by a system store.
#include "TSPKI/tspki_extkey.h"

#include <openssl/err.h>
#include <openssl/rsa.h>

#include <new>

#include "crypto/OsslPtr.h"

namespace {

int Unsupported(TSPKI_ExtKey*) { return TSPKI_E_NOT_SUPPORTED; }

int AddRef(TSPKI_ExtKey** out_ref, TSPKI_ExtKey* key) {
  if (out_ref == nullptr || key == nullptr) {
    return TSPKI_E_INVALID;
  }
  ++key->refs;
  *out_ref = key;
  return TSPKI_OK;
}

int CryptUnsupported(const unsigned char*, int, TSPKI_ExtKey*, unsigned char*) {
  return TSPKI_E_NOT_SUPPORTED;
}

int SignUnsupported(int, const unsigned char*, int, TSPKI_ExtKey*, unsigned char*, int*) {
  return TSPKI_E_NOT_SUPPORTED;
}

constexpr TSPKI_ExtKeyOps kDefaultOps = {Unsupported,      AddRef,          CryptUnsupported,
                                         CryptUnsupported, SignUnsupported, Unsupported};

TSPKI_CapiKeyData* Data(TSPKI_ExtKey* key) { return static_cast<TSPKI_CapiKeyData*>(key->data); }

// The size comes from the key itself, never from what the certificate declares: a larger key
// than declared must not overrun a buffer sized from the declaration.
int StoreKeySize(TSPKI_ExtKey* key) { return EVP_PKEY_get_size(Data(key)->provider); }

// Encrypting with the private key needs a key handle, which the selection never acquires.
int StorePrivEncrypt(const unsigned char*, int, TSPKI_ExtKey*, unsigned char*) {
  return TSPKI_E_SYSTEM_STORE;
}

int StoreSign(int mode, const unsigned char* data, int data_len, TSPKI_ExtKey* key,
              unsigned char* sig, int* in_out_sig_len) {
  if (mode != TSPKI_SIGN_SHA1 && mode != TSPKI_SIGN_MD5_SHA1) {
    return TSPKI_E_NOT_SUPPORTED;
  }
  if (data == nullptr || key == nullptr || sig == nullptr || in_out_sig_len == nullptr ||
      data_len != (mode == TSPKI_SIGN_SHA1 ? 20 : 36)) {
    return TSPKI_E_SYSTEM_STORE;
  }
  EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new(Data(key)->provider, nullptr));
  size_t len = *in_out_sig_len > 0 ? static_cast<size_t>(*in_out_sig_len) : 0;
  // PKCS#1 v1.5: with MD5-SHA1 the 36 bytes are padded unchanged, with SHA-1 as a DigestInfo.
  if (!ctx || EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(),
                                    mode == TSPKI_SIGN_SHA1 ? EVP_sha1() : EVP_md5_sha1()) != 1 ||
      EVP_PKEY_sign(ctx.get(), sig, &len, data, static_cast<size_t>(data_len)) != 1) {
    ERR_clear_error();
    return TSPKI_E_SYSTEM_STORE;
  }
  *in_out_sig_len = static_cast<int>(len);
  return TSPKI_OK;
}

int StoreRelease(TSPKI_ExtKey* key) {
  EVP_PKEY_free(Data(key)->provider);
  delete Data(key);
  key->data = nullptr;
  return TSPKI_OK;
}

// Built on first use; a function-local static is built once even when two threads race.
const TSPKI_ExtKeyOps& StoreOps() {
  static const TSPKI_ExtKeyOps ops = [] {
    TSPKI_ExtKeyOps table = kDefaultOps;
    table.KeySize = StoreKeySize;
    table.PrivEncrypt = StorePrivEncrypt;
    table.Sign = StoreSign;
    table.Release = StoreRelease;
    return table;
  }();
  return ops;
}

}  // namespace

const TSPKI_ExtKeyOps* TSPKI_DefaultExtKeyOps() { return &kDefaultOps; }

int TSPKI_ExtKeyRelease(TSPKI_ExtKey** key) {
  if (key == nullptr || *key == nullptr) {
    return TSPKI_E_INVALID;
  }
  TSPKI_ExtKey* held = *key;
  *key = nullptr;
  if (--held->refs > 0) {
    return TSPKI_OK;
  }
  const int rc =
      held->ops != nullptr && held->ops->Release != nullptr ? held->ops->Release(held) : TSPKI_OK;
  delete held;
  return rc;
}

int TSPKI_InitCapiKeyOps() {
  StoreOps();
  return TSPKI_OK;
}

TSPKI_ExtKey* TSPKI_NewStoreKey(EVP_PKEY* key, int key_bits) {
  auto* data = new (std::nothrow) TSPKI_CapiKeyData{key, nullptr, key_bits, 1};
  if (data == nullptr) {
    return nullptr;
  }
  auto* ext = new (std::nothrow) TSPKI_ExtKey{TSPKI_EXTKEY_STORE, 1, &StoreOps(), data};
  if (ext == nullptr) {
    delete data;
    return nullptr;
  }
  return ext;
}
