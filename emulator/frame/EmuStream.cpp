#include "emulator/frame/EmuStream.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <sys/time.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

namespace {

std::mutex g_tunnel_peers_lock;
std::map<uint16_t, std::shared_ptr<TunnelAnswerListener>> g_tunnel_peers;
std::atomic<size_t> g_tunnel_peer_count{0};

std::shared_ptr<TunnelAnswerListener> TunnelPeerOf(int fd) {
  if (g_tunnel_peer_count.load() == 0 || fd < 0) {
    return nullptr;
  }
  sockaddr_in peer{};
  socklen_t len = sizeof peer;
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
      peer.sin_family != AF_INET || peer.sin_addr.s_addr != htonl(INADDR_LOOPBACK)) {
    return nullptr;
  }
  std::lock_guard<std::mutex> lock(g_tunnel_peers_lock);
  const auto it = g_tunnel_peers.find(ntohs(peer.sin_port));
  return it == g_tunnel_peers.end() ? nullptr : it->second;
}

}  // namespace

void ListenToTunnelPeer(uint16_t local_port, std::shared_ptr<TunnelAnswerListener> listener) {
  std::lock_guard<std::mutex> lock(g_tunnel_peers_lock);
  g_tunnel_peers[local_port] = std::move(listener);
  g_tunnel_peer_count.store(g_tunnel_peers.size());
}

void ForgetTunnelPeer(uint16_t local_port) {
  std::lock_guard<std::mutex> lock(g_tunnel_peers_lock);
  g_tunnel_peers.erase(local_port);
  g_tunnel_peer_count.store(g_tunnel_peers.size());
}

bool SocketStream::Wait(short events) {
  pollfd p{fd_, events, 0};
  for (;;) {
    const int n = poll(&p, 1, timeout_ms_);
    if (n > 0) {
      return true;
    }
    if (n == 0 || errno != EINTR) {
      return false;
    }
  }
}

SocketStream::SocketStream(int fd, int timeout_ms)
    : fd_(fd), timeout_ms_(timeout_ms), tunnel_(TunnelPeerOf(fd)) {
  if (fd_ >= 0 && timeout_ms_ > 0) {
    timeval wait{};
    wait.tv_sec = timeout_ms_ / 1000;
    wait.tv_usec = static_cast<suseconds_t>(timeout_ms_ % 1000) * 1000;
    timed_receive_ = setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof(wait)) == 0;
  }
}

// A receive that finds nothing waits in the socket, with its receive time-out, and fails with
// EAGAIN when that passes. Without one (no time-out, or the option refused) it tries the socket
// first and polls only when it has nothing to give.
ssize_t SocketStream::ReceiveSome(uint8_t* out, size_t len) {
  for (;;) {
    const ssize_t n = recv(fd_, out, len, timed_receive_ ? 0 : MSG_DONTWAIT);
    if (n >= 0) {
      return n;
    }
    if (errno == EINTR) {
      continue;
    }
    if (!timed_receive_ && (errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLIN)) {
      continue;
    }
    return -1;
  }
}

void SocketStream::EndAnswer(bool owes_nothing) {
  if (tunnel_) {
    tunnel_->AnswerEnds(bytes_written_, bytes_received_, false, owes_nothing);
  }
}

void SocketStream::NoteClientIndex(int32_t client_index) {
  if (tunnel_) {
    tunnel_->ClientIndexIs(client_index);
  }
}

void SocketStream::RequestServed() {
  if (tunnel_) {
    tunnel_->RequestServed(bytes_read_);
  }
}

void SocketStream::DataPhaseWaits(bool waits) {
  if (tunnel_) {
    tunnel_->DataPhaseWaits(waits);
  }
}

bool SocketStream::DataConnectionRefused() const {
  return tunnel_ && tunnel_->DataConnectionRefused();
}

size_t SocketStream::TakeKept(uint8_t* out, size_t len) {
  const size_t n = std::min(len, ahead_end_ - ahead_at_);
  if (n == 0) {
    return 0;
  }
  std::memcpy(out, ahead_.data() + ahead_at_, n);
  // What a frame carries before its seal (a logon's values) does not stay behind.
  OPENSSL_cleanse(ahead_.data() + ahead_at_, n);
  ahead_at_ += n;
  if (ahead_at_ == ahead_end_) {
    ahead_at_ = ahead_end_ = 0;
  }
  return n;
}

bool SocketStream::ReadExact(uint8_t* out, size_t len) {
  if (tunnel_ && len > 0 && ahead_end_ - ahead_at_ >= len) {
    // Read from what came ahead, past the end of a request the client sent behind another
    // (a store's next run): the vault has all of the last one, and its answer ends here too.
    tunnel_->AnswerEnds(bytes_written_, bytes_read_ + len - 1, true, false);
  }
  size_t got = TakeKept(out, len);
  while (got < len) {
    if (fd_ < 0) {
      return false;
    }
    if (tunnel_) {
      tunnel_->AnswerEnds(bytes_written_, bytes_received_, true, false);
    }
    ssize_t n;
    if (len - got >= kReadAhead) {
      n = ReceiveSome(out + got, len - got);  // large: straight to the caller
      if (n > 0) {
        got += static_cast<size_t>(n);
        bytes_received_ += static_cast<uint64_t>(n);
      }
    } else {
      ahead_.resize(kReadAhead);
      n = ReceiveSome(ahead_.data(), ahead_.size());
      if (n > 0) {
        bytes_received_ += static_cast<uint64_t>(n);
        ahead_at_ = 0;
        ahead_end_ = static_cast<size_t>(n);
        got += TakeKept(out + got, len - got);
      }
    }
    if (n <= 0) {
      bytes_read_ += got;
      return false;
    }
  }
  bytes_read_ += len;
  return true;
}

bool SocketStream::WriteAll(const uint8_t* data, size_t len) {
  size_t sent = 0;
  while (sent < len) {
    if (fd_ < 0) {
      return false;
    }
    const ssize_t n = send(fd_, data + sent, len - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLOUT)) {
        continue;
      }
      return false;
    }
    sent += static_cast<size_t>(n);
    bytes_written_ += static_cast<uint64_t>(n);
  }
  return true;
}

void SocketStream::Close(bool reset) {
  if (fd_ < 0) {
    return;
  }
  if (ahead_end_ > ahead_at_) {
    // Bytes received and never taken close the connection as the system closes one whose
    // bytes are still unread: with a reset.
    reset = true;
    OPENSSL_cleanse(ahead_.data() + ahead_at_, ahead_end_ - ahead_at_);
    ahead_at_ = ahead_end_ = 0;
  }
  if (reset) {
    // A zero linger time turns the close into a reset.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  }
  close(fd_);
  fd_ = -1;
}
