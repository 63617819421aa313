#include "nimbraserver/agent/tunnel/StandardDataReceiver.h"

#include <sys/ioctl.h>

#include "nimbraserver/agent/tunnel/TunnelExceptions.h"

namespace {
constexpr char kUnit[] = "StandardDataReceiver";
}  // namespace

StandardDataReceiver::StandardDataReceiver(ITunnelLogger& logger, int fd, ISocketManager& sockets)
    : logger_(logger), fd_(fd), sockets_(sockets),
      receive_buffer_size_(sockets.GetReceiveBufferSize(fd)) {}

void StandardDataReceiver::Receive(TunnelDataContext& context) {
  std::vector<unsigned char>& bytes = context.Bytes();
  context.Wipe();
  bytes.clear();
  const int32_t max = sockets_.GetMaxTransferSize();
  const size_t limit =
      max < 0 || static_cast<size_t>(max) > kTunnelTransferCap ? kTunnelTransferCap
                                                               : static_cast<size_t>(max);
  for (;;) {
    const long pending = GetPendingBytes();
    if (pending > 0) {
      if (bytes.size() + static_cast<size_t>(pending) > limit && !bytes.empty()) {
        break;
      }
      logger_.LogFormat(1,
                        "NaiveDataReceiver: ioctlsocket returned Rc = %d - Found %lu bytes "
                        "pending on socket, reading them ...",
                        0, static_cast<unsigned long>(pending));
      const size_t at = bytes.size();
      bytes.resize(at + static_cast<size_t>(pending));
      const int got = ReadBytes(bytes.data() + at, static_cast<int>(pending));
      if (got != pending) {
        bytes.resize(at + (got > 0 ? static_cast<size_t>(got) : 0));
        throw TunnelBaseException(kUnit, 1, got, LastSocketError());
      }
    } else if (pending < 0 || bytes.empty()) {
      // Nothing to read on a socket the selector found readable: the peer has closed.
      throw TunnelBaseException(kUnit, 2, static_cast<int32_t>(pending), LastSocketError());
    }
    if (pending != receive_buffer_size_ || bytes.size() >= limit) {
      break;
    }
  }
  logger_.LogFormat(1, "NaiveDataReceiver: Total bytes read: %lu",
                    static_cast<unsigned long>(bytes.size()));
}

int NaiveDataReceiver::ReadBytes(unsigned char* buffer, int n) {
  return sockets_.ReceiveWithTimeout(fd_, buffer, n);
}

long NaiveDataReceiver::GetPendingBytes() {
  unsigned long pending = 0;
  if (sockets_.IoControl(fd_, FIONREAD, &pending) != 0) {
    return -1;
  }
  return static_cast<long>(pending);
}

int SSLDataReceiver::ReadBytes(unsigned char* buffer, int n) {
  int total = 0;
  // A record holds at most 16 KiB; what is pending can be read in one or a few reads.
  while (total < n) {
    const int got = tls_.Read(buffer + total, n - total);
    if (got <= 0) {
      return total == 0 ? got : total;
    }
    total += got;
  }
  return total;
}

long SSLDataReceiver::GetPendingBytes() { return tls_.GetPendingBytes(); }
