// VaultEmulator: a vault of our own on loopback that speaks the client's protocol, for the
// end-to-end tests and the benchmarks. README.md beside this file says what it chooses where
// the client's side leaves the vault's open.
//
//   tscrypto_init(0); tscrypto_register_builtin_algs();      // the caller's, once
//   VaultEmulator vault({.version = {12, 1, 0, 0}});
//   std::string why;
//   if (!vault.Start(&why)) { ... }
//   ...connect the client to 127.0.0.1:vault.port()...
//   vault.SetFaults({.stall_replies = 3});
//   vault.Stop();                                             // also the destructor's
//
// Each connection is served on a thread of its own; Stop ends them all.
#ifndef EMULATOR_VAULTEMULATOR_H_
#define EMULATOR_VAULTEMULATOR_H_

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "crypto/tscrypto_rng.h"
#include "emulator/faults/EmuFaults.h"
#include "emulator/frame/EmuStream.h"
#include "emulator/process/FileContentStore.h"
#include "emulator/frame/ReplyWriter.h"
#include "emulator/frame/RequestFrame.h"
#include "emulator/services/NotificationBell.h"
#include "emulator/services/ServiceRegistry.h"
#include "emulator/process/StateFolder.h"
#include "emulator/auth/AuthMethods.h"
#include "emulator/auth/UserDirectory.h"
#include "emulator/process/VaultCatalogue.h"
#include "emulator/process/VaultSession.h"

struct VaultEmulatorOptions {
  uint16_t port = 0;      // 0: a free port
  // The loopback address the vault's port listens on (127.0.0.0/8): two emulators on one port
  // and two addresses play two addresses of one vault.
  std::string address = "127.0.0.1";
  std::string state_dir;  // empty: a temporary folder
  BINVERSIONINFO version = {12, 1, 0, 0};
  ReplyCoding coding = ReplyCoding::kBySize;
  int keep_alive_seconds = 60;  // sent in 316 headers
  int io_timeout_ms = 30000;    // per read or write, and for the data connection to come
  FaultSwitches faults;
  // The certificates a certificate logon's client certificate must chain to (PEM); empty: the
  // vault refuses certificate logons.
  std::string pki_trust_file;
  // The 32-byte key the NT-authentication agent seals its tickets for this vault with; empty:
  // the vault takes no NT-authentication logon.
  std::vector<uint8_t> nt_ticket_key;
};

struct PkiServerFiles;

// A session as a logon would leave it, for tests until logon exists.
struct SessionTerms {
  std::string user_name;
  std::vector<uint8_t> key_material;  // the 80 bytes both sides key their seals with
  int seal_kind = 1;                  // 1 hash-and-encrypt, 2 encrypt-then-MAC
  uint8_t ticket[16] = {};
  bool use_vault_version = true;  // else |version|
  BINVERSIONINFO version = {};
};

class VaultEmulator {
 public:
  explicit VaultEmulator(VaultEmulatorOptions options = {});
  VaultEmulator(const VaultEmulator&) = delete;
  VaultEmulator& operator=(const VaultEmulator&) = delete;
  ~VaultEmulator();

  // Opens the state folder and listens on the options' address. False with the reason in |out_why|.
  bool Start(std::string* out_why);
  // Stops listening, ends every connection and waits for their threads. May run twice.
  void Stop();

  uint16_t port() const { return port_; }
  const std::string& state_dir() const { return state_.path(); }
  const VaultIdentity& identity() const { return identity_; }
  // The files of the certificate logon's TLS server (emulator/auth/PkiMethod.h): the vault's own
  // certificate and key, made in the state folder on first use, and the trust list.
  PkiServerFiles PkiFiles();
  // Services may be added before Start only.
  ServiceRegistry& services() { return services_; }

  void SetFaults(const FaultSwitches& faults);
  FaultSwitches faults() const;
  // For tests that look at a store's data connection: |watch| is called on the connection's
  // thread as soon as a store's trailer has arrived, before the vault checks and answers it,
  // with the vault's end of the connection (-1 through a front end that is no plain socket).
  // An empty function ends the watch.
  void WatchStoreTrailers(std::function<void(int data_fd)> watch);
  // The store service's side of it.
  void NoteStoreTrailer(EmuStream& data) const;
  // Registers a session and returns its user index, or -1 with the reason in |out_why|.
  int32_t OpenSession(const SessionTerms& wanted, std::string* out_why);
  // Connections being served now (control and data).
  size_t OpenConnections() const;
  // True when no connection is served and none waits to be accepted: a client that closed its
  // socket before the vault took the connection still counts until the vault has let it go.
  bool Idle() const;
  // Final replies sent since the start.
  uint64_t RepliesSent() const { return replies_sent_.load(); }
  // Of them, those to sessions routed through this satellite to its master.
  uint64_t RoutedRepliesSent() const { return routed_replies_sent_.load(); }
  // Bytes read and written on control connections, counted at the end of each frame.
  uint64_t BytesReceived() const { return bytes_received_.load(); }
  uint64_t BytesSent() const { return bytes_sent_.load(); }

  // The users the logon knows (opened on the state folder by Start).
  UserDirectory& users() { return users_; }
  // The vault's safes, files and the rest the services keep (opened on the state folder by
  // Start).
  // A lagging satellite's own session reads the satellite's copy instead, while the services of
  // its request run (see Replicate).
  VaultCatalogue& catalogue();
  // The catalogue itself (the master's, for a satellite), whatever the request.
  VaultCatalogue& master_catalogue() { return catalogue_; }
  // Brings the lagging satellite's copy of the catalogue up to the master's (the catalogue as
  // it is now). False with the reason when the copy cannot be made.
  bool Replicate(std::string* out_why);
  // The contents of the files stored in the vault (opened on the state folder by Start).
  FileContentStore& files() { return *files_; }
  tscrypto_rng* rng() const { return rng_; }
  // Rung by every notification published, for the waits of the other sessions.
  NotificationBell& notifications() { return notifications_; }
  // The RADIUS challenges a client answers with its next logon.
  RadiusPendingChallenges& radius_challenges() { return radius_challenges_; }
  const std::vector<uint8_t>& nt_ticket_key() const { return options_.nt_ticket_key; }
  // Registers the session that |make| builds for a fresh user index; null when |make| gives
  // none. The logon service opens its sessions this way.
  std::shared_ptr<VaultSession> AddSession(
      const std::function<std::shared_ptr<VaultSession>(int32_t user_index)>& make);
  void CloseSession(int32_t user_index);
  // Logs the session off: forgets it and ends the data connection it keeps between its data
  // phases, which nothing of a session that has gone can use any more (a web server before the
  // vault that keeps its server connections would otherwise pass another client's request on
  // it, to a vault connection that never answers).
  void LogOffSession(int32_t user_index);
  // Sessions registered now (pre-authenticated ones included).
  size_t SessionCount() const;
  std::shared_ptr<VaultSession> FindSession(int32_t user_index) const;
  // Whether |user| (any letter case) has a logged-on session now.
  bool HasSessionOf(const std::string& user) const;
  // The number of sessions |user| holds (names without regard to case).
  size_t SessionCountOf(const std::string& user) const;
  // Forgets the sessions of |user| but the newest |keep| of them.
  void EndOlderSessionsOf(const std::string& user, size_t keep);
  // The newest session of |user| (names without regard to case); null when there is none.
  std::shared_ptr<VaultSession> NewestSessionOf(const std::string& user) const;
  // Forgets the sessions a satellite routes to its master (a master that started again knows
  // none of them); how many there were.
  size_t EndRoutedSessions();

  // The run-time faults of the control channel (emulator/faults/EmuControl.cpp).
  // Forgets the sessions of |user| ("*": every session); how many there were. The next sealed
  // frame of such a session cannot be opened: the vault closes the connection.
  size_t EndSessions(const std::string& user);
  // Gives the sessions of |user| ("*": every one) a seal of new random key material, as a vault
  // that started again with new session keys; how many.
  size_t RekeySessions(const std::string& user);
  // Closes every connection being served now (the clients' pooled sockets go stale).
  void DropConnections();
  // Stops listening on the vault's address (connections to it are refused) and closes the
  // connections being served, or listens there again on the same port; the sessions stay. False
  // when the address cannot be listened on again (another socket took the port).
  bool SetAddressListening(bool listening);
  // Marks |user| locked or not ("*" with false: nobody): a locked user's sessions are answered
  // QELTS093E.
  void SetUserLockedOut(const std::string& user, bool locked);
  // Marks the password of |user| expired or not ("*" with false: nobody's). A password logon
  // of such a user that does not change the password is refused (QELTS203E); a change at logon
  // renews it.
  void SetPasswordExpired(const std::string& user, bool expired);
  bool IsPasswordExpired(const std::string& user) const;
  // For a counted switch of the faults: true when it serves this event (and counts it down;
  // the fail switch is cleared when its count ends). -1 serves for ever, 0 not at all.
  bool TakeCountedFault(int FaultSwitches::*counter);
  // True, and one fewer left, while the counter still lets events pass before its fault.
  bool PassOverCountedFault(int FaultSwitches::*counter);

 private:
  struct DataPhase;
  struct Frame;

  void AcceptLoop();
  // The accept loop's side of SetAddressListening.
  void ApplyListenWanted();
  void ServeConnection(int fd);
  // The user of |session| is locked out and |service| is not one a locked user may still call.
  bool IsLockedOut(const VaultSession* session, const std::string& service) const;
  bool ServeFrame(SocketStream& stream, int32_t first_value, int32_t client_index,
                  uint32_t* plain_transactions);
  // Reads and opens a frame; a session's frame returns with |session_lock| holding the
  // session (when it opened).
  bool ReadFrame(SocketStream& stream, int32_t first_value, Frame* frame,
                 std::unique_lock<std::mutex>* session_lock);
  void Dispatch(Frame& frame, int peer_fd, uint32_t* plain_transactions,
                std::vector<ServiceResult>* out_results);
  bool RunDataPhase(SocketStream& stream, Frame& frame, int32_t client_index,
                    ServiceResult& result);
  bool SendFinalReply(SocketStream& stream, Frame& frame, int32_t client_index,
                      std::vector<ServiceResult>& results, const FaultSwitches& faults);
  bool SendHeader(SocketStream& stream, Frame& frame, const WireRequestHeader& header);
  void ServeDataConnection(SocketStream& stream, int32_t client_index);
  // A session key block after its 86 value: opens the pre-authenticated session, serves the
  // frame that follows under its seal and forgets the session (emulator/services/LogonService.cpp).
  bool ServeKeyBlockFrame(SocketStream& stream, int32_t client_index, uint32_t* plain_transactions);

  VaultEmulatorOptions options_;
  VaultIdentity identity_;
  ServiceRegistry services_;
  StateFolder state_;
  UserDirectory users_;
  VaultCatalogue catalogue_;
  // The catalogue as the satellite last replicated it (opened by the first Replicate).
  VaultCatalogue replica_;
  std::atomic<bool> replica_ready_{false};
  std::unique_ptr<FileContentStore> files_;
  NotificationBell notifications_;
  tscrypto_rng* rng_ = nullptr;
  RadiusPendingChallenges radius_challenges_;

  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  // What SetAddressListening asks of the accept loop, which opens and closes the listening
  // socket itself (never while it polls it).
  std::atomic<bool> listen_wanted_{true};
  std::condition_variable listen_cv_;  // with mutex_: the accept loop has done what was asked
  bool listen_failed_ = false;         // REQUIRES: mutex_

  mutable std::mutex mutex_;  // guards everything below
  FaultSwitches faults_;
  std::function<void(int data_fd)> trailer_watch_;
  std::map<int32_t, std::shared_ptr<VaultSession>> sessions_;
  int32_t next_user_index_ = 1;
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::list<Worker> workers_;
  std::set<int> open_fds_;
  std::map<int32_t, std::shared_ptr<DataPhase>> data_phases_;
  // The data connections waiting for their next data phase, by the session of their last one.
  std::multimap<int32_t, int> kept_data_;
  std::condition_variable data_cv_;
  std::set<std::string> locked_out_;  // lower-case user names
  std::set<std::string> password_expired_;  // lower-case user names

  std::atomic<int32_t> next_client_index_{1};
  std::atomic<uint64_t> replies_sent_{0};
  std::atomic<uint64_t> routed_replies_sent_{0};
  std::atomic<uint64_t> bytes_received_{0};
  std::atomic<uint64_t> bytes_sent_{0};
};

#endif  // EMULATOR_VAULTEMULATOR_H_
