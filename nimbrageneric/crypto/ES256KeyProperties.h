// The description of a signature algorithm's public key as a JSON Web Key (RFC 7517): the
// generic members, the curve members of an EC key, and the ES256 key on P-256.
//
//   CryptoPublicKeyRecord record{base64_spki, "key-1"};
//   std::map<std::string, std::string> jwk;
//   EcdsaSha256Signature().GetKeyProperties()->GetProperties(record, jwk);
//   // jwk: alg ES256, crv P-256, kid key-1, kty EC, use sig, x ..., y ... (Base64url)
//
// Failures throw CryptoSignatureException. The objects keep no state; the one ES256 object is
// made by EcdsaSha256Signature::GetKeyProperties and lives to the end of the process, so the
// interface has no public destructor.
#ifndef NIMBRAGENERIC_ES256KEYPROPERTIES_H_
#define NIMBRAGENERIC_ES256KEYPROPERTIES_H_

#include <map>
#include <string>
#include <vector>

// A public key as it is published: the key as Base64 text (of the DER that
// CryptoSignature::DecodeKeyBase64 reads), then its key id.
struct CryptoPublicKeyRecord {
  std::string public_key;
  std::string key_id;
};

using CryptoKeyPropertyMap = std::map<std::string, std::string>;

class ICryptoKeyProperties {
 public:
  virtual std::string GetKeyType() const = 0;
  virtual std::string GetAlgorithm() const = 0;
  // Sets "kid", "kty", "alg" and "use" ("sig"), then the key type's own members.
  virtual void GetProperties(const CryptoPublicKeyRecord& record,
                             CryptoKeyPropertyMap& properties) const = 0;
  virtual void GetKeySpecificProperties(const CryptoPublicKeyRecord& record,
                                        CryptoKeyPropertyMap& properties) const = 0;
  virtual std::string GetCurve() const = 0;
  // The public point of the Base64 key |public_key|, each coordinate as Base64url.
  virtual void GetPublicKeyData(const std::string& public_key, std::string& x,
                                std::string& y) const = 0;
  // Appends the Base64url text (RFC 4648 section 5, no padding) of |number| to |text|.
  virtual void EncodeBigNumBase64Url(const std::vector<unsigned char>& number,
                                     std::string& text) const = 0;

 protected:
  ~ICryptoKeyProperties() = default;
};

class KeyPropertiesBase : public ICryptoKeyProperties {
 public:
  void GetProperties(const CryptoPublicKeyRecord& record,
                     CryptoKeyPropertyMap& properties) const override;
  void EncodeBigNumBase64Url(const std::vector<unsigned char>& number,
                             std::string& text) const override;

 protected:
  ~KeyPropertiesBase() = default;
};

class ECKeyProperties : public KeyPropertiesBase {
 public:
  std::string GetKeyType() const override;
  // Sets "crv", "x" and "y".
  void GetKeySpecificProperties(const CryptoPublicKeyRecord& record,
                                CryptoKeyPropertyMap& properties) const override;

 protected:
  ~ECKeyProperties() = default;
};

class ES256KeyProperties final : public ECKeyProperties {
 public:
  std::string GetAlgorithm() const override;
  std::string GetCurve() const override;
  // Reads the key as ES256 does (DecodeKeyBase64); x and y are 32 bytes each before encoding,
  // with zero bytes in front of a shorter coordinate, so both are always 43 characters.
  void GetPublicKeyData(const std::string& public_key, std::string& x,
                        std::string& y) const override;
};

#endif  // NIMBRAGENERIC_ES256KEYPROPERTIES_H_
