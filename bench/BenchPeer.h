// Bench helper: the raw floor's sockets and peer, a loopback server that reads a fixed request and answers a
// fixed reply per connection, and the client's round trip against it.
#ifndef BENCH_BENCHPEER_H_
#define BENCH_BENCHPEER_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <pthread.h>
#include <sys/un.h>
#include <time.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "dorix/ChannelSocket.h"

namespace benchroad {

// The CPU time (microseconds) that |thread| of this process has used so far; 0 when it cannot be
// read.
inline double ThreadCpuUs(std::thread& thread) {
  clockid_t clock = 0;
  timespec used{};
  if (pthread_getcpuclockid(thread.native_handle(), &clock) != 0 ||
      clock_gettime(clock, &used) != 0) {
    return 0;
  }
  return static_cast<double>(used.tv_sec) * 1e6 + static_cast<double>(used.tv_nsec) / 1e3;
}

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
  // The CPU time of the peer's thread so far, microseconds.
  double CpuUs() { return ThreadCpuUs(thread_); }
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

// The floor's two listening sockets: a Unix socket at |unix_path| (an old one removed first) and
// a loopback TCP socket on a free port, whose address goes to |tcp_addr|. False when either
// cannot listen.
inline bool ListenForFloor(const std::string& unix_path, int& unix_listen, int& tcp_listen,
                           sockaddr_in& tcp_addr) {
  unlink(unix_path.c_str());
  sockaddr_un unix_addr{};
  unix_addr.sun_family = AF_UNIX;
  std::strncpy(unix_addr.sun_path, unix_path.c_str(), sizeof unix_addr.sun_path - 1);
  unix_listen = socket(AF_UNIX, SOCK_STREAM, 0);
  tcp_addr = sockaddr_in{};
  tcp_addr.sin_family = AF_INET;
  tcp_addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  tcp_listen = socket(AF_INET, SOCK_STREAM, 0);
  socklen_t len = sizeof tcp_addr;
  return bind(unix_listen, reinterpret_cast<sockaddr*>(&unix_addr), sizeof unix_addr) == 0 &&
         listen(unix_listen, 16) == 0 &&
         bind(tcp_listen, reinterpret_cast<sockaddr*>(&tcp_addr), sizeof tcp_addr) == 0 &&
         listen(tcp_listen, 16) == 0 &&
         getsockname(tcp_listen, reinterpret_cast<sockaddr*>(&tcp_addr), &len) == 0;
}

}  // namespace benchroad

#endif  // BENCH_BENCHPEER_H_
