// CryptoManager: the tunnel's ICryptoManager over its own clone of the session's seal.
//
//   CryptoManager manager(session_seal);   // clones it; the caller keeps session_seal
//   if (!manager.HasSeal()) { ... }        // the clone failed: use no operation
#ifndef NIMBRAGENERIC_CRYPTOMANAGER_H_
#define NIMBRAGENERIC_CRYPTOMANAGER_H_

#include <cstdint>

#include "nimbrageneric/crypto/ICryptoManager.h"
#include "nimbrageneric/crypto/ISymmetricSeal.h"

class CryptoManager : public ICryptoManager {
 public:
  explicit CryptoManager(ISymmetricSeal* seal);
  CryptoManager(const CryptoManager&) = delete;
  CryptoManager& operator=(const CryptoManager&) = delete;
  ~CryptoManager() override;

  bool HasSeal() const { return seal_ != nullptr; }

  int Seal(uint32_t plain_len, const unsigned char* plain, uint32_t out_size, uint32_t* out_len,
           unsigned char* out) override;
  int Unseal(uint32_t sealed_len, const unsigned char* sealed, uint32_t out_size, uint32_t* out_len,
             unsigned char* out) override;
  int GetSealedSize(uint32_t plain_len, uint32_t* out_size) override;
  int GetMaxUnsealedSize(uint32_t sealed_len, uint32_t* out_size) override;
  int Digest(uint32_t hash_id, uint32_t data_len, const unsigned char* data, uint32_t out_size,
             uint32_t* out_len, unsigned char* out) override;
  int Encrypt(const tscrypto_symkey* key, int padding, uint32_t in_len, const unsigned char* in,
              uint32_t out_size, uint32_t* out_len, unsigned char* out) override;
  int Decrypt(const tscrypto_symkey* key, int padding, uint32_t in_len, const unsigned char* in,
              uint32_t out_size, uint32_t* out_len, unsigned char* out) override;
  int FreeKey(tscrypto_symkey** key) override;
  int SealWithCopy(uint32_t plain_len, const unsigned char* plain, uint32_t out_size,
                   uint32_t* out_len, unsigned char* out) override;

 private:
  ISymmetricSeal* seal_ = nullptr;
};

#endif  // NIMBRAGENERIC_CRYPTOMANAGER_H_
