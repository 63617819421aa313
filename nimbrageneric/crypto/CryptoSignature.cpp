#include "nimbrageneric/crypto/CryptoSignature.h"

#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/params.h>

#include <cstring>
#include <memory>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_encoding.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/ES256KeyProperties.h"
#include "tscpdef/tscpdef.h"

namespace {

using EcdsaSigPtr = std::unique_ptr<ECDSA_SIG, OsslDeleter<ECDSA_SIG_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, OsslDeleter<EC_GROUP_free>>;
using OsslParamPtr = std::unique_ptr<OSSL_PARAM, OsslDeleter<OSSL_PARAM_free>>;

// Crypto library key encoding: algorithm id, private flag, data length, then the data.
constexpr size_t kEncodingHeaderSize = 12;
constexpr char kP256[] = "prime256v1";

// OpenSSL's next error code of this thread, in decimal (0 when there is none). The rest of the
// queue belongs to the same failure and is dropped, so that it cannot be taken later for the
// failure of an unrelated call on this thread.
std::string NextOpenSslError() {
  const unsigned long code = ERR_get_error();
  ERR_clear_error();
  return std::to_string(code);
}

void PutBe32(unsigned char* out, uint32_t v) {
  out[0] = static_cast<unsigned char>(v >> 24);
  out[1] = static_cast<unsigned char>(v >> 16);
  out[2] = static_cast<unsigned char>(v >> 8);
  out[3] = static_cast<unsigned char>(v);
}

EVP_PKEY* KeyOf(const tscrypto_asymkey* key) {
  return key == nullptr ? nullptr : static_cast<EVP_PKEY*>(key->key);
}

bool HasType(const EVP_PKEY* key, int type) {
  return key != nullptr && EVP_PKEY_get_base_id(key) == type;
}

// Bytes of the field of an EC key's curve, (degree + 7) / 8; 0 when the curve cannot be read.
// The curve is rebuilt from the key's parameters, so that named and explicit curves both count.
size_t FieldSize(const EVP_PKEY* key) {
  OSSL_PARAM* raw = nullptr;
  if (EVP_PKEY_todata(key, EVP_PKEY_KEY_PARAMETERS, &raw) != 1) {
    return 0;
  }
  const OsslParamPtr params(raw);
  const EcGroupPtr group(EC_GROUP_new_from_params(params.get(), nullptr, nullptr));
  if (!group) {
    return 0;
  }
  return (static_cast<size_t>(EC_GROUP_get_degree(group.get())) + 7) / 8;
}

}  // namespace

// --- CryptoSignature ---------------------------------------------------------------------------

CryptoSignature::CryptoSignature() {
  if (tscpdef_check_openssl_version() != TSCRYPTO_OK) {
    throw CryptoSignatureException("CryptoSignature::Init:Wrong OpenSSL version");
  }
  tscrypto_openssl_locks_acquire();
}

CryptoSignature::~CryptoSignature() { tscrypto_openssl_locks_release(); }

void CryptoSignature::PackSignature(EVP_PKEY* /*envelope*/, const std::vector<unsigned char>& in,
                                    std::vector<unsigned char>& out) const {
  out = in;
}

void CryptoSignature::UnpackSignature(EVP_PKEY* /*envelope*/, const std::vector<unsigned char>& in,
                                      std::vector<unsigned char>& out) const {
  out = in;
}

int CryptoSignature::GetSignatureAlgorithmId(const std::string& name) {
  if (name == "ES256") {
    return TSCRYPTO_ASYM_ECDSA256_R1;
  }
  if (name == "RS512") {
    return TSCRYPTO_ASYM_RSA4096;
  }
  return 0;
}

void CryptoSignature::ConvertBase64ToCryptolibEncoding(std::vector<unsigned char>& key,
                                                       bool is_private) const {
  if (key.empty()) {
    throw CryptoSignatureException(
        "CryptoSignature::ConvertBase64ToCryptolibEncoding:key is empty");
  }
  // Text handed over with its terminating zero byte.
  const size_t text_len = key.back() == 0 ? key.size() - 1 : key.size();
  const char* text = reinterpret_cast<const char*>(key.data());
  CleansedBytes decoded(text_len / 4 * 3 + 4);
  ERR_clear_error();
  const int n = tscrypto_base64_decode(text, text_len, decoded.data(), decoded.size());
  if (n < 1) {
    throw CryptoSignatureException(
        "CryptoSignature::ConvertBase64ToCryptolibEncoding:Decoding public key in base64 "
        "failed, error " +
        NextOpenSslError());
  }
  const auto len = static_cast<uint32_t>(n);
  std::vector<unsigned char> encoding(kEncodingHeaderSize + len);
  PutBe32(encoding.data(), GetAlgorithmId());
  PutBe32(encoding.data() + 4, is_private ? 1 : 0);
  PutBe32(encoding.data() + 8, len);
  std::memcpy(encoding.data() + kEncodingHeaderSize, decoded.data(), len);
  // The old text may be a private key: wipe it, then hand its storage to |encoding|, which
  // frees it.
  OPENSSL_cleanse(key.data(), key.size());
  key.swap(encoding);
}

void CryptoSignature::DecodeKeyBase64(const std::vector<unsigned char>& base64,
                                      tscrypto_asymkey** out_key) const {
  std::vector<unsigned char> encoding(base64);
  const CleanseOnExit wipe_encoding(encoding);
  ConvertBase64ToCryptolibEncoding(encoding, false);
  tscrypto_asymkey* key = nullptr;
  ERR_clear_error();
  bool ok = tscrypto_asymkey_import(encoding.size(), encoding.data(), &key) == 0;
  // OpenSSL's reader is lenient: it ignores bytes after the key and takes some non-canonical
  // forms (unused bits in the bit string of an EC point). A published key is its DER exactly,
  // so the text must be what the key exports, byte for byte; another text is not this key.
  if (ok) {
    uint32_t size = 0;
    std::vector<unsigned char> exported;
    ok = tscrypto_asymkey_export_size(key, &size) == 0;
    if (ok) {
      exported.resize(size);
      ok = tscrypto_asymkey_export(key, exported.size(), exported.data()) == 0 &&
           exported == encoding;
    }
  }
  if (!ok) {
    tscrypto_asymkey_free(&key);
    throw CryptoSignatureException(
        "CryptoSignature::DecodeKeyBase64:Failed to decode public key, code: " +
        NextOpenSslError());
  }
  *out_key = key;
}

EvpPkeyPtr CryptoSignature::EnvelopeKey(const tscrypto_asymkey* key, bool is_private) const {
  EvpPkeyPtr envelope;
  AssignKeyToEnvelope(key, is_private, envelope);
  return envelope;
}

void CryptoSignature::Sign(EVP_PKEY* envelope, const std::vector<unsigned char>& message,
                           std::vector<unsigned char>& signature) const {
  if (!IsAlgorithmKey(envelope)) {
    throw CryptoSignatureException("CryptoSignature::Sign:Key does not belong to the algorithm.");
  }
  ERR_clear_error();
  // The default padding of an RSA key is PKCS#1 v1.5, the one RS512 names.
  const EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  size_t len = 0;
  if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, GetDigest(), nullptr, envelope) != 1 ||
      EVP_DigestSign(ctx.get(), nullptr, &len, message.data(), message.size()) != 1) {
    throw CryptoSignatureException("CryptoSignature::Sign:Unable to sign, error " +
                                   NextOpenSslError());
  }
  std::vector<unsigned char> native(len);
  if (EVP_DigestSign(ctx.get(), native.data(), &len, message.data(), message.size()) != 1) {
    throw CryptoSignatureException("CryptoSignature::Sign:Unable to sign, error " +
                                   NextOpenSslError());
  }
  native.resize(len);
  UnpackSignature(envelope, native, signature);
}

bool CryptoSignature::Verify(EVP_PKEY* envelope, const std::vector<unsigned char>& message,
                             const std::vector<unsigned char>& signature) const {
  if (!IsAlgorithmKey(envelope)) {
    throw CryptoSignatureException("CryptoSignature::Verify:Key does not belong to the algorithm.");
  }
  std::vector<unsigned char> native;
  try {
    PackSignature(envelope, signature, native);
  } catch (const CryptoSignatureException&) {
    ERR_clear_error();
    return false;  // not of the algorithm's form: no signature of anything
  }
  ERR_clear_error();
  const EvpMdCtxPtr ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, GetDigest(), nullptr, envelope) != 1) {
    throw CryptoSignatureException("CryptoSignature::Verify:Unable to verify, error " +
                                   NextOpenSslError());
  }
  const bool good = EVP_DigestVerify(ctx.get(), native.data(), native.size(), message.data(),
                                     message.size()) == 1;
  ERR_clear_error();  // a refused signature leaves its reasons behind
  return good;
}

// --- RSA ---------------------------------------------------------------------------------------

void RsaSignature::AssignKeyToEnvelope(const tscrypto_asymkey* key, bool /*is_private*/,
                                       EvpPkeyPtr& envelope) const {
  EVP_PKEY* pkey = KeyOf(key);
  if (!HasType(pkey, EVP_PKEY_RSA) || EVP_PKEY_up_ref(pkey) != 1) {
    throw CryptoSignatureException(
        "RsaSignature::AssignKeyToEnvelope:Unable to bind new key to its envelope, error " +
        NextOpenSslError());
  }
  envelope.reset(pkey);
}

size_t RsaSignature::GetKeySize(const tscrypto_asymkey* key) const {
  const EVP_PKEY* pkey = KeyOf(key);
  if (!HasType(pkey, EVP_PKEY_RSA)) {
    throw CryptoSignatureException("RsaSignature::GetKeySize:Key is not an RSA key.");
  }
  return (static_cast<size_t>(EVP_PKEY_get_bits(pkey)) + 7) / 8;
}

bool RsaSignature::IsAlgorithmKey(const EVP_PKEY* key) const { return HasType(key, EVP_PKEY_RSA); }

ICryptoKeyProperties* RsaSha512Signature::GetKeyProperties() const {
  throw CryptoSignatureException("Method not implemented");
}

const EVP_MD* RsaSha512Signature::GetDigest() const { return EVP_sha512(); }

uint32_t RsaSha512Signature::GetAlgorithmId() const { return TSCRYPTO_ASYM_RSA4096; }

// --- ECDSA -------------------------------------------------------------------------------------

void EcdsaSignature::AssignKeyToEnvelope(const tscrypto_asymkey* key, bool /*is_private*/,
                                         EvpPkeyPtr& envelope) const {
  EVP_PKEY* pkey = KeyOf(key);
  if (!HasType(pkey, EVP_PKEY_EC) || EVP_PKEY_up_ref(pkey) != 1) {
    throw CryptoSignatureException(
        "EcdsaSignature::AssignKeyToEnvelope:Unable to bind new key to its envelope, error " +
        NextOpenSslError());
  }
  envelope.reset(pkey);
}

size_t EcdsaSignature::GetKeySize(const tscrypto_asymkey* key) const {
  const EVP_PKEY* pkey = KeyOf(key);
  const size_t size = HasType(pkey, EVP_PKEY_EC) ? FieldSize(pkey) : 0;
  if (size == 0) {
    throw CryptoSignatureException("EcdsaSignature::GetKeySize:Key is not an Elliptic Curve key.");
  }
  return size;
}

void EcdsaSignature::PackSignature(EVP_PKEY* envelope, const std::vector<unsigned char>& in,
                                   std::vector<unsigned char>& out) const {
  const size_t p = HasType(envelope, EVP_PKEY_EC) ? FieldSize(envelope) : 0;
  if (p == 0) {
    throw CryptoSignatureException(
        "EcdsaSignature::PackSignature:Key is not an Elliptic Curve key.");
  }
  if (in.size() != 2 * p) {
    throw CryptoSignatureException(
        "EcdsaSignature::PackSignature:Signature size is inconsistent with the field prime size "
        "(p: " +
        std::to_string(p) + ", 2p: " + std::to_string(2 * p) + ", s: " + std::to_string(in.size()) +
        ").");
  }
  ERR_clear_error();
  const EcdsaSigPtr sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(in.data(), static_cast<int>(p), nullptr);
  BIGNUM* s = BN_bin2bn(in.data() + p, static_cast<int>(p), nullptr);
  if (!sig || r == nullptr || s == nullptr || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    throw CryptoSignatureException(
        "EcdsaSignature::PackSignature:Can't convert signature to DER encoding, error: " +
        NextOpenSslError());
  }
  const int der_len = i2d_ECDSA_SIG(sig.get(), nullptr);
  if (der_len < 1) {
    throw CryptoSignatureException(
        "EcdsaSignature::PackSignature:Can't calculate size for signature DER encoding, error: " +
        NextOpenSslError());
  }
  std::vector<unsigned char> der(static_cast<size_t>(der_len));
  unsigned char* cursor = der.data();
  if (i2d_ECDSA_SIG(sig.get(), &cursor) != der_len) {
    throw CryptoSignatureException(
        "EcdsaSignature::PackSignature:Can't convert signature to DER encoding, error: " +
        NextOpenSslError());
  }
  out.swap(der);
}

void EcdsaSignature::UnpackSignature(EVP_PKEY* envelope, const std::vector<unsigned char>& in,
                                     std::vector<unsigned char>& out) const {
  const size_t p = HasType(envelope, EVP_PKEY_EC) ? FieldSize(envelope) : 0;
  if (p == 0) {
    // The same text as packing: both directions share the check of the key.
    throw CryptoSignatureException(
        "EcdsaSignature::PackSignature:Key is not an Elliptic Curve key.");
  }
  ERR_clear_error();
  const unsigned char* cursor = in.data();
  const EcdsaSigPtr sig(d2i_ECDSA_SIG(nullptr, &cursor, static_cast<long>(in.size())));
  if (!sig) {
    throw CryptoSignatureException(
        "EcdsaSignature::UnpackSignature:Can't unpack DER-encoded signature. " +
        NextOpenSslError());
  }
  const BIGNUM* r = ECDSA_SIG_get0_r(sig.get());
  const BIGNUM* s = ECDSA_SIG_get0_s(sig.get());
  if (r == nullptr || s == nullptr) {
    throw CryptoSignatureException(
        "EcdsaSignature::UnpackSignature:Can't unpack DER-encoded signature.");
  }
  const auto r_len = static_cast<size_t>(BN_num_bytes(r));
  const auto s_len = static_cast<size_t>(BN_num_bytes(s));
  if (r_len > p || s_len > p) {
    throw CryptoSignatureException(
        "EcdsaSignature::UnpackSignature:Signature param sizes are inconsistent with the field "
        "prime size (p: " +
        std::to_string(p) + ", r: " + std::to_string(r_len) + ", s: " + std::to_string(s_len) +
        ").");
  }
  std::vector<unsigned char> fixed(2 * p);
  BN_bn2binpad(r, fixed.data(), static_cast<int>(p));
  BN_bn2binpad(s, fixed.data() + p, static_cast<int>(p));
  out.swap(fixed);
}

bool EcdsaSignature::IsAlgorithmKey(const EVP_PKEY* key) const { return HasType(key, EVP_PKEY_EC); }

ICryptoKeyProperties* EcdsaSha256Signature::GetKeyProperties() const {
  // Never destroyed: callers may hold the pointer until the process ends.
  static ES256KeyProperties* const properties = new ES256KeyProperties();
  return properties;
}

const EVP_MD* EcdsaSha256Signature::GetDigest() const { return EVP_sha256(); }

uint32_t EcdsaSha256Signature::GetAlgorithmId() const { return TSCRYPTO_ASYM_ECDSA256_R1; }

bool EcdsaSha256Signature::IsAlgorithmKey(const EVP_PKEY* key) const {
  if (!HasType(key, EVP_PKEY_EC)) {
    return false;
  }
  char name[64] = {};
  size_t name_len = 0;
  return EVP_PKEY_get_utf8_string_param(key, OSSL_PKEY_PARAM_GROUP_NAME, name, sizeof(name),
                                        &name_len) == 1 &&
         std::strcmp(name, kP256) == 0;
}

// The process-wide signature objects. Building them at start-up checks the OpenSSL library, so
// a program run against another major version stops before it does anything.
namespace {
const EcdsaSha256Signature g_es256_signature;
const RsaSha512Signature g_rs512_signature;
}  // namespace
