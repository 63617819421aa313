// Bench helper: the raw floor's peer, a loopback server that reads a fixed request and answers a
// fixed reply per connection, and the client's round trip against it.
#ifndef BENCH_BENCHPEER_H_
#define BENCH_BENCHPEER_H_

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <thread>
#include <vector>

#include "dorix/ChannelSocket.h"

namespace benchroad {

// A peer that reads |in| bytes and answers |out| bytes per connection, on its own thread.
class Peer {
 public:
  Peer(int listen_fd, size_t in, size_t out) : fd_(listen_fd) {
    thread_ = std::thread([this, in, out] {
      std::vector<char> request(in);
      std::vector<char> reply(out, 'r');
      for (;;) {
        const int conn = accept(fd_, nullptr, nullptr);
        if (conn < 0) {
          return;  // the listening socket was shut down
        }
        if (read_exact(conn, request.data(), request.size())) {
          write_all(conn, reply.data(), reply.size());
        }
        close(conn);
      }
    });
  }
  ~Peer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

 private:
  int fd_;
  std::thread thread_;
};

// Sends |request| on |fd|, reads |reply| whole, and closes |fd|.
inline bool RoundTrip(int fd, const std::vector<char>& request, std::vector<char>& reply) {
  const bool ok = write_all(fd, request.data(), request.size()) &&
                  read_exact(fd, reply.data(), reply.size());
  close(fd);
  return ok;
}

}  // namespace benchroad

#endif  // BENCH_BENCHPEER_H_
