#include "nimbrageneric/crypto/ES256KeyProperties.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_asymkey.h"
#include "crypto/tscrypto_encoding.h"
#include "nimbrageneric/crypto/CryptoSignature.h"

namespace {

// Bytes of each coordinate of a P-256 point.
constexpr int kP256CoordinateSize = 32;

// Frees a key object on every way out.
class AsymKeyOwner {
 public:
  AsymKeyOwner() = default;
  AsymKeyOwner(const AsymKeyOwner&) = delete;
  AsymKeyOwner& operator=(const AsymKeyOwner&) = delete;
  ~AsymKeyOwner() { tscrypto_asymkey_free(&key_); }
  tscrypto_asymkey** Cell() { return &key_; }
  const tscrypto_asymkey* Get() const { return key_; }

 private:
  tscrypto_asymkey* key_ = nullptr;
};

}  // namespace

void KeyPropertiesBase::GetProperties(const CryptoPublicKeyRecord& record,
                                      CryptoKeyPropertyMap& properties) const {
  properties["kid"] = record.key_id;
  properties["kty"] = GetKeyType();
  properties["alg"] = GetAlgorithm();
  properties["use"] = "sig";
  GetKeySpecificProperties(record, properties);
}

void KeyPropertiesBase::EncodeBigNumBase64Url(const std::vector<unsigned char>& number,
                                              std::string& text) const {
  std::string encoded(number.size() / 3 * 4 + 5, '\0');
  const int n =
      tscrypto_base64_encode(number.data(), number.size(), encoded.data(), encoded.size());
  if (n < 1) {
    throw CryptoSignatureException(
        "ES256KeyProperties::EncodeBigNumBase64Url:Encoding public key in base64 failed");
  }
  text.append(encoded.data(), static_cast<size_t>(n));
  std::string url;
  url.reserve(text.size());
  for (const char c : text) {
    if (c == '+') {
      url += '-';
    } else if (c == '/') {
      url += '_';
    } else if (c != '=') {
      url += c;
    }
  }
  text.swap(url);
}

std::string ECKeyProperties::GetKeyType() const { return "EC"; }

void ECKeyProperties::GetKeySpecificProperties(const CryptoPublicKeyRecord& record,
                                               CryptoKeyPropertyMap& properties) const {
  properties["crv"] = GetCurve();
  std::string x;
  std::string y;
  GetPublicKeyData(record.public_key, x, y);
  properties["x"] = x;
  properties["y"] = y;
}

std::string ES256KeyProperties::GetAlgorithm() const { return "ES256"; }

std::string ES256KeyProperties::GetCurve() const { return "P-256"; }

void ES256KeyProperties::GetPublicKeyData(const std::string& public_key, std::string& x,
                                          std::string& y) const {
  const EcdsaSha256Signature signature;
  const std::vector<unsigned char> base64(public_key.begin(), public_key.end());
  AsymKeyOwner key;
  signature.DecodeKeyBase64(base64, key.Cell());
  const EvpPkeyPtr envelope = signature.EnvelopeKey(key.Get(), false);
  if (!envelope || EVP_PKEY_get_base_id(envelope.get()) != EVP_PKEY_EC) {
    throw CryptoSignatureException(
        "ES256KeyProperties::GetPublicKeyData:Key is not an Elliptic Curve key.");
  }
  BIGNUM* raw_x = nullptr;
  BIGNUM* raw_y = nullptr;
  const bool got_x = EVP_PKEY_get_bn_param(envelope.get(), OSSL_PKEY_PARAM_EC_PUB_X, &raw_x) == 1;
  const bool got_y = EVP_PKEY_get_bn_param(envelope.get(), OSSL_PKEY_PARAM_EC_PUB_Y, &raw_y) == 1;
  const BignumPtr bn_x(raw_x);
  const BignumPtr bn_y(raw_y);
  std::vector<unsigned char> bytes_x(kP256CoordinateSize);
  std::vector<unsigned char> bytes_y(kP256CoordinateSize);
  if (!got_x || !got_y ||
      BN_bn2binpad(bn_x.get(), bytes_x.data(), kP256CoordinateSize) != kP256CoordinateSize ||
      BN_bn2binpad(bn_y.get(), bytes_y.data(), kP256CoordinateSize) != kP256CoordinateSize) {
    throw CryptoSignatureException(
        "ES256KeyProperties::GetPublicKeyData:Cannot get public ket coardinates.");
  }
  EncodeBigNumBase64Url(bytes_x, x);
  EncodeBigNumBase64Url(bytes_y, y);
}
