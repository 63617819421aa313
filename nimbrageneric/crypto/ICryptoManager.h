// ICryptoManager: what the local tunnel's data encrypter and decrypter use of the crypto
// library. The tunnel factory builds a CryptoManager on the session's seal.
//
//   uint32_t size = 0;
//   manager->GetSealedSize(frame_len, &size);
//   manager->SealWithCopy(frame_len, frame, out_size, &sealed_len, out);  // the writer
//   manager->Unseal(sealed_len, sealed, out_size, &plain_len, plain);     // the reader
//
// Every operation returns 0 or a code of crypto/tscrypto_errors.h.
#ifndef NIMBRAGENERIC_ICRYPTOMANAGER_H_
#define NIMBRAGENERIC_ICRYPTOMANAGER_H_

#include <cstdint>

#include "crypto/tscrypto_symkey.h"

class ICryptoManager {
 public:
  virtual ~ICryptoManager() = default;
  virtual int Seal(uint32_t plain_len, const unsigned char* plain, uint32_t out_size,
                   uint32_t* out_len, unsigned char* out) = 0;
  virtual int Unseal(uint32_t sealed_len, const unsigned char* sealed, uint32_t out_size,
                     uint32_t* out_len, unsigned char* out) = 0;
  virtual int GetSealedSize(uint32_t plain_len, uint32_t* out_size) = 0;
  virtual int GetMaxUnsealedSize(uint32_t sealed_len, uint32_t* out_size) = 0;
  virtual int Digest(uint32_t hash_id, uint32_t data_len, const unsigned char* data,
                     uint32_t out_size, uint32_t* out_len, unsigned char* out) = 0;
  // Block by block, no chaining; `padding` both adds PKCS#7 padding and ends the input.
  virtual int Encrypt(const tscrypto_symkey* key, int padding, uint32_t in_len,
                      const unsigned char* in, uint32_t out_size, uint32_t* out_len,
                      unsigned char* out) = 0;
  virtual int Decrypt(const tscrypto_symkey* key, int padding, uint32_t in_len,
                      const unsigned char* in, uint32_t out_size, uint32_t* out_len,
                      unsigned char* out) = 0;
  virtual int FreeKey(tscrypto_symkey** key) = 0;
  // Seals on a fresh clone of the manager's seal, so that the writer never touches the seal
  // the reader unseals with.
  virtual int SealWithCopy(uint32_t plain_len, const unsigned char* plain, uint32_t out_size,
                           uint32_t* out_len, unsigned char* out) = 0;
};

#endif  // NIMBRAGENERIC_ICRYPTOMANAGER_H_
