// The external-key provider: an RSA key manager whose keys carry the public half of a
// certificate and a reference to an external key, and an RSA signature (PKCS#1 v1.5) whose
// private operation is the external key's sign operation.
//
// Our algorithms answer only explicit fetches: the library context prefers the default
// provider, so a fetch by name lands here only when it names our provider or starts from one of
// our keys. Our key manager never exports a key, which sends OpenSSL's signing of our keys to
// the signature of our own provider; it imports public halves, so that a certificate's key can
// be compared with ours.
#include "TSPKI/tsssl_extkey_provider.h"

#include <openssl/bn.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/params.h>
#include <openssl/provider.h>
#include <openssl/rsa.h>

#include <cstring>
#include <memory>
#include <new>

#include "crypto/OsslPtr.h"

namespace {

using X509SigPtr = std::unique_ptr<X509_SIG, OsslDeleter<X509_SIG_free>>;

// The parameter that hands the external key to our key manager: the pointer's own bytes.
constexpr char kExtKeyParam[] = "tspki-external-key";
constexpr char kRsaNames[] = "RSA:rsaEncryption:1.2.840.113549.1.1.1";
constexpr char kOurProperty[] = "provider=tspki-extkey";

// ---- errors -----------------------------------------------------------------------------------

void RaiseSignError(int reason, int line) {
  ERR_new();
  ERR_set_debug("TSSSL", line, "TSSSL_RsaSign");
  ERR_set_error(ERR_LIB_RSA, reason, nullptr);
}

// ---- key manager ------------------------------------------------------------------------------

struct ProvCtx {
  OSSL_LIB_CTX* libctx;
};

struct KeyData {
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  TSPKI_ExtKey* ext = nullptr;  // our reference, or null for a public half only
};

void* KeyNew(void*) { return new (std::nothrow) KeyData{}; }

void KeyFree(void* keydata) {
  auto* key = static_cast<KeyData*>(keydata);
  if (key == nullptr) {
    return;
  }
  BN_free(key->n);
  BN_free(key->e);
  if (key->ext != nullptr) {
    TSPKI_ExtKeyRelease(&key->ext);
  }
  delete key;
}

int KeyHas(const void* keydata, int selection) {
  const auto* key = static_cast<const KeyData*>(keydata);
  if (key == nullptr) {
    return 0;
  }
  int ok = 1;
  if ((selection & OSSL_KEYMGMT_SELECT_PUBLIC_KEY) != 0) {
    ok = ok && key->n != nullptr && key->e != nullptr;
  }
  if ((selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) {
    ok = ok && key->ext != nullptr;
  }
  return ok;
}

// Takes the modulus and exponent and, when given, the external key (a reference through its
// add-reference operation). Private numbers of an imported key are never kept.
int KeyImport(void* keydata, int selection, const OSSL_PARAM params[]) {
  auto* key = static_cast<KeyData*>(keydata);
  if (key == nullptr || (selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) {
    return 0;
  }
  const OSSL_PARAM* n = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_N);
  const OSSL_PARAM* e = OSSL_PARAM_locate_const(params, OSSL_PKEY_PARAM_RSA_E);
  BIGNUM* n_value = nullptr;
  BIGNUM* e_value = nullptr;
  if (n == nullptr || e == nullptr || OSSL_PARAM_get_BN(n, &n_value) != 1 ||
      OSSL_PARAM_get_BN(e, &e_value) != 1 || BN_is_zero(n_value) || BN_is_zero(e_value)) {
    BN_free(n_value);
    BN_free(e_value);
    return 0;
  }
  TSPKI_ExtKey* ref = nullptr;
  const OSSL_PARAM* ext = OSSL_PARAM_locate_const(params, kExtKeyParam);
  if (ext != nullptr && (selection & OSSL_KEYMGMT_SELECT_PRIVATE_KEY) != 0) {
    TSPKI_ExtKey* given = nullptr;
    if (ext->data_type != OSSL_PARAM_OCTET_STRING || ext->data_size != sizeof(given)) {
      BN_free(n_value);
      BN_free(e_value);
      return 0;
    }
    std::memcpy(&given, ext->data, sizeof(given));
    if (given == nullptr || given->ops == nullptr || given->ops->AddRef == nullptr ||
        given->ops->AddRef(&ref, given) != 1 || ref == nullptr) {
      BN_free(n_value);
      BN_free(e_value);
      return 0;
    }
  }
  BN_free(key->n);
  BN_free(key->e);
  if (key->ext != nullptr) {
    TSPKI_ExtKeyRelease(&key->ext);
  }
  key->n = n_value;
  key->e = e_value;
  key->ext = ref;
  return 1;
}

const OSSL_PARAM* KeyImportTypes(int) {
  static const OSSL_PARAM kTypes[] = {
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
      OSSL_PARAM_octet_string(kExtKeyParam, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kTypes;
}

// Our keys stay with us: refusing the export makes OpenSSL sign them with our signature.
int KeyExport(void*, int, OSSL_CALLBACK*, void*) { return 0; }

const OSSL_PARAM* KeyExportTypes(int) {
  static const OSSL_PARAM kNone[] = {OSSL_PARAM_END};
  return kNone;
}

int KeyGetParams(void* keydata, OSSL_PARAM params[]) {
  const auto* key = static_cast<const KeyData*>(keydata);
  if (key == nullptr || key->n == nullptr) {
    return 0;
  }
  const int bits = BN_num_bits(key->n);
  OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_BITS);
  if (p != nullptr && OSSL_PARAM_set_int(p, bits) != 1) {
    return 0;
  }
  p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_SECURITY_BITS);
  if (p != nullptr && OSSL_PARAM_set_int(p, BN_security_bits(bits, -1)) != 1) {
    return 0;
  }
  p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_MAX_SIZE);
  if (p != nullptr && OSSL_PARAM_set_int(p, BN_num_bytes(key->n)) != 1) {
    return 0;
  }
  p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_RSA_N);
  if (p != nullptr && OSSL_PARAM_set_BN(p, key->n) != 1) {
    return 0;
  }
  p = OSSL_PARAM_locate(params, OSSL_PKEY_PARAM_RSA_E);
  if (p != nullptr && OSSL_PARAM_set_BN(p, key->e) != 1) {
    return 0;
  }
  return 1;
}

const OSSL_PARAM* KeyGettableParams(void*) {
  static const OSSL_PARAM kTypes[] = {
      OSSL_PARAM_int(OSSL_PKEY_PARAM_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_SECURITY_BITS, nullptr),
      OSSL_PARAM_int(OSSL_PKEY_PARAM_MAX_SIZE, nullptr),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_N, nullptr, 0),
      OSSL_PARAM_BN(OSSL_PKEY_PARAM_RSA_E, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kTypes;
}

// Two keys match when their public halves are the same; RSA has no domain parameters.
int KeyMatch(const void* keydata1, const void* keydata2, int selection) {
  const auto* a = static_cast<const KeyData*>(keydata1);
  const auto* b = static_cast<const KeyData*>(keydata2);
  if (a == nullptr || b == nullptr) {
    return 0;
  }
  if ((selection & OSSL_KEYMGMT_SELECT_KEYPAIR) == 0) {
    return 1;
  }
  return a->n != nullptr && b->n != nullptr && a->e != nullptr && b->e != nullptr &&
         BN_cmp(a->n, b->n) == 0 && BN_cmp(a->e, b->e) == 0;
}

const char* KeyQueryOperationName(int operation_id) {
  return operation_id == OSSL_OP_SIGNATURE ? "RSA" : nullptr;
}

template <typename Fn>
void (*AsFn(Fn fn))() {
  return reinterpret_cast<void (*)()>(fn);
}

const OSSL_DISPATCH kKeyMgmtFunctions[] = {
    {OSSL_FUNC_KEYMGMT_NEW, AsFn(KeyNew)},
    {OSSL_FUNC_KEYMGMT_FREE, AsFn(KeyFree)},
    {OSSL_FUNC_KEYMGMT_HAS, AsFn(KeyHas)},
    {OSSL_FUNC_KEYMGMT_IMPORT, AsFn(KeyImport)},
    {OSSL_FUNC_KEYMGMT_IMPORT_TYPES, AsFn(KeyImportTypes)},
    {OSSL_FUNC_KEYMGMT_EXPORT, AsFn(KeyExport)},
    {OSSL_FUNC_KEYMGMT_EXPORT_TYPES, AsFn(KeyExportTypes)},
    {OSSL_FUNC_KEYMGMT_GET_PARAMS, AsFn(KeyGetParams)},
    {OSSL_FUNC_KEYMGMT_GETTABLE_PARAMS, AsFn(KeyGettableParams)},
    {OSSL_FUNC_KEYMGMT_MATCH, AsFn(KeyMatch)},
    {OSSL_FUNC_KEYMGMT_QUERY_OPERATION_NAME, AsFn(KeyQueryOperationName)},
    {0, nullptr},
};

// ---- signature --------------------------------------------------------------------------------

// Signs |m|, a digest of type |nid|, with PKCS#1 v1.5 through the external key's sign
// operation: the MD5 and SHA-1 pair unchanged, any other digest as a DigestInfo. |sig_room|
// bytes are writable at |sig|. 1 on success, 0 with the reason on OpenSSL's error queue.
int RsaSign(int nid, const unsigned char* m, size_t m_len, unsigned char* sig, size_t* sig_len,
            size_t sig_room, TSPKI_ExtKey* key) {
  X509SigPtr info;
  int block_len = 0;
  if (nid == NID_md5_sha1) {
    if (m_len != 36) {
      RaiseSignError(RSA_R_INVALID_MESSAGE_LENGTH, __LINE__);
      return 0;
    }
    block_len = 36;
  } else {
    ASN1_OBJECT* oid = OBJ_nid2obj(nid);
    if (oid == nullptr) {
      RaiseSignError(RSA_R_UNKNOWN_ALGORITHM_TYPE, __LINE__);
      return 0;
    }
    if (OBJ_length(oid) == 0) {
      RaiseSignError(RSA_R_THE_ASN1_OBJECT_IDENTIFIER_IS_NOT_KNOWN_FOR_THIS_MD, __LINE__);
      return 0;
    }
    X509_ALGOR* alg = nullptr;
    ASN1_OCTET_STRING* digest = nullptr;
    info.reset(X509_SIG_new());
    if (!info) {
      RaiseSignError(ERR_R_MALLOC_FAILURE, __LINE__);
      return 0;
    }
    X509_SIG_getm(info.get(), &alg, &digest);
    if (X509_ALGOR_set0(alg, oid, V_ASN1_NULL, nullptr) != 1 ||
        ASN1_OCTET_STRING_set(digest, m, static_cast<int>(m_len)) != 1 ||
        (block_len = i2d_X509_SIG(info.get(), nullptr)) <= 0) {
      RaiseSignError(ERR_R_MALLOC_FAILURE, __LINE__);
      return 0;
    }
  }
  const int j = key->ops->KeySize != nullptr ? key->ops->KeySize(key) : -1;
  if (block_len > j - 11) {
    RaiseSignError(RSA_R_DIGEST_TOO_BIG_FOR_RSA_KEY, __LINE__);
    return 0;
  }
  if (sig_room < static_cast<size_t>(j)) {
    RaiseSignError(ERR_R_PASSED_INVALID_ARGUMENT, __LINE__);
    return 0;
  }
  const unsigned char* block = m;
  unsigned char* encoded = nullptr;
  if (info) {
    encoded = static_cast<unsigned char*>(OPENSSL_malloc(static_cast<size_t>(j) + 1));
    if (encoded == nullptr) {
      RaiseSignError(ERR_R_MALLOC_FAILURE, __LINE__);
      return 0;
    }
    unsigned char* out = encoded;
    i2d_X509_SIG(info.get(), &out);
    block = encoded;
  }
  int len = j;
  const int rc = key->ops->Sign != nullptr
                     ? key->ops->Sign(TSPKI_SIGN_MD5_SHA1, block, block_len, key, sig, &len)
                     : TSPKI_E_NOT_SUPPORTED;
  if (encoded != nullptr) {
    OPENSSL_clear_free(encoded, static_cast<size_t>(j) + 1);
  }
  // A length beyond the room is a faulty operation, never a signature.
  if (rc <= 0 || len <= 0 || len > j) {
    return 0;
  }
  *sig_len = static_cast<size_t>(len);
  return 1;
}

struct SigCtx {
  OSSL_LIB_CTX* libctx = nullptr;
  KeyData* key = nullptr;
  EVP_MD* md = nullptr;
  EVP_MD_CTX* md_ctx = nullptr;  // digest-and-sign only
};

void* SigNewCtx(void* provctx, const char*) {
  auto* ctx = new (std::nothrow) SigCtx{};
  if (ctx != nullptr) {
    ctx->libctx = static_cast<ProvCtx*>(provctx)->libctx;
  }
  return ctx;
}

void SigFreeCtx(void* vctx) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  if (ctx == nullptr) {
    return;
  }
  EVP_MD_CTX_free(ctx->md_ctx);
  EVP_MD_free(ctx->md);
  delete ctx;
}

void* SigDupCtx(void* vctx) {
  const auto* ctx = static_cast<const SigCtx*>(vctx);
  auto* copy = new (std::nothrow) SigCtx{ctx->libctx, ctx->key, nullptr, nullptr};
  if (copy == nullptr) {
    return nullptr;
  }
  if (ctx->md != nullptr && EVP_MD_up_ref(ctx->md) == 1) {
    copy->md = ctx->md;
  }
  if (ctx->md_ctx != nullptr) {
    copy->md_ctx = EVP_MD_CTX_new();
    if (copy->md_ctx == nullptr || EVP_MD_CTX_copy_ex(copy->md_ctx, ctx->md_ctx) != 1) {
      SigFreeCtx(copy);
      return nullptr;
    }
  }
  return copy;
}

int SigSetDigest(SigCtx* ctx, const char* name) {
  EVP_MD* md = EVP_MD_fetch(ctx->libctx, name, nullptr);
  if (md == nullptr) {
    return 0;
  }
  EVP_MD_free(ctx->md);
  ctx->md = md;
  return 1;
}

int SigSetCtxParams(void* vctx, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  if (ctx == nullptr) {
    return 0;
  }
  if (params == nullptr) {
    return 1;
  }
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_DIGEST);
  if (p != nullptr) {
    const char* name = nullptr;
    if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1 || SigSetDigest(ctx, name) != 1) {
      return 0;
    }
  }
  // PKCS#1 v1.5 is the only padding there is here.
  p = OSSL_PARAM_locate_const(params, OSSL_SIGNATURE_PARAM_PAD_MODE);
  if (p != nullptr) {
    int mode = 0;
    const char* name = nullptr;
    if (p->data_type == OSSL_PARAM_UTF8_STRING) {
      if (OSSL_PARAM_get_utf8_string_ptr(p, &name) != 1 ||
          std::strcmp(name, OSSL_PKEY_RSA_PAD_MODE_PKCSV15) != 0) {
        return 0;
      }
    } else if (OSSL_PARAM_get_int(p, &mode) != 1 || mode != RSA_PKCS1_PADDING) {
      return 0;
    }
  }
  return 1;
}

const OSSL_PARAM* SigSettableCtxParams(void*, void*) {
  static const OSSL_PARAM kTypes[] = {
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_DIGEST, nullptr, 0),
      OSSL_PARAM_utf8_string(OSSL_SIGNATURE_PARAM_PAD_MODE, nullptr, 0),
      OSSL_PARAM_END,
  };
  return kTypes;
}

// Only our keys with an external key attached sign here.
int SigSignInit(void* vctx, void* provkey, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  auto* key = static_cast<KeyData*>(provkey);
  if (ctx == nullptr || key == nullptr || key->ext == nullptr || key->ext->ops == nullptr) {
    return 0;
  }
  ctx->key = key;
  return SigSetCtxParams(ctx, params);
}

int SigNid(const SigCtx* ctx) { return ctx->md != nullptr ? EVP_MD_get_type(ctx->md) : NID_undef; }

size_t SigMaxSize(const SigCtx* ctx) {
  return ctx->key != nullptr && ctx->key->n != nullptr
             ? static_cast<size_t>(BN_num_bytes(ctx->key->n))
             : 0;
}

int SigSign(void* vctx, unsigned char* sig, size_t* sig_len, size_t sig_size,
            const unsigned char* tbs, size_t tbs_len) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  if (ctx == nullptr || ctx->key == nullptr || sig_len == nullptr) {
    return 0;
  }
  if (sig == nullptr) {
    *sig_len = SigMaxSize(ctx);
    return 1;
  }
  return RsaSign(SigNid(ctx), tbs, tbs_len, sig, sig_len, sig_size, ctx->key->ext);
}

int SigDigestSignInit(void* vctx, const char* mdname, void* provkey, const OSSL_PARAM params[]) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  if (SigSignInit(vctx, provkey, nullptr) != 1 ||
      (mdname != nullptr && SigSetDigest(ctx, mdname) != 1) || SigSetCtxParams(ctx, params) != 1 ||
      ctx->md == nullptr) {
    return 0;
  }
  if (ctx->md_ctx == nullptr) {
    ctx->md_ctx = EVP_MD_CTX_new();
  }
  return ctx->md_ctx != nullptr && EVP_DigestInit_ex2(ctx->md_ctx, ctx->md, nullptr) == 1;
}

int SigDigestSignUpdate(void* vctx, const unsigned char* data, size_t len) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  return ctx != nullptr && ctx->md_ctx != nullptr && EVP_DigestUpdate(ctx->md_ctx, data, len) == 1;
}

int SigDigestSignFinal(void* vctx, unsigned char* sig, size_t* sig_len, size_t sig_size) {
  auto* ctx = static_cast<SigCtx*>(vctx);
  if (ctx == nullptr || ctx->md_ctx == nullptr || sig_len == nullptr) {
    return 0;
  }
  if (sig == nullptr) {
    *sig_len = SigMaxSize(ctx);
    return 1;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (EVP_DigestFinal_ex(ctx->md_ctx, digest, &digest_len) != 1) {
    return 0;
  }
  const int rc = RsaSign(SigNid(ctx), digest, digest_len, sig, sig_len, sig_size, ctx->key->ext);
  OPENSSL_cleanse(digest, sizeof(digest));
  return rc;
}

const OSSL_DISPATCH kSignatureFunctions[] = {
    {OSSL_FUNC_SIGNATURE_NEWCTX, AsFn(SigNewCtx)},
    {OSSL_FUNC_SIGNATURE_FREECTX, AsFn(SigFreeCtx)},
    {OSSL_FUNC_SIGNATURE_DUPCTX, AsFn(SigDupCtx)},
    {OSSL_FUNC_SIGNATURE_SIGN_INIT, AsFn(SigSignInit)},
    {OSSL_FUNC_SIGNATURE_SIGN, AsFn(SigSign)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_INIT, AsFn(SigDigestSignInit)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_UPDATE, AsFn(SigDigestSignUpdate)},
    {OSSL_FUNC_SIGNATURE_DIGEST_SIGN_FINAL, AsFn(SigDigestSignFinal)},
    {OSSL_FUNC_SIGNATURE_SET_CTX_PARAMS, AsFn(SigSetCtxParams)},
    {OSSL_FUNC_SIGNATURE_SETTABLE_CTX_PARAMS, AsFn(SigSettableCtxParams)},
    {0, nullptr},
};

// ---- provider ---------------------------------------------------------------------------------

const OSSL_ALGORITHM kKeyMgmt[] = {
    {kRsaNames, kOurProperty, kKeyMgmtFunctions, "RSA keys signing through an external key"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM kSignatures[] = {
    {kRsaNames, kOurProperty, kSignatureFunctions, "PKCS#1 v1.5 through an external key"},
    {nullptr, nullptr, nullptr, nullptr},
};

const OSSL_ALGORITHM* ProvQuery(void*, int operation_id, int* no_cache) {
  *no_cache = 0;
  switch (operation_id) {
    case OSSL_OP_KEYMGMT:
      return kKeyMgmt;
    case OSSL_OP_SIGNATURE:
      return kSignatures;
    default:
      return nullptr;
  }
}

void ProvTeardown(void* provctx) { delete static_cast<ProvCtx*>(provctx); }

const OSSL_DISPATCH kProviderFunctions[] = {
    {OSSL_FUNC_PROVIDER_QUERY_OPERATION, AsFn(ProvQuery)},
    {OSSL_FUNC_PROVIDER_TEARDOWN, AsFn(ProvTeardown)},
    {0, nullptr},
};

// A built-in provider shares our libcrypto, so the core's context is the library context.
int ProvInit(const OSSL_CORE_HANDLE* handle, const OSSL_DISPATCH* in, const OSSL_DISPATCH** out,
             void** provctx) {
  OSSL_FUNC_core_get_libctx_fn* get_libctx = nullptr;
  for (; in != nullptr && in->function_id != 0; ++in) {
    if (in->function_id == OSSL_FUNC_CORE_GET_LIBCTX) {
      get_libctx = OSSL_FUNC_core_get_libctx(in);
    }
  }
  if (get_libctx == nullptr) {
    return 0;
  }
  auto* ctx = new (std::nothrow) ProvCtx{reinterpret_cast<OSSL_LIB_CTX*>(get_libctx(handle))};
  if (ctx == nullptr) {
    return 0;
  }
  *provctx = ctx;
  *out = kProviderFunctions;
  return 1;
}

// Made once; it lives as long as the process, like the providers loaded into it. Which provider
// a fetch takes is the default query's choice, never the order of loading: ours goes first.
OSSL_LIB_CTX* MakeLibCtx() {
  OSSL_LIB_CTX* libctx = OSSL_LIB_CTX_new();
  if (libctx == nullptr) {
    return nullptr;
  }
  if (OSSL_PROVIDER_add_builtin(libctx, kTSSSLExtKeyProvider, ProvInit) != 1 ||
      OSSL_PROVIDER_load(libctx, kTSSSLExtKeyProvider) == nullptr ||
      OSSL_PROVIDER_load(libctx, "default") == nullptr ||
      EVP_set_default_properties(libctx, "?provider=default") != 1) {
    ERR_clear_error();
    OSSL_LIB_CTX_free(libctx);
    return nullptr;
  }
  return libctx;
}

}  // namespace

OSSL_LIB_CTX* TSSSL_LibCtx() {
  static OSSL_LIB_CTX* const libctx = MakeLibCtx();
  return libctx;
}

EVP_PKEY* TSSSL_NewExternalPkey(TSPKI_ExtKey* key, X509* cert) {
  OSSL_LIB_CTX* libctx = TSSSL_LibCtx();
  EVP_PKEY* public_half = cert != nullptr ? X509_get0_pubkey(cert) : nullptr;
  if (libctx == nullptr || key == nullptr || public_half == nullptr ||
      !EVP_PKEY_is_a(public_half, "RSA")) {
    ERR_clear_error();
    return nullptr;
  }
  BIGNUM* n = nullptr;
  BIGNUM* e = nullptr;
  EVP_PKEY* pkey = nullptr;
  if (EVP_PKEY_get_bn_param(public_half, OSSL_PKEY_PARAM_RSA_N, &n) == 1 &&
      EVP_PKEY_get_bn_param(public_half, OSSL_PKEY_PARAM_RSA_E, &e) == 1) {
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(libctx, "RSA", kOurProperty));
    OSSL_PARAM_BLD* build = OSSL_PARAM_BLD_new();
    OSSL_PARAM* params = nullptr;
    if (ctx && build != nullptr && OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_N, n) == 1 &&
        OSSL_PARAM_BLD_push_BN(build, OSSL_PKEY_PARAM_RSA_E, e) == 1 &&
        OSSL_PARAM_BLD_push_octet_string(build, kExtKeyParam, &key, sizeof(key)) == 1 &&
        (params = OSSL_PARAM_BLD_to_param(build)) != nullptr &&
        EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
        EVP_PKEY_fromdata(ctx.get(), &pkey, EVP_PKEY_KEYPAIR, params) != 1) {
      pkey = nullptr;
    }
    OSSL_PARAM_free(params);
    OSSL_PARAM_BLD_free(build);
  }
  BN_free(n);
  BN_free(e);
  if (pkey == nullptr) {
    ERR_clear_error();
  }
  return pkey;
}
