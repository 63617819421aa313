// HashAndEncryptSymSeal (seal type 1): the data and its SHA-1 digest CBC-encrypted together
// under a fresh random IV, through the sealing context of nimbrageneric/crypto/tscrypto_sealctx.h.
//
//   IV (bs) | CBC(plain (n) | SHA-1(plain) (20) | PKCS#7 padding (1..bs))
//
// Made by tscrypto_symseal_create; see ISymmetricSeal for the operations.
#ifndef NIMBRAGENERIC_HASHANDENCRYPTSYMSEAL_H_
#define NIMBRAGENERIC_HASHANDENCRYPTSYMSEAL_H_

#include <cstdint>
#include <vector>

#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/crypto/tscrypto_sealctx.h"

class HashAndEncryptSymSeal : public ContextSymSeal {
 public:
  // Reads the algorithm's key size of bytes from `key`. Throws SymSealException: 12 unknown
  // algorithm, 9 all-zero key, or the sealing context's status.
  HashAndEncryptSymSeal(uint32_t sym_id, const unsigned char* key);
  NB_SYMSEAL_OPERATIONS(HashAndEncryptSymSeal);
  uint64_t GetSealedSize(uint64_t plain_len) override;
  uint64_t GetMaxUnsealedSize(uint64_t sealed_len) override;
  int GetType() override { return TSCRYPTO_SEAL_HASH_AND_ENCRYPT; }

 private:
  HashAndEncryptSymSeal() = default;
  int MakeContext(const unsigned char* key);

  uint32_t block_size_ = 0;
};

#endif  // NIMBRAGENERIC_HASHANDENCRYPTSYMSEAL_H_
