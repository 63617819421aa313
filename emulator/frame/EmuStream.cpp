#include "emulator/frame/EmuStream.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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

// Reads and writes try the socket first and wait (with the time-out) only when it has nothing
// to give or no room: most calls find their bytes there, and a poll before each would double
// the system calls of every frame and of every run of a transfer.
bool SocketStream::ReadExact(uint8_t* out, size_t len) {
  size_t got = 0;
  while (got < len) {
    if (fd_ < 0) {
      return false;
    }
    const ssize_t n = recv(fd_, out + got, len - got, MSG_DONTWAIT);
    if (n == 0) {
      return false;
    }
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      if ((errno == EAGAIN || errno == EWOULDBLOCK) && Wait(POLLIN)) {
        continue;
      }
      return false;
    }
    got += static_cast<size_t>(n);
    bytes_read_ += static_cast<uint64_t>(n);
  }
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
  if (reset) {
    // A zero linger time turns the close into a reset.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof(l));
  }
  close(fd_);
  fd_ = -1;
}
