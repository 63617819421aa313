// NaiveSymSeal (seal type 3): no protection at all; sealed bytes equal plain bytes. It keeps
// the key only so that GetKey can hand it out.
//
// Made by tscrypto_symseal_create; see ISymmetricSeal for the operations.
#ifndef NIMBRAGENERIC_NAIVESYMSEAL_H_
#define NIMBRAGENERIC_NAIVESYMSEAL_H_

#include <cstdint>
#include <vector>

#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/crypto/tscrypto_sealctx.h"

class NaiveSymSeal : public ContextSymSeal {
 public:
  // Throws SymSealException: 12 unknown algorithm, 9 all-zero key.
  NaiveSymSeal(uint32_t sym_id, const unsigned char* key);
  NB_SYMSEAL_OPERATIONS(NaiveSymSeal);
  uint64_t GetSealedSize(uint64_t plain_len) override { return plain_len; }
  uint64_t GetMaxUnsealedSize(uint64_t sealed_len) override { return sealed_len; }
  int GetType() override { return TSCRYPTO_SEAL_NAIVE; }

 private:
  NaiveSymSeal() = default;
  int MakeKey(const unsigned char* key);
  static int Copy(uint32_t in_len, const unsigned char* in, uint32_t out_size, uint32_t* out_len,
                  unsigned char* out);

  std::vector<unsigned char> key_copy_;
  uint32_t key_copy_len_ = 0;
};

#endif  // NIMBRAGENERIC_NAIVESYMSEAL_H_
