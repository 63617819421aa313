// The signature algorithms known by their JSON Web Algorithm names: "RS512" (RSA, SHA-512,
// PKCS#1 v1.5) and "ES256" (ECDSA on P-256, SHA-256). Each class gives the digest, the
// asymmetric algorithm of the crypto library that holds its keys, the size of the key's
// numbers, the conversion of a Base64 key into a key object and into an OpenSSL key (the
// envelope), and the conversion between OpenSSL's signature form and the one that travels
// outside (ES256: r then s, each as wide as the curve's field; RS512: the same bytes).
//
//   EcdsaSha256Signature es256;
//   tscrypto_asymkey* key = nullptr;
//   es256.DecodeKeyBase64(base64_public_key, &key);    // SubjectPublicKeyInfo DER, Base64
//   EvpPkeyPtr envelope = es256.EnvelopeKey(key, false);
//   tscrypto_asymkey_free(&key);
//   bool good = es256.Verify(envelope.get(), message, signature);
//
// Everything reports failure by throwing CryptoSignatureException; a signature that does not
// verify is not a failure (Verify returns false). The objects keep no state: once built they
// may be used from several threads.
#ifndef NIMBRAGENERIC_CRYPTOSIGNATURE_H_
#define NIMBRAGENERIC_CRYPTOSIGNATURE_H_

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_asymkey.h"
#include "nimbrageneric/crypto/CryptoSignatureException.h"

class ICryptoKeyProperties;

class CryptoSignature {
 public:
  // Throws "CryptoSignature::Init:Wrong OpenSSL version" when the OpenSSL linked at run time is
  // not of the major version we build against; otherwise holds one reference of the crypto
  // library's OpenSSL lock set-up until destruction.
  CryptoSignature();
  CryptoSignature(const CryptoSignature&) = delete;
  CryptoSignature& operator=(const CryptoSignature&) = delete;
  virtual ~CryptoSignature();

  // The description of the algorithm's public keys as JSON Web Keys.
  virtual ICryptoKeyProperties* GetKeyProperties() const = 0;
  virtual const EVP_MD* GetDigest() const = 0;
  // The asymmetric algorithm of the crypto library that holds the algorithm's keys.
  virtual uint32_t GetAlgorithmId() const = 0;
  // Makes |envelope| hold (another reference of) the OpenSSL key of |key|. A key of another
  // type throws "...::AssignKeyToEnvelope:Unable to bind new key to its envelope, error N".
  // |is_private| is not used: the key object knows its half.
  virtual void AssignKeyToEnvelope(const tscrypto_asymkey* key, bool is_private,
                                   EvpPkeyPtr& envelope) const = 0;
  // Bytes of the key's numbers: the RSA modulus, the EC field (32 for P-256).
  virtual size_t GetKeySize(const tscrypto_asymkey* key) const = 0;
  // Outside signature form -> OpenSSL's, and back. Here: a plain copy.
  virtual void PackSignature(EVP_PKEY* envelope, const std::vector<unsigned char>& in,
                             std::vector<unsigned char>& out) const;
  virtual void UnpackSignature(EVP_PKEY* envelope, const std::vector<unsigned char>& in,
                               std::vector<unsigned char>& out) const;

  // "ES256" 4, "RS512" 3, any other text 0 (compared exactly).
  static int GetSignatureAlgorithmId(const std::string& name);

  // Replaces the Base64 text in |key| (one trailing zero byte allowed) by the crypto library's
  // key encoding: algorithm id, private flag, length L (4 bytes each, big-endian), then the L
  // decoded bytes. Throws for empty text or text that is not Base64; |key| is then unchanged.
  // The old contents and the work buffer are wiped.
  void ConvertBase64ToCryptolibEncoding(std::vector<unsigned char>& key, bool is_private) const;
  // A new public key object from Base64 DER (RSA: PKCS#1 RSAPublicKey, EC: SubjectPublicKeyInfo)
  // into *out_key, which the caller frees with tscrypto_asymkey_free. Throws on text that is not
  // Base64 or not exactly the DER of such a key, with nothing after it ("CryptoSignature::
  // DecodeKeyBase64:Failed to decode public key, code: N"); *out_key is then untouched.
  void DecodeKeyBase64(const std::vector<unsigned char>& base64, tscrypto_asymkey** out_key) const;
  // A new envelope holding the key of |key|; the caller owns it.
  EvpPkeyPtr EnvelopeKey(const tscrypto_asymkey* key, bool is_private) const;

  // Signs |message| with the private key in |envelope| into |signature|, in the outside form.
  // Throws for a key that does not belong to the algorithm or cannot sign.
  void Sign(EVP_PKEY* envelope, const std::vector<unsigned char>& message,
            std::vector<unsigned char>& signature) const;
  // true when |signature| (outside form) is the algorithm's signature of |message| under the key
  // in |envelope|; false for any other signature, malformed ones included. Throws for a key that
  // does not belong to the algorithm.
  bool Verify(EVP_PKEY* envelope, const std::vector<unsigned char>& message,
              const std::vector<unsigned char>& signature) const;

 protected:
  // true when |key| is a key of this algorithm (type, and curve where the algorithm names one).
  virtual bool IsAlgorithmKey(const EVP_PKEY* key) const = 0;
};

class RsaSignature : public CryptoSignature {
 public:
  void AssignKeyToEnvelope(const tscrypto_asymkey* key, bool is_private,
                           EvpPkeyPtr& envelope) const override;
  size_t GetKeySize(const tscrypto_asymkey* key) const override;

 protected:
  bool IsAlgorithmKey(const EVP_PKEY* key) const override;
};

class RsaSha512Signature : public RsaSignature {
 public:
  // Throws "Method not implemented": RS512 keys have no JSON Web Key description here.
  ICryptoKeyProperties* GetKeyProperties() const override;
  const EVP_MD* GetDigest() const override;
  uint32_t GetAlgorithmId() const override;
};

class EcdsaSignature : public CryptoSignature {
 public:
  void AssignKeyToEnvelope(const tscrypto_asymkey* key, bool is_private,
                           EvpPkeyPtr& envelope) const override;
  size_t GetKeySize(const tscrypto_asymkey* key) const override;
  // r then s, each p bytes big-endian (p the field size of the envelope's curve) -> DER.
  void PackSignature(EVP_PKEY* envelope, const std::vector<unsigned char>& in,
                     std::vector<unsigned char>& out) const override;
  // DER -> r then s, each right-aligned in p bytes.
  void UnpackSignature(EVP_PKEY* envelope, const std::vector<unsigned char>& in,
                       std::vector<unsigned char>& out) const override;

 protected:
  bool IsAlgorithmKey(const EVP_PKEY* key) const override;
};

class EcdsaSha256Signature : public EcdsaSignature {
 public:
  // The process-wide ES256KeyProperties, made on first use and kept to the end of the process.
  ICryptoKeyProperties* GetKeyProperties() const override;
  const EVP_MD* GetDigest() const override;
  uint32_t GetAlgorithmId() const override;

 protected:
  bool IsAlgorithmKey(const EVP_PKEY* key) const override;
};

#endif  // NIMBRAGENERIC_CRYPTOSIGNATURE_H_
