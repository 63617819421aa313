// A running SHA hash whose state can be saved at any point, yet which digests at OpenSSL's
// speed. Internal to tscpdef (the SHA-1 and SHA-2 providers).
//
// OpenSSL 3 cannot export a digest's running state, and our own cores are slower than its
// assembler. So a hash starts on OpenSSL and keeps a copy of the bytes it was fed; a saved
// state is computed by our core from those bytes. A hash that grows past kRetainLimit, or is
// restored from a saved state, moves to our core for good and drops the copy. The copy may
// hold secrets (keys are hashed too): it is wiped before it is released.
#ifndef TSCPDEF_RESUMABLEHASH_H
#define TSCPDEF_RESUMABLEHASH_H

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstring>
#include <new>

#include "crypto/OsslPtr.h"

template <typename Core>
class ResumableHash {
 public:
  // Bytes kept for a later save before the hash moves to our core.
  static constexpr size_t kRetainLimit = 64 * 1024;

  ResumableHash() = default;
  ResumableHash(const ResumableHash&) = delete;
  ResumableHash& operator=(const ResumableHash&) = delete;
  ~ResumableHash() {
    DropPending();
    core_.Wipe();
  }

  // Starts on OpenSSL's digest `md`; false when OpenSSL fails.
  bool Init(const EVP_MD* md) {
    evp_.reset(EVP_MD_CTX_new());
    return evp_ != nullptr && md != nullptr && EVP_DigestInit_ex2(evp_.get(), md, nullptr) == 1;
  }

  bool Update(const unsigned char* data, size_t len) {
    if (len == 0) {
      return true;
    }
    if (evp_ == nullptr) {
      CatchUp();
      core_.Update(data, len);
      return true;
    }
    if (EVP_DigestUpdate(evp_.get(), data, len) != 1) {
      return false;
    }
    if (pending_len_ + len > kRetainLimit) {
      // Long input: our core takes over and OpenSSL's context goes.
      evp_.reset();
      CatchUp();
      core_.Update(data, len);
      return true;
    }
    return Append(data, len);
  }

  // Writes the digest; the hash stays usable (it continues on our core if fed again).
  bool Final(unsigned char* out) {
    if (evp_ != nullptr) {
      bool ok = EVP_DigestFinal_ex(evp_.get(), out, nullptr) == 1;
      evp_.reset();  // the kept bytes still describe the whole input
      return ok;
    }
    CatchUp();
    Core last = core_;
    last.Final(out);
    return true;
  }

  // Writes Core::kStateSize bytes of saved state.
  void Save(unsigned char* out) const {
    Core state = core_;
    state.Update(pending_, pending_len_);
    state.Save(out);
    state.Wipe();
  }

  // Continues from a saved state, on our core; false when the state is refused.
  bool Restore(const unsigned char* in) {
    Core restored;
    if (!restored.Restore(in)) {
      restored.Wipe();
      return false;
    }
    evp_.reset();
    DropPending();
    core_ = restored;
    restored.Wipe();
    return true;
  }

  // An independent copy, or null when memory or OpenSSL fails.
  ResumableHash* Clone() const {
    auto* copy = new (std::nothrow) ResumableHash();
    if (copy == nullptr) {
      return nullptr;
    }
    copy->core_ = core_;
    if (evp_ != nullptr) {
      copy->evp_.reset(EVP_MD_CTX_new());
      if (copy->evp_ == nullptr || EVP_MD_CTX_copy_ex(copy->evp_.get(), evp_.get()) != 1) {
        delete copy;
        return nullptr;
      }
    }
    if (!copy->Append(pending_, pending_len_)) {
      delete copy;
      return nullptr;
    }
    return copy;
  }

 private:
  // Feeds the kept bytes to our core and releases them.
  void CatchUp() {
    if (pending_len_ != 0) {
      core_.Update(pending_, pending_len_);
    }
    DropPending();
  }

  bool Append(const unsigned char* data, size_t len) {
    if (len == 0) {
      return true;
    }
    if (pending_len_ + len > pending_cap_) {
      size_t cap = pending_cap_ == 0 ? 256 : pending_cap_;
      while (cap < pending_len_ + len) {
        cap *= 2;
      }
      auto* grown = static_cast<unsigned char*>(OPENSSL_malloc(cap));
      if (grown == nullptr) {
        return false;
      }
      if (pending_len_ != 0) {
        std::memcpy(grown, pending_, pending_len_);
      }
      if (pending_ != nullptr) {
        OPENSSL_clear_free(pending_, pending_cap_);
      }
      pending_ = grown;
      pending_cap_ = cap;
    }
    std::memcpy(pending_ + pending_len_, data, len);
    pending_len_ += len;
    return true;
  }

  void DropPending() {
    if (pending_ != nullptr) {
      OPENSSL_clear_free(pending_, pending_cap_);
    }
    pending_ = nullptr;
    pending_len_ = 0;
    pending_cap_ = 0;
  }

  // While evp_ is set, core_ is fresh and pending_ holds every byte fed. Once it is null the
  // hash is core_ followed by pending_ (pending_ is folded in at the next use).
  EvpMdCtxPtr evp_;
  Core core_;
  unsigned char* pending_ = nullptr;
  size_t pending_len_ = 0;
  size_t pending_cap_ = 0;
};

#endif  // TSCPDEF_RESUMABLEHASH_H
