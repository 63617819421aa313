#include "emulator/process/LoopbackListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

int ListenOnLoopback(uint16_t port, int backlog, uint16_t* bound_port) {
  return ListenOnLoopbackAddress("127.0.0.1", port, backlog, bound_port);
}

int ListenOnLoopbackAddress(const char* address_text, uint16_t port, int backlog,
                            uint16_t* bound_port) {
  in_addr wanted{};
  if (address_text == nullptr || ::inet_pton(AF_INET, address_text, &wanted) != 1 ||
      (ntohl(wanted.s_addr) >> 24) != 127) {
    errno = EINVAL;
    return -1;
  }
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return -1;
  }
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr = wanted;
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const int error = errno;
    ::close(fd);
    errno = error;
    return -1;
  }
  *bound_port = ntohs(address.sin_port);
  return fd;
}
