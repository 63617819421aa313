#include "dorix/ChannelSocket.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/nbos_file.h"

std::string channel_folder_path() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime != nullptr && runtime[0] == '/') {
    return std::string(runtime) + "/dorix";
  }
  return "/tmp/dorix-" + std::to_string(geteuid());
}

FolderState check_channel_folder(const std::string& path, std::string* out_reason) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) {
      return FolderState::kMissing;
    }
    if (out_reason != nullptr) {
      *out_reason = std::string("cannot be examined: ") + strerror(errno);
    }
    return FolderState::kNotPrivate;
  }
  const char* reason = nullptr;
  if (!S_ISDIR(st.st_mode)) {
    reason = "is not a folder";
  } else if (st.st_uid != geteuid()) {
    reason = "belongs to another user";
  } else if ((st.st_mode & 07777) != 0700) {
    reason = "does not have mode 0700";
  }
  if (reason == nullptr) {
    return FolderState::kPrivate;
  }
  if (out_reason != nullptr) {
    *out_reason = reason;
  }
  return FolderState::kNotPrivate;
}

size_t channel_path_limit() { return sizeof(sockaddr_un::sun_path) - 1; }

std::string channel_path_too_long_reason(const std::string& path) {
  return "the channel path " + path + " is " + std::to_string(path.size()) +
         " bytes long, more than the " + std::to_string(channel_path_limit()) +
         " a Unix socket path may hold; set XDG_RUNTIME_DIR to a shorter folder";
}

namespace {

std::string LastName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string channel_not_its_own_reason(const std::string& path, const std::string& other) {
  std::string text = "the channel " + path + " is not the session's own socket";
  if (!other.empty() && other != LastName(path)) {
    text += ": the server that answers there listens as " + other;
  } else {
    text += ": it is a link or no socket";
  }
  return text + "; remove it, or end the session with its own ID";
}

ConnectResult connect_channel(const std::string& path, int* out_fd, int* out_errno,
                              std::string* out_other) {
  int ignored = 0;
  int& why = out_errno != nullptr ? *out_errno : ignored;
  sockaddr_un addr{};
  if (path.size() > channel_path_limit()) {
    why = ENAMETOOLONG;
    return ConnectResult::kFailed;
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    why = errno;
    return ConnectResult::kFailed;
  }
  int rc;
  do {
    rc = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) {
    const int err = errno;
    close(fd);
    why = err;
    return (err == ENOENT || err == ECONNREFUSED) ? ConnectResult::kNoServer
                                                  : ConnectResult::kFailed;
  }
  // The socket connected to must be the path itself, bound by its server under this name: a
  // link in the folder would otherwise send one session's statements (TERM among them) to
  // another. The server binds the full path, so its last name is the session's.
  struct stat st;
  sockaddr_un peer{};
  socklen_t peer_len = sizeof peer;
  std::string other;
  bool own = lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
  if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) == 0 &&
      peer_len > offsetof(sockaddr_un, sun_path) && peer.sun_path[0] != '\0') {
    peer.sun_path[sizeof peer.sun_path - 1] = '\0';
    other = LastName(peer.sun_path);
    own = own && other == LastName(path);
  } else {
    own = false;
  }
  if (!own) {
    close(fd);
    why = ELOOP;
    if (out_other != nullptr) {
      *out_other = other;
    }
    return ConnectResult::kNotItsOwn;
  }
  *out_fd = fd;
  return ConnectResult::kConnected;
}

std::string channel_lock_path(const std::string& socket_path) { return socket_path + ".lock"; }

namespace {

// The bytes of the lock file that stand for the id's claim and for the hold (channel_lock_path).
constexpr off_t kClaimByte = 0;
constexpr off_t kHoldByte = 1;

int lock_byte(int fd, off_t at, short type) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = 1;
  return fcntl(fd, F_OFD_SETLK, &lock);
}

}  // namespace

bool take_channel_lock(int fd) { return lock_byte(fd, kClaimByte, F_WRLCK) == 0; }

bool take_channel_hold(int fd, std::chrono::milliseconds limit) {
  // The server before has answered TERM and ends its session layer: about a millisecond, more
  // when the machine is busy.
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (lock_byte(fd, kHoldByte, F_WRLCK) == 0) {
      return true;
    }
    if ((errno != EAGAIN && errno != EACCES) || std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    usleep(500);
  }
}

void release_channel_claim(int fd) { lock_byte(fd, kClaimByte, F_UNLCK); }

int open_channel_lock(const std::string& lock_path, std::chrono::milliseconds hold_limit) {
  // A round that finds the file removed under it follows the end of the server before; a few
  // cover servers of the id that start and end one after another meanwhile.
  constexpr int kAttempts = 8;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const int fd = nbos_open_lock_file(lock_path.c_str());
    if (fd < 0) {
      return -1;
    }
    if (!take_channel_lock(fd) || !take_channel_hold(fd, hold_limit)) {
      close(fd);
      errno = EAGAIN;
      return -1;
    }
    // Only a holder of the hold removes the file, and it holds it until it has: once the hold
    // is ours, the file at the path stays there.
    if (nbos_path_names_open_file(lock_path.c_str(), fd) != 0) {
      return fd;
    }
    close(fd);
  }
  errno = EAGAIN;
  return -1;
}

void remove_channel_lock_file(const std::string& lock_path, int fd) {
  if (fd < 0 || lock_byte(fd, kHoldByte, F_WRLCK) != 0) {
    return;  // another server still ends with the file
  }
  // A server of the id that claimed the file meanwhile waits for our hold: it keeps the file.
  // One that takes its claim after this look, before the removal, finds the file gone once it
  // has the hold, and opens the path again.
  struct flock claim {};
  claim.l_type = F_WRLCK;
  claim.l_whence = SEEK_SET;
  claim.l_start = kClaimByte;
  claim.l_len = 1;
  if (fcntl(fd, F_OFD_GETLK, &claim) != 0 || claim.l_type != F_UNLCK) {
    return;
  }
  if (nbos_path_names_open_file(lock_path.c_str(), fd) != 0) {
    unlink(lock_path.c_str());
  }
}

bool channel_lock_held(const std::string& lock_path) {
  const int fd = open(lock_path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) {
    return errno != ENOENT;
  }
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;
  lock.l_start = kClaimByte;
  lock.l_len = 1;
  const bool asked = fcntl(fd, F_OFD_GETLK, &lock) == 0;
  close(fd);
  return !asked || lock.l_type != F_UNLCK;
}

bool socket_peer_uid(int fd, uid_t* out_uid) {
  ucred cred{};
  socklen_t len = sizeof cred;
  if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred) {
    return false;
  }
  *out_uid = cred.uid;
  return true;
}

bool read_exact(int fd, void* buf, size_t count) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  while (done < count) {
    ssize_t r = read(fd, p + done, count - done);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      return false;
    }
    done += static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const void* buf, size_t count) {
  const auto* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < count) {
    ssize_t w = send(fd, p + done, count - done, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) {
      continue;
    }
    if (w <= 0) {
      return false;
    }
    done += static_cast<size_t>(w);
  }
  return true;
}

bool set_receive_timeout(int fd, int seconds) {
  timeval tv{};
  tv.tv_sec = seconds;
  return setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) == 0;
}

TimedRead read_exact_until(int fd, void* buf, size_t count, ChannelClock::time_point deadline) {
  auto* p = static_cast<char*>(buf);
  size_t done = 0;
  // What is already there is taken at once; poll waits only when the socket has nothing.
  bool wait_first = false;
  while (done < count) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - ChannelClock::now());
    if (left.count() <= 0) {
      return TimedRead::kTimedOut;
    }
    if (wait_first) {
      pollfd pfd{fd, POLLIN, 0};
      const int ready =
          poll(&pfd, 1, left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count()));
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      if (ready < 0) {
        return TimedRead::kClosed;
      }
      if (ready == 0) {
        continue;  // the loop's check says whether the deadline has passed
      }
    }
    const ssize_t r = recv(fd, p + done, count - done, MSG_DONTWAIT);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      wait_first = true;
      continue;
    }
    if (r <= 0) {
      return TimedRead::kClosed;
    }
    wait_first = true;  // a short read emptied the socket
    done += static_cast<size_t>(r);
  }
  return TimedRead::kDone;
}

ssize_t send_parts_now(int fd, iovec* parts, size_t count) {
  msghdr message{};
  message.msg_iov = parts;
  message.msg_iovlen = count;
  for (;;) {
    const ssize_t w = sendmsg(fd, &message, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (w >= 0 || errno != EINTR) {
      return w;
    }
  }
}

bool write_all_until(int fd, const ChannelPiece* pieces, size_t count,
                     ChannelClock::time_point deadline) {
  constexpr size_t kMaxPieces = 4;
  if (count > kMaxPieces) {
    return false;
  }
  iovec parts[kMaxPieces];
  size_t left_parts = 0;
  for (size_t i = 0; i < count; ++i) {
    if (pieces[i].len != 0) {
      parts[left_parts++] = iovec{const_cast<void*>(pieces[i].data), pieces[i].len};
    }
  }
  iovec* next = parts;
  while (left_parts > 0) {
    // Checked on every round, so that a reader taking a byte now and then cannot stretch it.
    if (ChannelClock::now() >= deadline) {
      return false;
    }
    const ssize_t w = send_parts_now(fd, next, left_parts);
    if (w < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - ChannelClock::now());
      if (left.count() <= 0) {
        continue;  // the check at the top ends it
      }
      pollfd pfd{fd, POLLOUT, 0};
      const int ready =
          poll(&pfd, 1, left.count() > INT32_MAX ? INT32_MAX : static_cast<int>(left.count()));
      if (ready < 0 && errno != EINTR) {
        return false;
      }
      continue;  // ready, interrupted or timed out: the next round tells
    }
    if (w <= 0) {
      return false;
    }
    // Step over what went out: whole pieces first, then into the one that went out in part.
    size_t sent = static_cast<size_t>(w);
    while (left_parts > 0 && sent >= next->iov_len) {
      sent -= next->iov_len;
      ++next;
      --left_parts;
    }
    if (left_parts > 0) {
      next->iov_base = static_cast<char*>(next->iov_base) + sent;
      next->iov_len -= sent;
    }
  }
  return true;
}
