// VaultSession: what the vault keeps of one logged-on user: the user index it gave out, the
// session ticket, the session seal, the version it announced, and the transaction counter.
#ifndef EMULATOR_VAULTSESSION_H_
#define EMULATOR_VAULTSESSION_H_

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "nimbrageneric/crypto/ISymmetricSeal.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"

class VaultSession {
 public:
  // Takes ownership of |seal| (null: a connection without a session).
  VaultSession(int32_t user_index, const BINVERSIONINFO& version, ISymmetricSeal* seal,
               const uint8_t ticket[16], std::string user_name);
  VaultSession(const VaultSession&) = delete;
  VaultSession& operator=(const VaultSession&) = delete;
  virtual ~VaultSession() { tscrypto_symseal_free(&seal_); }

  int32_t user_index() const { return user_index_; }
  const BINVERSIONINFO& version() const { return version_; }
  ISymmetricSeal* seal() const { return seal_; }
  // Replaces the seal (the old one is freed): a re-key during the logon exchange.
  void ReplaceSeal(ISymmetricSeal* seal) {
    tscrypto_symseal_free(&seal_);
    seal_ = seal;
  }
  // True for the session that only a session key block opened (no user logged on yet): it
  // serves the Logon request and nothing that needs a session.
  virtual bool pre_authenticated() const { return false; }
  const uint8_t* ticket() const { return ticket_; }
  const std::string& user_name() const { return user_name_; }
  // The session's mode as "SetMode" last gave it: true in batch mode (interactive at first).
  bool batch_mode() const { return batch_mode_.load(); }
  void set_batch_mode(bool on) { batch_mode_.store(on); }
  // On a satellite: the session the client logs on through its routed connection, whose
  // requests the satellite passes on to its master.
  bool routed() const { return routed_.load(); }
  void set_routed(bool routed) { routed_ = routed; }
  // 1, 2, 3 ... REQUIRES: mutex() held.
  uint32_t NextTransactionId() { return ++last_transaction_id_; }
  // Held while one frame of the session is read and answered: the seal numbers its messages.
  std::mutex& mutex() { return mutex_; }

 private:
  int32_t user_index_;
  BINVERSIONINFO version_;
  ISymmetricSeal* seal_;
  uint8_t ticket_[16];
  std::string user_name_;
  uint32_t last_transaction_id_ = 0;
  std::atomic<bool> batch_mode_{false};
  std::atomic<bool> routed_{false};
  std::mutex mutex_;
};

#endif  // EMULATOR_VAULTSESSION_H_
