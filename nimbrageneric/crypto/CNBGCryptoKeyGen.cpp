#include "nimbrageneric/crypto/CNBGCryptoKeyGen.h"

#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"

namespace {

constexpr const char* kClassName = "class CNBGCryptoKeyGen";

CNBGCryptoSvcs* Services() {
  CNBGCryptoSvcs* svcs = CNBGCryptoSvcs::GetInstance();
  if (svcs == nullptr) {
    throw CNBGExceptionAssertion(MuscleString("Crypto services are not available"), -1, 0,
                                 MuscleString(kClassName), MuscleString("Nimb"),
                                 CNBGWinFSFileName("CNBGCryptoKeyGen"), __LINE__);
  }
  return svcs;
}

// The bytes of the exported form that surround the key: the algorithm id and the trailer.
constexpr uint32_t kBlobOverhead = kTscryptoSymkeyBlobIdSize + kTscryptoSymkeyBlobTrailerSize;

}  // namespace

CNBGCryptoKeyGen::CNBGCryptoKeyGen() { TakeAlgorithms(); }

CNBGCryptoKeyGen::CNBGCryptoKeyGen(const CNBGDestructableBuffer& bytes) : CNBGCryptoKey(bytes) {
  TakeAlgorithms();
  // A failed import leaves the object without a key object, which Encrypt reports.
  if (GetSize() != 0) {
    Services()->ImportKey(static_cast<int>(GetSize()), GetData(), &key_);
  }
}

CNBGCryptoKeyGen::~CNBGCryptoKeyGen() {
  if (key_ != nullptr) {
    tscrypto_symkey_free(&key_);
  }
}

void CNBGCryptoKeyGen::TakeAlgorithms() {
  Services();
  sym_alg_ = CNBGCryptoSvcs::GetPreferredSymmetricAlg();
  hash_alg_ = CNBGCryptoSvcs::GetPreferredHashAlg();
}

int CNBGCryptoKeyGen::FromHex(const MuscleString& source, uint32_t start) {
  CNBGCryptoKey::FromHex(source, start);
  CNBGCryptoSvcs* svcs = Services();
  if (key_ != nullptr) {
    svcs->DestroyKey(&key_);
  }
  int rc = GetSize() == 0 ? TSCRYPTO_E_BLOB_TOO_SHORT
                          : svcs->ImportKey(static_cast<int>(GetSize()), GetData(), &key_);
  // From here on only the key object holds the key.
  Zeroize();
  return rc;
}

int CNBGCryptoKeyGen::ExportToHex(MuscleString& target, bool append) {
  if (key_ == nullptr) {
    return -1;
  }
  CNBGCryptoSvcs* svcs = Services();
  int size = 0;
  if (svcs->GetExportedKeySize(key_, &size) != 0) {
    return -1;
  }
  Resize(static_cast<uint32_t>(size), false);
  if (svcs->ExportKey(key_, size, GetData()) != 0) {
    return -1;
  }
  return ToHex(target, append);
}

int CNBGCryptoKeyGen::Generate() {
  CNBGCryptoSvcs* svcs = Services();
  if (key_ != nullptr) {
    svcs->DestroyKey(&key_);
  }
  if (GetSize() <= kBlobOverhead) {
    return TSCRYPTO_E_KEY_LENGTH;
  }
  int rc = svcs->GenerateKey(static_cast<int>(GetSize() - kBlobOverhead), &key_, sym_alg_);
  if (rc != 0) {
    return rc;
  }
  int size = 0;
  rc = svcs->GetExportedKeySize(key_, &size);
  if (rc == 0) {
    Resize(static_cast<uint32_t>(size), false);
    rc = svcs->ExportKey(key_, size, GetData());
  }
  if (rc != 0) {
    return NBGRecordError("Nimb", kClassName, "CNBGCryptoKeyGen", __LINE__, "NBSGE004E", rc);
  }
  return 0;
}

int CNBGCryptoKeyGen::Encrypt(const CNBGDestructableBuffer& plain, CNBGBuffer& out_cipher) {
  if (key_ == nullptr) {
    return NBGRecordError("Nimb", kClassName, "CNBGCryptoKeyGen", __LINE__, "NBSGE003E");
  }
  return Services()->EncryptWithKey(&key_, sym_alg_, hash_alg_, plain, out_cipher);
}

int CNBGCryptoKeyGen::Decrypt(const CNBGBuffer& cipher, CNBGDestructableBuffer& out_plain) {
  if (key_ == nullptr) {
    return NBGRecordError("Nimb", kClassName, "CNBGCryptoKeyGen", __LINE__, "NBSGE003E");
  }
  return Services()->DecryptWithKey(&key_, sym_alg_, hash_alg_, cipher, out_plain);
}
