// CNBGCryptoKeyGen: a session key that also holds a live key object of the crypto library and
// encrypts and decrypts with it, block by block without padding.
//
//   CNBGCryptoKeyGen key;                // 40 zero bytes, no key object
//   if (key.Generate() != 0) { ... }     // bytes: id 2 (big-endian), 32 key bytes, 4 zeros
//   CNBGBuffer cipher;
//   key.Encrypt(plain, cipher);
//
// After FromHex only the key object holds the key (the bytes are zeroed); ExportToHex writes
// it out again. Constructors start the crypto services (CNBGCryptoSvcs::GetInstance) and
// throw CNBGExceptionAssertion when they cannot. Not locked: one owner thread.
#ifndef NIMBRAGENERIC_CNBGCRYPTOKEYGEN_H_
#define NIMBRAGENERIC_CNBGCRYPTOKEYGEN_H_

#include <cstdint>

#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/crypto/CNBGCryptoKey.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/util/CNBGBuffer.h"

class CNBGCryptoKeyGen : public CNBGCryptoKey {
 public:
  // 40 zero bytes, no key object.
  CNBGCryptoKeyGen();
  // A copy of |bytes|, imported as the key object (none when the import fails).
  explicit CNBGCryptoKeyGen(const CNBGDestructableBuffer& bytes);
  CNBGCryptoKeyGen(const CNBGCryptoKeyGen&) = delete;
  CNBGCryptoKeyGen& operator=(const CNBGCryptoKeyGen&) = delete;
  ~CNBGCryptoKeyGen() override;

  // Reads the hex bytes, imports them as the new key object, then zeroes the bytes (size
  // kept). The import's status.
  int FromHex(const MuscleString& source, uint32_t start) override;
  // Exports the key object into the bytes and writes them as hex: ToHex's result, -1 when
  // there is no key object or the export fails.
  virtual int ExportToHex(MuscleString& target, bool append);

  // A new random key of (size - 8) bytes; the bytes become its exported form. The library's
  // status, or NBSGE004E's negative number when the export fails.
  int Generate();
  // Without a key object: NBSGE003E. Otherwise CNBGCryptoSvcs::EncryptWithKey/DecryptWithKey.
  int Encrypt(const CNBGDestructableBuffer& plain, CNBGBuffer& out_cipher);
  int Decrypt(const CNBGBuffer& cipher, CNBGDestructableBuffer& out_plain);

  bool HasKeyObject() const { return key_ != nullptr; }

 private:
  void TakeAlgorithms();

  tscrypto_symkey* key_ = nullptr;
  int sym_alg_ = 0;
  int hash_alg_ = 0;
};

#endif  // NIMBRAGENERIC_CNBGCRYPTOKEYGEN_H_
