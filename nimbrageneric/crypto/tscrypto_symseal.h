// The seal factory: every seal of a vault session or of the agent's communication blocks is
// made and destroyed here.
//
//   int type = tscrypto_symseal_select_type(vault_version, requested_type);
//   int err = 0;
//   ISymmetricSeal* seal = tscrypto_symseal_create(type, TSCRYPTO_SYM_AES256, 80, material,
//                                                  rng, TSCRYPTO_SEAL_ROLE_CLIENT, &err);
//   if (seal == nullptr) { ... err ... }
//   tscrypto_symseal_free(&old_seal);
//   ...
//   tscrypto_symseal_free(&seal);
#ifndef NIMBRAGENERIC_TSCRYPTO_SYMSEAL_H_
#define NIMBRAGENERIC_TSCRYPTO_SYMSEAL_H_

#include <cstdint>

#include "crypto/tscrypto_rng.h"
#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

// Roles of an encrypt-then-MAC seal: this system's side of a session, and the vault's.
enum : int {
  TSCRYPTO_SEAL_ROLE_CLIENT = 1,
  TSCRYPTO_SEAL_ROLE_VAULT = 0,
};

// A new seal of `seal_type`, or null with the reason in `out_error` (set to 0 first): 29
// unknown type, 12 unknown algorithm, 9 all-zero key, 8 key shorter than the key size.
// Types 1 and 3 use the first key-size bytes of `key` and ignore `rng` and `role`; type 2 keys
// itself from all `key_len` bytes and draws its IVs from `rng`, which stays the caller's and must
// outlive the seal and its clones.
ISymmetricSeal* tscrypto_symseal_create(int seal_type, uint32_t sym_id, uint32_t key_len,
                                        const unsigned char* key, tscrypto_rng* rng, int role,
                                        int* out_error);
// Destroys *seal when it is not null and clears the pointer.
void tscrypto_symseal_free(ISymmetricSeal** seal);
// 2 when the vault asks for 2 and is newer than 9.70.0, else 1.
int tscrypto_symseal_select_type(const BINVERSIONINFO& peer_version, unsigned char requested);

#endif  // NIMBRAGENERIC_TSCRYPTO_SYMSEAL_H_
