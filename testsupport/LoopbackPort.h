// Test helper: a loopback port for a peer that a test starts and that binds the port itself,
// and a listening socket on one.
//
// A port the kernel hands out for bind(0) comes from the ephemeral range, where every outgoing
// connection of the other tests running at once also takes its port: between the moment the
// port is released and the moment the peer binds it, one of those can take it. The ports here
// come from below that range, picked at random and free for TCP and UDP at the time of the call,
// so only another test's pick could meet them.
#ifndef TESTSUPPORT_LOOPBACKPORT_H_
#define TESTSUPPORT_LOOPBACKPORT_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>

namespace testsupport {

// Whether |type| (SOCK_STREAM, SOCK_DGRAM) can bind |address|:|port| now.
inline bool CanBind(const char* address, uint16_t port, int type) {
  const int fd = ::socket(AF_INET, type | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return false;
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  where.sin_addr.s_addr = inet_addr(address);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
  ::close(fd);
  return bound;
}

// A port of |address| (127.0.0.1 unless given) that nothing holds at the moment of the call.
inline uint16_t UnusedLoopbackPort(const char* address = "127.0.0.1") {
  static thread_local std::mt19937 pick(std::random_device{}() ^ static_cast<unsigned>(getpid()));
  std::uniform_int_distribution<int> below_ephemeral(20000, 32767);
  for (int attempt = 0; attempt < 200; ++attempt) {
    const auto port = static_cast<uint16_t>(below_ephemeral(pick));
    if (CanBind(address, port, SOCK_STREAM) && CanBind(address, port, SOCK_DGRAM)) {
      return port;
    }
  }
  return 0;
}

// A TCP socket listening on |address|:|port| (0: a free port that the kernel picks), its port
// through |bound_port| when given; -1 when it cannot listen there. A port given is bound with
// SO_REUSEADDR, so that one whose last connection still lingers can be listened on again.
inline int ListenOn(const char* address, uint16_t port = 0, uint16_t* bound_port = nullptr) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  if (port != 0) {
    const int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  sockaddr_in where{};
  where.sin_family = AF_INET;
  where.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &where.sin_addr);
  socklen_t len = sizeof where;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0 || ::listen(fd, 16) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&where), &len) != 0) {
    ::close(fd);
    return -1;
  }
  if (bound_port != nullptr) {
    *bound_port = ntohs(where.sin_port);
  }
  return fd;
}

}  // namespace testsupport

#endif  // TESTSUPPORT_LOOPBACKPORT_H_
