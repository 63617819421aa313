// NTAuthTestAgent: a small Windows-authentication agent for the tests. It listens on the
// NT-authentication pipe (a SOCK_SEQPACKET Unix-domain socket), takes a peer only when it runs
// as the agent's own user (SO_PEERCRED), opens each request with the agent's private key and
// answers with a ticket for the vault: the peer's user name and the client's 80-byte initial
// session key, encrypted under the ticket key the agent shares with the vault.
//
//   NTAuthTestAgent::WriteKeyFile(agent_private_key, key_file, &why);  // DEFINE's key file
//   NTAuthTestAgent agent;
//   agent.Start(pipe_path, agent_private_key, ticket_key, rng, 0600, &why);
//   ... NTAuthenticateThroughPipe("localhost", ...) ...
//   std::string user;
//   uint8_t initial_key[80];
//   NTAuthTestAgent::OpenTicket(ticket_key, ticket, ticket_len, &user, initial_key);
//   agent.Stop();
//
// Request: the client's exported symmetric key under RSA-OAEP (as long as the agent key's
// modulus), then the 88-byte request block under that key (CBC, PKCS#7 padding, its IV first);
// the block begins with "512" and a NUL. Ticket: the IV, then the CBC encryption under the
// ticket key (AES-256) of the user name (64 bytes, zero-filled) and the initial key.
#ifndef EMULATOR_NTAUTHTESTAGENT_H_
#define EMULATOR_NTAUTHTESTAGENT_H_

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "crypto/tscrypto_asymkey.h"
#include "crypto/tscrypto_rng.h"

class NTAuthTestAgent {
 public:
  static constexpr size_t kTicketKeySize = 32;
  static constexpr size_t kUserNameSize = 64;

  NTAuthTestAgent() = default;
  NTAuthTestAgent(const NTAuthTestAgent&) = delete;
  NTAuthTestAgent& operator=(const NTAuthTestAgent&) = delete;
  ~NTAuthTestAgent() { Stop(); }

  // Listens on |socket_path| (a stale socket there is replaced) with the socket's |mode|.
  // |private_key| and |rng| stay the caller's and must outlive the agent. False with the reason.
  bool Start(const std::string& socket_path, const tscrypto_asymkey* private_key,
             const std::vector<uint8_t>& ticket_key, tscrypto_rng* rng, mode_t mode,
             std::string* out_why);
  void Stop();

  // Peers dropped for running as another user; tickets made and sent; requests refused as
  // malformed.
  size_t refused_peers() const { return refused_peers_; }
  size_t tickets_issued() const { return tickets_; }
  size_t bad_requests() const { return bad_requests_; }

  // Writes |private_key| at |path| as the key file the client asks the agent with (the exported
  // key, mode 0600). False with the reason.
  static bool WriteKeyFile(const tscrypto_asymkey* private_key, const std::string& path,
                           std::string* out_why);

  // Opens a ticket of this agent: false when it is not one under |ticket_key|.
  static bool OpenTicket(const std::vector<uint8_t>& ticket_key, const uint8_t* ticket,
                         size_t length, std::string* out_user, uint8_t* out_initial_key);

 private:
  void Serve();
  void Answer(int fd, uid_t peer);

  std::string path_;
  int listen_fd_ = -1;
  const tscrypto_asymkey* key_ = nullptr;
  std::vector<uint8_t> ticket_key_;
  tscrypto_rng* rng_ = nullptr;
  std::atomic<bool> stop_{false};
  std::atomic<size_t> refused_peers_{0};
  std::atomic<size_t> tickets_{0};
  std::atomic<size_t> bad_requests_{0};
  std::thread thread_;
};

#endif  // EMULATOR_NTAUTHTESTAGENT_H_
