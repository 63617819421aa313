// Test helper: a TCP relay on loopback between a program under test and the peer it talks to,
// for tests that damage, stall or break what passes between them on cue.
//
// The relay listens on an address of its own, connects each connection it accepts to a target
// address and port, and moves the bytes both ways, a chunk at a time as they are read. A
// subclass says what becomes of them through its hooks:
// - OnOpen: a connection is made to the target, before any byte moves;
// - OnWait: asked before each wait for bytes: go on, move nothing this time (the connection
//   stays silent while the hook holds it), or end it;
// - OnChunk: a chunk read from one side, before it goes to the other: pass it on (the hook may
//   change its bytes), drop it, or end the connection;
// - OnEnd: just before the connection's two sockets are closed.
// A hook may also end one side in order, make its close a reset, or read off what it still
// sends (Link's ShutdownWrite, Abort and Drain) before it ends the connection.
//
// The relay's threads call the hooks: a subclass calls Start() at the end of its constructor
// and Stop() first thing in its destructor, so that no hook runs while the subclass is not whole.
#ifndef TESTSUPPORT_TCPRELAY_H_
#define TESTSUPPORT_TCPRELAY_H_

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/LoopbackPort.h"

namespace testsupport {

class TcpRelay {
 public:
  // The side that connected to the relay, and the target's.
  enum Side { kNear = 0, kFar = 1 };

  // What becomes of a connection after a hook.
  enum class Verdict {
    kPass,   // bytes move: the chunk goes on; the wait goes on
    kHold,   // nothing moves: the chunk is dropped; the wait is put off and asked again shortly
    kEnd,    // the chunk is dropped and both sides are closed, in order unless Abort was called
    kReset,  // the same, abortively on both sides
  };

  // One relayed connection.
  class Link {
   public:
    Link(int near, int far) : fds_{near, far} {}
    int fd(Side side) const { return fds_[side]; }
    // Ends what the relay sends to |side|, in order; that side may still send.
    void ShutdownWrite(Side side) const { ::shutdown(fds_[side], SHUT_WR); }
    // Makes the close of |side| a reset.
    void Abort(Side side) const {
      linger abortive{1, 0};
      ::setsockopt(fds_[side], SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    }
    // Reads and drops what |side| sends until it ends or is quiet for |quiet_ms|.
    void Drain(Side side, int quiet_ms) const {
      uint8_t rest[4096];
      pollfd p{fds_[side], POLLIN, 0};
      while (::poll(&p, 1, quiet_ms) > 0 && ::recv(fds_[side], rest, sizeof rest, 0) > 0) {
      }
    }

    int state = 0;  // the subclass's own, per connection

   private:
    int fds_[2];
  };

  // A relay listening on |address|:|port| (0: a free port) toward |to_address|:|to_port|.
  TcpRelay(const char* address, uint16_t port, const char* to_address, uint16_t to_port)
      : to_address_(to_address), to_port_(to_port) {
    listener_ = ListenOn(address, port, &port_);
  }
  virtual ~TcpRelay() {
    Stop();
    if (listener_ >= 0) {
      ::close(listener_);
    }
  }
  TcpRelay(const TcpRelay&) = delete;
  TcpRelay& operator=(const TcpRelay&) = delete;

  bool listening() const { return listener_ >= 0; }
  uint16_t port() const { return port_; }
  // The connections accepted so far.
  int Accepted() const { return accepted_.load(); }

 protected:
  virtual void OnOpen(Link& /*link*/) {}
  virtual Verdict OnWait(Link& /*link*/) { return Verdict::kPass; }
  virtual Verdict OnChunk(Link& /*link*/, Side /*from*/, uint8_t* /*data*/, size_t /*size*/) {
    return Verdict::kPass;
  }
  virtual void OnEnd(Link& /*link*/) {}

  void Start() {
    thread_ = std::thread([this] { Run(); });
  }
  // Ends every connection and waits for the relay's threads; the listener stays until the
  // relay goes.
  void Stop() {
    stop_ = true;
    if (thread_.joinable()) {
      thread_.join();
    }
  }

 private:
  void Run() {
    std::vector<std::thread> pumps;
    while (!stop_ && listener_ >= 0) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 100) <= 0) {
        continue;
      }
      const int near = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (near < 0) {
        continue;
      }
      ++accepted_;
      const int far = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in where{};
      where.sin_family = AF_INET;
      where.sin_port = htons(to_port_);
      ::inet_pton(AF_INET, to_address_.c_str(), &where.sin_addr);
      if (::connect(far, reinterpret_cast<sockaddr*>(&where), sizeof where) != 0) {
        ::close(near);
        ::close(far);
        continue;
      }
      pumps.emplace_back([this, near, far] { Pump(Link(near, far)); });
    }
    for (std::thread& t : pumps) {
      t.join();
    }
  }

  void Pump(Link link) {
    OnOpen(link);
    uint8_t buffer[65536];
    pollfd fds[2] = {{link.fd(kNear), POLLIN, 0}, {link.fd(kFar), POLLIN, 0}};
    Verdict verdict = Verdict::kPass;
    while (!stop_ && (verdict == Verdict::kPass || verdict == Verdict::kHold)) {
      verdict = OnWait(link);
      if (verdict == Verdict::kHold) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        continue;
      }
      if (verdict != Verdict::kPass || ::poll(fds, 2, 100) <= 0) {
        continue;
      }
      for (int i = 0; i < 2 && verdict == Verdict::kPass; ++i) {
        if ((fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
          continue;
        }
        const ssize_t n = ::recv(fds[i].fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
          verdict = Verdict::kEnd;
          break;
        }
        verdict = OnChunk(link, static_cast<Side>(i), buffer, static_cast<size_t>(n));
        if (verdict == Verdict::kPass && !SendAll(fds[1 - i].fd, buffer, static_cast<size_t>(n))) {
          verdict = Verdict::kEnd;
        }
      }
    }
    if (verdict == Verdict::kReset) {
      link.Abort(kNear);
      link.Abort(kFar);
    }
    OnEnd(link);
    ::close(link.fd(kNear));
    ::close(link.fd(kFar));
  }

  static bool SendAll(int fd, const uint8_t* data, size_t size) {
    for (size_t at = 0; at < size;) {
      const ssize_t sent = ::send(fd, data + at, size - at, MSG_NOSIGNAL);
      if (sent <= 0) {
        return false;
      }
      at += static_cast<size_t>(sent);
    }
    return true;
  }

  std::string to_address_;
  uint16_t to_port_;
  uint16_t port_ = 0;
  int listener_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace testsupport

#endif  // TESTSUPPORT_TCPRELAY_H_
