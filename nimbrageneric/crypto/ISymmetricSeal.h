// ISymmetricSeal: one message at a time, a plain byte string becomes a sealed one that only a
// holder of the same key can open. Made and destroyed through nimbrageneric/crypto/tscrypto_symseal.h.
//
//   std::vector<unsigned char> sealed, plain;
//   if (seal->Seal(request, sealed) != 0) { ... }
//   int rc = peer_seal->Unseal(sealed, plain);   // 0, or the refusal / integrity status
//
// Statuses are the crypto library's codes (crypto/tscrypto_errors.h), 0 for success. The
// operations throw nothing. A seal is not locked: callers that share one serialise its use
// or work on clones.
#ifndef NIMBRAGENERIC_ISYMMETRICSEAL_H_
#define NIMBRAGENERIC_ISYMMETRICSEAL_H_

#include <cstdint>
#include <vector>

#include "crypto/tscrypto_alg.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/crypto/tscrypto_sealctx.h"

// Seal kinds; the numbers are those of the factory and of the vault's request byte.
enum : int {
  TSCRYPTO_SEAL_HASH_AND_ENCRYPT = 1,
  TSCRYPTO_SEAL_ENCRYPT_THEN_MAC = 2,
  TSCRYPTO_SEAL_NAIVE = 3,
};

class ISymmetricSeal {
 public:
  virtual ~ISymmetricSeal() = default;

  // Resizes `out_sealed` to GetSealedSize of the plain size and seals into it.
  int Seal(const std::vector<unsigned char>& plain, std::vector<unsigned char>& out_sealed);
  // 8 when `out_size` is below GetSealedSize(plain_len).
  virtual int Seal(uint32_t plain_len, const unsigned char* plain, uint32_t out_size,
                   uint32_t* out_len, unsigned char* out) = 0;
  // Sizes `out_plain` by GetMaxUnsealedSize, unseals, and on success shrinks it to the plain
  // length; on failure it keeps the maximum size and holds nothing usable.
  int Unseal(const std::vector<unsigned char>& sealed, std::vector<unsigned char>& out_plain);
  virtual int Unseal(uint32_t sealed_len, const unsigned char* sealed, uint32_t out_size,
                     uint32_t* out_len, unsigned char* out) = 0;
  virtual uint64_t GetSealedSize(uint64_t plain_len) = 0;
  virtual uint64_t GetMaxUnsealedSize(uint64_t sealed_len) = 0;
  virtual int GetType() = 0;
  // A new independent seal with the same key and settings (the caller frees it with
  // tscrypto_symseal_free), or null with the reason in `out_status`.
  virtual ISymmetricSeal* Clone(int& out_status) = 0;
  // Makes this seal what a fresh Clone of `other` would be, without new key set-up, when both
  // come from one seal (clones of clones) and hold the same keys: true then. False (this seal
  // unchanged) for any other pair; the caller clones instead.
  virtual bool TakeStateOf(const ISymmetricSeal& other) {
    (void)other;
    return false;
  }
  // A copy of the key object; the caller frees it with tscrypto_symkey_free.
  virtual int GetKey(tscrypto_symkey** out_key) = 0;
  // Wipes the key material; only Rekey makes the seal usable again.
  virtual void ReleaseKey() = 0;
  virtual int Rekey(const unsigned char* key, uint32_t key_len) = 0;
  // For a seal that numbers its messages and names the previous one in each (the peer refuses
  // a message whose previous one it never received): MessagesDelivered says that the peer has
  // every message sealed so far (it answered the exchange that carried them); MessagesLost that
  // an exchange broke off and what it carried may never have reached the peer, so that the next
  // message names as its previous one the last message delivered. The other seals have nothing
  // to do.
  virtual void MessagesDelivered() {}
  virtual void MessagesLost() {}
};

// Declares, inside the class body of seal kind CLASS, what every kind declares: no copies, its
// destructor, the raw sealing and opening (the vector forms are the base's, over these two),
// cloning, and the key's release and renewal.
#define NB_SYMSEAL_OPERATIONS(CLASS)                                                     \
  CLASS(const CLASS&) = delete;                                                          \
  CLASS& operator=(const CLASS&) = delete;                                               \
  ~CLASS() override;                                                                     \
  using ISymmetricSeal::Seal;                                                            \
  using ISymmetricSeal::Unseal;                                                          \
  int Seal(uint32_t plain_len, const unsigned char* plain, uint32_t out_size,            \
           uint32_t* out_len, unsigned char* out) override;                              \
  int Unseal(uint32_t sealed_len, const unsigned char* sealed, uint32_t out_size,        \
             uint32_t* out_len, unsigned char* out) override;                            \
  ISymmetricSeal* Clone(int& out_status) override;                                       \
  void ReleaseKey() override;                                                            \
  int Rekey(const unsigned char* key, uint32_t key_len) override

// The state shared by the kinds built on one sealing context (SHA-1 and the OpenSSL generator).
class ContextSymSeal : public ISymmetricSeal {
 public:
  int GetKey(tscrypto_symkey** out_key) override {
    if (ctx_ == nullptr) {
      return TSCRYPTO_E_BAD_ARGUMENT;
    }
    return tscrypto_sealctx_copy_key(ctx_, out_key);
  }

 protected:
  ContextSymSeal() = default;
  explicit ContextSymSeal(uint32_t sym_id)
      : sym_id_(sym_id), rng_id_(TSCRYPTO_RNG_OPENSSL), hash_id_(TSCRYPTO_HASH_SHA1) {}

  // Ends a Clone: |copy| is a fresh seal of the same kind (null when there is no context or no
  // memory) that gets these settings and a clone of the context. |copy| is deleted on failure.
  ISymmetricSeal* FinishClone(ContextSymSeal* copy, int& out_status) const {
    if (ctx_ == nullptr) {
      delete copy;
      out_status = TSCRYPTO_E_BAD_ARGUMENT;
      return nullptr;
    }
    if (copy == nullptr) {
      out_status = TSCRYPTO_E_NO_MEMORY;
      return nullptr;
    }
    copy->sym_id_ = sym_id_;
    copy->rng_id_ = rng_id_;
    copy->hash_id_ = hash_id_;
    copy->key_size_ = key_size_;
    out_status = tscrypto_sealctx_clone(ctx_, &copy->ctx_);
    if (out_status != TSCRYPTO_OK) {
      delete copy;
      return nullptr;
    }
    return copy;
  }

  tscrypto_sealctx* ctx_ = nullptr;
  uint32_t sym_id_ = 0;
  uint32_t rng_id_ = 0;
  uint32_t hash_id_ = 0;
  uint32_t key_size_ = 0;
};

#endif  // NIMBRAGENERIC_ISYMMETRICSEAL_H_
