#include "nimbraserver/agent/tunnel/SocketManager.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

namespace {

// A send or receive that would block is tried again this often, 10 ms apart.
constexpr int kWouldBlockRetries = 10;

bool WouldBlock() { return errno == EAGAIN || errno == EWOULDBLOCK; }

void SleepTenMs() { std::this_thread::sleep_for(std::chrono::milliseconds(10)); }

}  // namespace

void SocketManager::ClearSet(fd_set* set) { FD_ZERO(set); }

bool SocketManager::AddToSet(int fd, fd_set* set) {
  if (fd < 0 || fd >= FD_SETSIZE) {
    return false;
  }
  if (FD_ISSET(fd, set)) {
    return true;
  }
  int count = 0;
  for (int i = 0; i < FD_SETSIZE; ++i) {
    count += FD_ISSET(i, set) ? 1 : 0;
  }
  if (count >= kTunnelSocketSetSize) {
    return false;
  }
  FD_SET(fd, set);
  return true;
}

int SocketManager::Select(int max_fd, fd_set* read, fd_set* write, fd_set* error,
                          const timeval* timeout) {
  timeval copy{};
  timeval* wait = nullptr;
  if (timeout != nullptr) {
    copy = *timeout;
    wait = &copy;
  }
  return ::select(max_fd + 1, read, write, error, wait);
}

bool SocketManager::IsInSet(int fd, const fd_set* set) {
  return fd >= 0 && fd < FD_SETSIZE && FD_ISSET(fd, set);
}

int SocketManager::Receive(int fd, unsigned char* buffer, int n) {
  return static_cast<int>(::recv(fd, buffer, static_cast<size_t>(n), 0));
}

int SocketManager::Send(int fd, const unsigned char* data, int n) {
  return static_cast<int>(::send(fd, data, static_cast<size_t>(n), MSG_NOSIGNAL));
}

int SocketManager::WaitFor(int fd, bool write) {
  pollfd p{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0};
  const int64_t ms = static_cast<int64_t>(timeout_) * 1000;
  const int rc = ::poll(&p, 1, ms < 0 ? -1 : static_cast<int>(ms));
  if (rc < 0) {
    return -1;
  }
  return rc == 0 ? 0 : 1;
}

int SocketManager::ReceiveWithTimeout(int fd, unsigned char* buffer, int n) {
  int total = 0;
  while (total < n) {
    if (WaitFor(fd, false) != 1) {
      return total;
    }
    int got = Receive(fd, buffer + total, n - total);
    for (int retry = 0; got < 0 && WouldBlock() && retry < kWouldBlockRetries; ++retry) {
      SleepTenMs();
      got = Receive(fd, buffer + total, n - total);
    }
    if (got <= 0) {
      return total == 0 ? got : total;
    }
    total += got;
  }
  return total;
}

int SocketManager::SendAllWithTimeout(int fd, const unsigned char* data, int n) {
  if (n <= 0) {
    return 0;
  }
  int sent = 0;
  while (sent < n) {
    if (WaitFor(fd, true) != 1) {
      return -1;
    }
    const int piece = n - sent < kTunnelSendPiece ? n - sent : kTunnelSendPiece;
    int rc = Send(fd, data + sent, piece);
    for (int retry = 0; rc < 0 && WouldBlock() && retry < kWouldBlockRetries; ++retry) {
      SleepTenMs();
      rc = Send(fd, data + sent, piece);
    }
    if (rc <= 0) {
      return -1;
    }
    sent += rc;
  }
  return n;
}

int SocketManager::IoControl(int fd, unsigned long request, unsigned long* arg) {
  int value = static_cast<int>(*arg);
  const int rc = ::ioctl(fd, request, &value);
  *arg = static_cast<unsigned long>(value);
  return rc;
}

int SocketManager::SetReceiveTimeout(int fd, int milliseconds) {
  timeval tv{};
  tv.tv_sec = milliseconds / 1000;
  tv.tv_usec = (milliseconds % 1000) * 1000;
  return ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
}

int SocketManager::GetReceiveBufferSize(int fd) {
  int size = 0;
  socklen_t len = sizeof size;
  if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &len) != 0) {
    return -1;
  }
  return size;
}

bool SocketManager::IsConnectionAlive(int fd) {
  pollfd p{fd, POLLIN, 0};
  const int rc = ::poll(&p, 1, 0);
  if (rc < 0 || (p.revents & POLLNVAL) != 0) {
    return false;
  }
  if (rc == 0) {
    return true;
  }
  unsigned char byte = 0;
  const ssize_t got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got == 0) {
    return false;
  }
  return got > 0 || WouldBlock();
}

void TunnelCloseSocket(int fd) {
  if (fd < 0) {
    return;
  }
  ::shutdown(fd, SHUT_RDWR);
  linger abortive{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
  ::close(fd);
}

void TunnelCloseConnection(int fd) {
  if (fd < 0) {
    return;
  }
  ::shutdown(fd, SHUT_WR);
  ::close(fd);
}

void TunnelSendPiecesAtOnce(int fd) {
  const int on = 1;
  (void)::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}
