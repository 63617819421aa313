// EncryptThenMacSymSeal (seal type 2): CBC encryption of a sequence-number header and the
// data under a fresh random IV, then HMAC-SHA2-512 over all of it. The MAC is checked before
// anything is decrypted, and the header's numbers go through the shared
// SequenceNumberHandler, which on the vault's side refuses replayed and reordered messages.
//
//   IV (bs) | CBC(number (8, BE) | previous number (8, BE) | plain | PKCS#7 padding)
//           | HMAC-SHA2-512 under the sender's sign key over everything before (64)
//
// One key input (at least the key size) gives, through the SHA2-512 counter KDF, the cipher
// key and a MAC key per direction; the two roles swap the MAC keys, so each side verifies
// with the key the other signs with. The vault's role uses the strict SequenceNumberHandler, so
// a replayed or reordered message from this system is refused there, and so is one whose
// previous number it never received: after MessagesLost (an exchange broke off) the next
// message names the last one delivered (MessagesDelivered) as its previous one. This system's
// role (the client) numbers its messages the same way but takes every number the vault sends
// (SequenceNumberHandlerPermissive). Made by tscrypto_symseal_create.
//
// The seal keeps its cipher contexts (keyed once, restarted with each message's IV) and its
// two keyed HMAC states across messages, so a message costs no key set-up; one seal serves one
// sealing thread and one opening thread at a time (sealing touches only the sending side's
// state, opening only the receiving side's), clones share none of them.
#ifndef NIMBRAGENERIC_ENCRYPTTHENMACSYMSEAL_H_
#define NIMBRAGENERIC_ENCRYPTTHENMACSYMSEAL_H_

#include <cstdint>
#include <vector>

#include "crypto/tscrypto_cipher.h"
#include "crypto/tscrypto_hash.h"
#include "crypto/tscrypto_rng.h"
#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/crypto/SequenceNumberHandler.h"
#include "nimbrageneric/crypto/SymCipher.h"

class EncryptThenMacSymSeal : public ISymmetricSeal {
 public:
  static constexpr uint32_t kHeaderSize = 16;
  static constexpr uint32_t kMacSize = 64;
  static constexpr uint32_t kMacKeySize = 64;

  // `rng` stays the caller's. Throws SymSealException: 12 unknown algorithm, 9 all-zero (or
  // empty) key, 8 key shorter than the key size, or a derivation status.
  EncryptThenMacSymSeal(uint32_t sym_id, uint32_t key_len, const unsigned char* key,
                        tscrypto_rng* rng, int role);
  NB_SYMSEAL_OPERATIONS(EncryptThenMacSymSeal);
  uint64_t GetSealedSize(uint64_t plain_len) override;
  uint64_t GetMaxUnsealedSize(uint64_t sealed_len) override;
  int GetType() override { return TSCRYPTO_SEAL_ENCRYPT_THEN_MAC; }
  // Clones share their opening side's numbers; a seal taking the state of one of its own
  // lineage with the same keys takes the numbers it sent and delivered last.
  bool TakeStateOf(const ISymmetricSeal& other) override;
  int GetKey(tscrypto_symkey** out_key) override;
  void MessagesDelivered() override { last_delivered_ = last_sent_; }
  void MessagesLost() override { last_sent_ = last_delivered_; }

 private:
  explicit EncryptThenMacSymSeal(const EncryptThenMacSymSeal& other, int& out_status);
  void Keying(uint32_t key_len, const unsigned char* key);
  int SealInto(uint32_t plain_len, const unsigned char* plain, uint64_t sealed_size,
               unsigned char* out);
  void WipeMacKeys();
  // Makes the kept cipher contexts and HMAC states from the keys (throws SymSealException).
  void MakeContexts();
  void FreeContexts();
  // The MAC of `len` bytes under the keyed state `keyed` into `out` (64 bytes): the state is
  // restarted in place, or, with a provider that cannot restart one, copied for the message.
  static int MacOf(tscrypto_mac_ctx* keyed, const unsigned char* data, uint32_t len,
                   unsigned char* out);

  SymCipher cipher_;
  tscrypto_cipher_ctx* encrypt_ = nullptr;
  tscrypto_cipher_ctx* decrypt_ = nullptr;
  tscrypto_mac_ctx* sign_mac_ = nullptr;
  tscrypto_mac_ctx* verify_mac_ = nullptr;
  SequenceNumberHandler* handler_ = nullptr;
  int64_t last_sent_ = -1;
  int64_t last_delivered_ = -1;  // the newest number the peer is known to hold
  std::vector<unsigned char> verify_key_;
  std::vector<unsigned char> sign_key_;
  tscrypto_rng* rng_ = nullptr;
  uint32_t block_size_ = 0;
  int role_ = 0;
  uint32_t sym_id_ = 0;
};

#endif  // NIMBRAGENERIC_ENCRYPTTHENMACSYMSEAL_H_
