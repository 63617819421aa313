// HttpTunnelFrontEnd: the vault's web front end for clients that tunnel the vault protocol in
// HTTP (a vault "BehindFirewall", or one reached through an HTTP proxy). It listens on a port of
// its own, takes each POST, hands its body to the emulator's ordinary port on a connection of
// its own per client connection, and answers with what the vault writes back, each piece as an
// HTTP/1.1 200 response, chunked (kDefaultChunkSize) or framed by Content-Length when asked.
// Chunked is the default because a relaying proxy such as tinyproxy ends its relay once the
// bytes a Content-Length announced have passed, while the vault protocol goes on.
//
//   HttpTunnelFrontEnd web({.vault_port = vault.port()});
//   std::string why;
//   if (!web.Start(&why)) { ... }
//   ...block->usVaultPort = web.port(); block->bHttpTunnel = 1;...
//   web.SetChunkSize(7);          // the responses from now on come in chunks of 7 bytes
//   web.SetChunkSize(0);          // ...and from now on with a Content-Length
//
// The 4-byte markers a tunnelling client sends where it waits for the vault to speak ("stts",
// "comm", "recv", "peof" and "***") come as POSTs of their own; the front end answers nothing
// to them and does not pass them on, so the vault behind it sees the plain protocol. A request
// that is not a POST with a Content-Length, or whose header exceeds kMaxRequestHeader, is
// answered with 400 and its connection closed.
#ifndef EMULATOR_HTTPTUNNELFRONTEND_H_
#define EMULATOR_HTTPTUNNELFRONTEND_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <set>
#include <string>
#include <thread>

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

  explicit HttpTunnelFrontEnd(HttpTunnelOptions options);
  HttpTunnelFrontEnd(const HttpTunnelFrontEnd&) = delete;
  HttpTunnelFrontEnd& operator=(const HttpTunnelFrontEnd&) = delete;
  ~HttpTunnelFrontEnd();

  // Listens on 127.0.0.1. False with the reason in |out_why|.
  bool Start(std::string* out_why);
  // Stops listening, ends every connection and waits for their threads. May run twice.
  void Stop();
  uint16_t port() const { return port_; }

  // 0: every response carries a Content-Length; otherwise responses are chunked, in chunks of
  // at most |bytes|.
  void SetChunkSize(size_t bytes) { chunk_size_.store(bytes); }
  // At or above 0: the next response is cut after that many body bytes and its connection
  // closed (a front end that dies in the middle of a reply); -1: off.
  void SetCutAfter(int64_t bytes) { cut_after_.store(bytes); }
  // POSTs taken so far (markers included).
  uint64_t RequestsSeen() const { return requests_.load(); }

 private:
  void AcceptLoop();
  void Serve(int client_fd);
  bool Respond(int client_fd, const uint8_t* data, size_t size);

  HttpTunnelOptions options_;
  int listen_fd_ = -1;
  int wake_fds_[2] = {-1, -1};
  uint16_t port_ = 0;
  std::thread accept_thread_;
  std::atomic<bool> stopping_{false};
  std::atomic<size_t> chunk_size_{kDefaultChunkSize};
  std::atomic<int64_t> cut_after_{-1};
  std::atomic<uint64_t> requests_{0};
  std::mutex mutex_;  // guards the two below
  std::list<std::thread> workers_;
  std::set<int> open_fds_;
};

#endif  // EMULATOR_HTTPTUNNELFRONTEND_H_
