// Session pipes over Unix-domain stream sockets in a per-user folder, and the
// read/write calls shared by files and pipes.
#include <errno.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/nbos_file.h"
#include "platform/nbos_object.h"
#include "platform/nbos_process.h"
#include "platform/nbos_sync.h"

namespace {

using Kind = nbos_object::Kind;

constexpr const char kWindowsPipePrefix[] = "\\\\.\\pipe\\";

// The socket name of a pipe name, or "" when the name cannot be one: a name
// may not reach outside the pipe folder.
std::string PipeLeaf(const char* name) {
  if (name == nullptr) {
    return "";
  }
  std::string leaf(name);
  if (leaf.rfind(kWindowsPipePrefix, 0) == 0) {
    leaf.erase(0, sizeof kWindowsPipePrefix - 1);
  }
  if (leaf.empty() || leaf == "." || leaf == ".." || leaf.find('/') != std::string::npos ||
      leaf.find('\\') != std::string::npos) {
    return "";
  }
  return leaf;
}

bool IsPipeName(const char* name) {
  return name != nullptr && strncmp(name, kWindowsPipePrefix, sizeof kWindowsPipePrefix - 1) == 0;
}

bool SocketAddress(const char* name, sockaddr_un* out, std::string* out_path) {
  std::string leaf = PipeLeaf(name);
  char dir[sizeof(out->sun_path)];
  if (leaf.empty() || !nbos_get_pipe_dir(dir, sizeof dir)) {
    return false;
  }
  std::string path = std::string(dir) + leaf;
  if (path.size() >= sizeof(out->sun_path)) {
    return false;
  }
  memset(out, 0, sizeof *out);
  out->sun_family = AF_UNIX;
  memcpy(out->sun_path, path.c_str(), path.size() + 1);
  *out_path = path;
  return true;
}

// Only a peer running as our own user may use a session pipe.
bool PeerIsSameUser(int fd) {
  ucred cred{};
  socklen_t len = sizeof cred;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == geteuid();
}

bool SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) {
    return false;
  }
  flags = on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK);
  return fcntl(fd, F_SETFL, flags) == 0;
}

enum class Accept { kConnected, kNone, kFailed };

// One accept on the listening socket. A client of another user is dropped
// and counts as no client.
Accept TryAccept(nbos_handle pipe) {
  int fd = accept4(pipe->fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED) {
      return Accept::kNone;
    }
    return Accept::kFailed;
  }
  if (!PeerIsSameUser(fd)) {
    close(fd);
    return Accept::kNone;
  }
  pipe->conn_fd = fd;
  return Accept::kConnected;
}

// The descriptor that reads and writes go to.
int IoFd(nbos_handle h) {
  if (h == nullptr) {
    return -1;
  }
  switch (h->kind) {
    case Kind::kFile:
    case Kind::kPipeClient:
      return h->fd;
    case Kind::kPipeServer:
      return h->conn_fd;
    default:
      return -1;
  }
}

}  // namespace

int nbos_get_pipe_dir(char* dst, size_t size) {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  std::string dir = (runtime != nullptr && runtime[0] == '/')
                        ? std::string(runtime) + "/dorix"
                        : "/tmp/dorix-" + std::to_string(geteuid());
  if (!nbos_internal::EnsurePrivateDir(dir)) {
    return 0;
  }
  dir.push_back('/');
  if (dst == nullptr || dir.size() + 1 > size) {
    return 0;
  }
  memcpy(dst, dir.c_str(), dir.size() + 1);
  return 1;
}

int nbos_remove_stale_socket(const char* path, int* out_errno) {
  int ignored = 0;
  int& why = out_errno != nullptr ? *out_errno : ignored;
  why = 0;
  struct stat st;
  if (lstat(path, &st) != 0) {
    why = errno;
    return why == ENOENT ? NBOS_SOCKET_PATH_FREE : NBOS_SOCKET_NOT_EXAMINED;
  }
  if (!S_ISSOCK(st.st_mode)) {
    return NBOS_SOCKET_NOT_A_SOCKET;
  }
  if (st.st_uid != geteuid()) {
    return NBOS_SOCKET_OTHER_OWNER;
  }
  sockaddr_un addr{};
  const size_t len = strlen(path);
  if (len >= sizeof addr.sun_path) {
    why = ENAMETOOLONG;
    return NBOS_SOCKET_NOT_PROBED;
  }
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path, len + 1);
  const int probe = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe < 0) {
    why = errno;
    return NBOS_SOCKET_NOT_PROBED;
  }
  const int connected = connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  const int connect_errno = errno;
  close(probe);
  if (connected == 0) {
    return NBOS_SOCKET_LIVE;
  }
  if (connect_errno != ECONNREFUSED) {
    why = connect_errno;
    return NBOS_SOCKET_NOT_PROBED;
  }
  if (unlink(path) != 0 && errno != ENOENT) {
    why = errno;
    return NBOS_SOCKET_NOT_REMOVED;
  }
  return NBOS_SOCKET_PATH_FREE;
}

nbos_handle nbos_create_named_pipe(const char* name) {
  sockaddr_un addr;
  std::string path;
  if (!SocketAddress(name, &addr, &path)) {
    return nullptr;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return nullptr;
  }
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // Only a socket that an ended process of ours left is replaced.
    if (errno != EADDRINUSE || nbos_remove_stale_socket(path.c_str(), nullptr) != 0 ||
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      close(fd);
      return nullptr;
    }
  }
  // Only the owner connects, whatever the umask left on the bound socket.
  if (chmod(path.c_str(), 0600) != 0 || listen(fd, 16) != 0) {
    close(fd);
    unlink(path.c_str());
    return nullptr;
  }
  auto* h = new (std::nothrow) nbos_object(Kind::kPipeServer);
  if (h == nullptr) {
    close(fd);
    unlink(path.c_str());
    return nullptr;
  }
  h->fd = fd;
  h->socket_path = path;
  return h;
}

int nbos_connect_pipe_ex(nbos_handle pipe, nbos_handle abort_event, const int32_t* timeout_ms) {
  if (pipe == nullptr || pipe->kind != Kind::kPipeServer) {
    return 0;
  }
  if (pipe->conn_fd >= 0) {
    return 1;  // still connected to the last client
  }
  if (timeout_ms == nullptr || *timeout_ms == -1) {
    for (;;) {
      Accept a = TryAccept(pipe);
      if (a != Accept::kNone) {
        return a == Accept::kConnected ? 1 : 0;
      }
    }
  }
  if (!SetNonBlocking(pipe->fd, true)) {
    return 0;
  }
  int result = 2;
  // One deadline for the whole wait: summing each step's rounded milliseconds would end it early.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(*timeout_ms);
  while (std::chrono::steady_clock::now() < deadline) {
    Accept a = TryAccept(pipe);
    if (a != Accept::kNone) {
      result = a == Accept::kConnected ? 1 : 0;
      break;
    }
    if (abort_event != nullptr && nbos_wait_for_single(abort_event, 0) == 0) {
      result = 0;
      break;
    }
    nbos_sleep(10);
  }
  if (!SetNonBlocking(pipe->fd, false)) {
    result = 0;
  }
  return result;
}

int nbos_connect_pipe(nbos_handle pipe, const int32_t* timeout_ms) {
  return nbos_connect_pipe_ex(pipe, nullptr, timeout_ms);
}

int nbos_disconnect_pipe(nbos_handle pipe) {
  if (pipe == nullptr || pipe->kind != Kind::kPipeServer || pipe->conn_fd < 0) {
    return 0;
  }
  close(pipe->conn_fd);
  pipe->conn_fd = -1;
  return 1;
}

nbos_handle nbos_open_existing(const char* name, uint32_t access) {
  if (!IsPipeName(name)) {
    return nbos_open_file(name, access & (NBOS_OPEN_READ | NBOS_OPEN_WRITE));
  }
  sockaddr_un addr;
  std::string path;
  if (!SocketAddress(name, &addr, &path)) {
    return nullptr;
  }
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return nullptr;
  }
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || !PeerIsSameUser(fd)) {
    close(fd);
    return nullptr;
  }
  auto* h = new (std::nothrow) nbos_object(Kind::kPipeClient);
  if (h == nullptr) {
    close(fd);
    return nullptr;
  }
  h->fd = fd;
  return h;
}

int nbos_read_file(nbos_handle h, void* buf, size_t count, size_t* out_count) {
  if (out_count != nullptr) {
    *out_count = 0;
  }
  int fd = IoFd(h);
  if (fd < 0 || (buf == nullptr && count > 0)) {
    return 0;
  }
  ssize_t r;
  do {
    r = read(fd, buf, count);
  } while (r < 0 && errno == EINTR);
  if (r < 0) {
    return 0;
  }
  if (out_count != nullptr) {
    *out_count = static_cast<size_t>(r);
  }
  return 1;
}

int nbos_write_file(nbos_handle h, const void* buf, size_t count, size_t* out_count) {
  if (out_count != nullptr) {
    *out_count = 0;
  }
  int fd = IoFd(h);
  if (fd < 0 || (buf == nullptr && count > 0)) {
    return 0;
  }
  const bool socket_end = h->kind != Kind::kFile;
  const char* p = static_cast<const char*>(buf);
  size_t done = 0;
  while (done < count) {
    // A peer that went away must give an error, not SIGPIPE.
    ssize_t w = socket_end ? send(fd, p + done, count - done, MSG_NOSIGNAL)
                           : write(fd, p + done, count - done);
    if (w < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  if (out_count != nullptr) {
    *out_count = done;
  }
  return 1;
}
