// HttpTunnelFrontEnd: the vault's web front end for clients that tunnel the vault protocol in
// HTTP (a vault "BehindFirewall", or one reached through an HTTP proxy). It listens on a port of
// its own, passes the body of each POST to the emulator's ordinary port, and answers every POST
// with exactly one HTTP/1.1 200 response that carries the vault's answer to it; it sends nothing
// while no request waits for an answer.
//
//   HttpTunnelFrontEnd web({.vault_port = vault.port()});
//   std::string why;
//   if (!web.Start(&why)) { ... }
//   ...block->usVaultPort = web.port(); block->bHttpTunnel = 1;...
//   web.SetChunkSize(7);          // the responses from now on come in chunks of 7 bytes
//   web.SetChunkSize(0);          // ...and from now on with a Content-Length
//
// Where one answer ends the vault tells the front end (TunnelAnswerListener, EmuStream.h): at
// every read that waits for the client once all the front end passed on has been read, and
// where the client sends one of its 4-byte markers to let the vault speak on. A marker ("stts",
// "comm", "recv", "peof", "***" with its zero) is not passed on: the vault behind sees the
// plain protocol. An answer in which the vault says nothing (the client waits for the vault to
// take the next step) is the 4 bytes kEmptyAnswer, or empty where the vault says the client
// reads nothing of it (an LDAP or token logon sends two requests in a row). A chunked answer
// that the vault breaks off by closing ends without its last chunk.
//
// Vault connections: a request of a proxy form ("/proxy.html?ui=C17XXX5", the letter naming the
// client's control or data socket, the number its client index) finds its vault connection by
// that identity, whatever TCP connection it came on (a proxy may pass each request on a new
// one); the vault names each connection's client index, so the first requests of a logon
// (client index -1, on their TCP connection) and the later ones meet the same vault connection.
// A request of client index -1 continues the vault connection its TCP connection carried only
// when its request number (the 5 of "C17XXX5") follows closely on the last one that vault
// connection had: a proxy that pools its connections to the front end passes another client's
// first request on one that carried this client's, and that starts a vault connection of its own.
// A request without an identity ("/default.asp") uses the vault connection of its TCP
// connection. A vault connection closes when the vault closes it, once no TCP connection that
// carried it is open (after a second for one with an identity), or after 5 seconds without a
// request (a proxy may keep idle server connections open long after their client has gone).
//
// A request that is not a POST with a Content-Length, or whose header exceeds
// kMaxRequestHeader, is answered with 400 and its connection closed; so are first bytes that
// cannot begin "POST " (a TLS handshake), as they come, and a 4-byte request that may be a
// marker but cannot be tied to a vault connection (no identity, and its TCP connection carried
// nothing of that socket before: a relay spread the client's requests), and a marker without an
// identity on a vault connection of the other socket (the data socket's "recv", "peof" or
// "***" on a control connection, "comm" or "stts" on a data connection) or on one whose vault
// has answered every request and waits for the next: a web server that keeps its connections
// passed it on one that carried another connection. A client connection silent for
// io_timeout_ms that waits for no answer, or stopped inside a request, is closed.
#ifndef EMULATOR_HTTPTUNNELFRONTEND_H_
#define EMULATOR_HTTPTUNNELFRONTEND_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct HttpTunnelOptions {
  uint16_t vault_port = 0;  // the emulator's ordinary port on 127.0.0.1
  uint16_t port = 0;        // 0: a free port
  int io_timeout_ms = 30000;
};

class HttpTunnelFrontEnd {
 public:
  static constexpr size_t kMaxRequestHeader = 16 * 1024;
  static constexpr size_t kMaxRequestBody = 64u << 20;
  static constexpr size_t kDefaultChunkSize = 16 * 1024;
  static constexpr char kEmptyAnswer[4] = {'s', 't', 't', 's'};

  // One request as it came and what answered it, for tests of the client's rhythm.
  struct Exchange {
    uint64_t connection = 0;  // the TCP connection it came on (numbered from 1)
    std::string header;       // the request's header, up to its empty line
    std::string identity;     // "C17", "D-1" from a proxy form's ui=, else empty
    uint64_t content_length = 0;
    std::string body;            // the body when it has at most 64 bytes
    bool marker = false;         // the body was one of the client's markers
    uint64_t answer_length = 0;  // the response's body bytes (kEmptyAnswer counted)
    bool answered = false;
  };

  explicit HttpTunnelFrontEnd(HttpTunnelOptions options);
  HttpTunnelFrontEnd(const HttpTunnelFrontEnd&) = delete;
  HttpTunnelFrontEnd& operator=(const HttpTunnelFrontEnd&) = delete;
  ~HttpTunnelFrontEnd();

  // Listens on 127.0.0.1. False with the reason in |out_why|.
  bool Start(std::string* out_why);
  // Stops listening, ends every connection and waits for its thread. May run twice.
  void Stop();
  uint16_t port() const { return port_; }

  // 0: every response carries a Content-Length; otherwise responses are chunked, in chunks of
  // at most |bytes|.
  void SetChunkSize(size_t bytes) { chunk_size_.store(bytes); }
  // At or above 0: the next response is cut after that many body bytes and its connections
  // closed (a front end that dies in the middle of a reply); -1: off.
  void SetCutAfter(int64_t bytes) { cut_after_.store(bytes); }
  // POSTs taken so far (markers included).
  uint64_t RequestsSeen() const { return requests_.load(); }
  // From now on every request is kept (with its answer) until taken.
  void Record(bool on);
  std::vector<Exchange> TakeRecorded();
  // Waits up to |timeout_ms| until every request taken is answered (a client may have read an
  // answer whose end the front end has yet to see); false when some still wait.
  bool WaitAllAnswered(int timeout_ms) const;
  // Requests taken and not yet answered, and the most there were at once.
  size_t Unanswered() const { return unanswered_.load(); }
  size_t MostUnanswered() const { return most_unanswered_.load(); }

 private:
  struct Loop;

  HttpTunnelOptions options_;
  uint16_t port_ = 0;
  std::unique_ptr<Loop> loop_;
  std::thread thread_;
  std::atomic<size_t> chunk_size_{kDefaultChunkSize};
  std::atomic<int64_t> cut_after_{-1};
  std::atomic<uint64_t> requests_{0};
  std::atomic<size_t> unanswered_{0};
  std::atomic<size_t> most_unanswered_{0};
  std::mutex record_lock_;
  bool recording_ = false;
  std::vector<Exchange> recorded_;
  uint64_t record_taken_ = 0;  // entries taken away before recorded_[0]
};

#endif  // EMULATOR_HTTPTUNNELFRONTEND_H_
