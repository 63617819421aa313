// Helpers of the qelglbl tests only: open descriptor counts, loopback listeners and peers, and a
// block wired to a socket of the test.
#ifndef QELGLBL_QELTESTSUPPORT_H_
#define QELGLBL_QELTESTSUPPORT_H_

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>
#include <string>

#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"

namespace qeltest {

// The number of descriptors open in this process.
inline int OpenDescriptorCount() {
  int count = 0;
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') {
      ++count;
    }
  }
  ::closedir(dir);
  return count - 1;  // the directory stream's own descriptor
}

// A TCP listener on 127.0.0.1 with an ephemeral port.
class LoopbackListener {
 public:
  explicit LoopbackListener(int backlog = 8) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    EXPECT_EQ(::listen(fd_, backlog), 0);
    socklen_t len = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &len);
    port_ = ntohs(address.sin_port);
  }
  ~LoopbackListener() { Close(); }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  uint16_t port() const { return port_; }
  int fd() const { return fd_; }
  // The next connection (-1 when none comes).
  int Accept() { return ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC); }
  // Accept, or -1 when no connection came within |ms| (a hang-catcher).
  int AcceptWithin(int ms) {
    pollfd p{fd_, POLLIN, 0};
    return ::poll(&p, 1, ms) == 1 ? Accept() : -1;
  }
  void Close() {
    if (fd_ >= 0) {
      ::close(fd_);
      fd_ = -1;
    }
  }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// A block addressed to 127.0.0.1:|port|, resolved, with the thread's time-out set.
inline std::unique_ptr<Comm_server_block> LoopbackBlock(uint16_t port, int timeoutMs = 2000) {
  auto block = std::make_unique<Comm_server_block>();
  Comm_server_block::Reset(block.get());
  std::snprintf(block->szVaultAddress, sizeof block->szVaultAddress, "127.0.0.1");
  block->usVaultPort = port;
  block->iTimeoutMs = timeoutMs;
  EXPECT_EQ(block->ResolveAddresses(), 0);
  SetCommTimeout(timeoutMs);
  return block;
}

// Closes the block's sockets (for tests that end with sockets open).
inline void CloseBlockSockets(Comm_server_block* block) {
  for (QelSocket* handle : {&block->hControlSocket, &block->hDataSocket, &block->hListenSocket}) {
    if (*handle != 0) {
      ::close(static_cast<int>(*handle));
      *handle = 0;
    }
  }
}

// Restores the calling thread's callback table and comm state after a test changed them.
class ScopedThreadState {
 public:
  ScopedThreadState() : saved_(*GetUICallbacks()), state_(*GetThreadCommState()) {}
  ~ScopedThreadState() {
    *GetUICallbacks() = saved_;
    *GetThreadCommState() = state_;
  }
  ScopedThreadState(const ScopedThreadState&) = delete;
  ScopedThreadState& operator=(const ScopedThreadState&) = delete;

 private:
  UICallbacks saved_;
  ThreadCommState state_;
};

}  // namespace qeltest

#endif  // QELGLBL_QELTESTSUPPORT_H_
