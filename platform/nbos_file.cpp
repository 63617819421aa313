#include "platform/nbos_file.h"

#include <fcntl.h>
#include <glob.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "platform/nbos_object.h"
#include "platform/nbos_process.h"
#include "platform/nbos_sync.h"
#include "platform/nbos_text.h"

namespace {

using Kind = nbos_object::Kind;

constexpr size_t kMaxFolderLen = 259;
constexpr size_t kPathBufLen = 4096;

int OpenFlags(uint32_t flags) {
  int access = O_RDONLY;
  if ((flags & NBOS_OPEN_READ) && (flags & NBOS_OPEN_WRITE)) {
    access = O_RDWR;
  } else if (flags & NBOS_OPEN_WRITE) {
    access = O_WRONLY;
  }
  int f = access;
  if (flags & NBOS_OPEN_CREATE_ALWAYS) {
    // A file we create is never made or emptied through a link.
    f |= O_CREAT | O_TRUNC | O_NOFOLLOW;
  }
  if (!(flags & NBOS_OPEN_INHERIT)) {
    f |= O_CLOEXEC;
  }
  return f;
}

// Copies source to target (created 0600 first, then given source's mode) and
// syncs it, so that a move across file systems is on disk before the source
// goes away.
bool CopyContents(const char* source, const char* target, bool fail_if_exists) {
  int in = open(source, O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    return false;
  }
  struct stat st;
  if (fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(in);
    return false;
  }
  int out =
      open(target,
           O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (fail_if_exists ? O_EXCL : O_TRUNC), 0600);
  if (out < 0) {
    close(in);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t r = read(in, buf, sizeof buf);
    if (r < 0 && errno == EINTR) {
      continue;
    }
    if (r <= 0) {
      ok = r == 0;
      break;
    }
    if (!nbos_write_all_fd(out, buf, static_cast<size_t>(r))) {
      ok = false;
      break;
    }
  }
  ok = ok && fchmod(out, st.st_mode & 07777) == 0 && fsync(out) == 0;
  ok = close(out) == 0 && ok;
  close(in);
  if (!ok) {
    unlink(target);
  }
  return ok;
}

int LockRange(int fd, short type, int64_t start, int64_t len) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(len);
  return fcntl(fd, F_OFD_SETLK, &fl);
}

// The descriptor to lock on: a write lock needs a writable description and a
// read lock a readable one, so a handle opened otherwise locks through a
// second description of the same file, which it keeps until unlocked.
int LockFd(nbos_handle h, short type) {
  int mode = fcntl(h->fd, F_GETFL) & O_ACCMODE;
  bool fits = type == F_WRLCK ? mode != O_RDONLY : mode != O_WRONLY;
  if (fits) {
    return h->fd;
  }
  if (h->lock_fd < 0) {
    char self[64];
    snprintf(self, sizeof self, "/proc/self/fd/%d", h->fd);
    h->lock_fd = open(self, (type == F_WRLCK ? O_WRONLY : O_RDONLY) | O_CLOEXEC);
  }
  return h->lock_fd;
}

std::atomic<int> g_temp_counter{0};

// The folder part of a temporary name, with its trailing "/".
bool TempFolder(const char* folder, std::string* out) {
  if (folder == nullptr) {
    char dir[kPathBufLen];
    if (!nbos_get_private_temp_dir(dir, sizeof dir)) {
      return false;
    }
    *out = dir;
    return true;
  }
  size_t len = strlen(folder);
  if (len == 0 || len > kMaxFolderLen) {
    return false;
  }
  *out = folder;
  if (out->back() != '/') {
    out->push_back('/');
  }
  return true;
}

}  // namespace

void nbos_internal::CloseFileObject(nbos_object* h) {
  if (h->lock_fd >= 0) {
    close(h->lock_fd);
  }
  if (h->conn_fd >= 0) {
    close(h->conn_fd);
  }
  if (h->fd >= 0) {
    close(h->fd);
  }
  if (!h->delete_on_close.empty()) {
    unlink(h->delete_on_close.c_str());
  }
  if (!h->socket_path.empty()) {
    unlink(h->socket_path.c_str());
  }
  h->fd = h->conn_fd = h->lock_fd = -1;
}

bool nbos_internal::EnsurePrivateDir(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
    return false;
  }
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

nbos_handle nbos_open_file(const char* name, uint32_t flags) {
  if (name == nullptr || (flags & (NBOS_OPEN_READ | NBOS_OPEN_WRITE)) == 0) {
    return nullptr;
  }
  int fd = open(name, OpenFlags(flags), 0600);
  if (fd < 0) {
    return nullptr;
  }
  auto* h = new (std::nothrow) nbos_object(Kind::kFile);
  if (h == nullptr) {
    close(fd);
    return nullptr;
  }
  h->fd = fd;
  if (flags & NBOS_OPEN_SEQUENTIAL) {
    posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  }
  if (flags & NBOS_OPEN_DELETE_ON_CLOSE) {
    h->delete_on_close = name;
  }
  return h;
}

size_t nbos_read(nbos_handle h, void* buf, size_t count) {
  size_t n = 0;
  return nbos_read_file(h, buf, count, &n) ? n : 0;
}

size_t nbos_write(nbos_handle h, const void* buf, size_t count) {
  size_t n = 0;
  return nbos_write_file(h, buf, count, &n) ? n : 0;
}

int nbos_get_handle_size(nbos_handle h, int64_t* out_size) {
  struct stat st;
  if (!nbos_internal::HasFd(h) || fstat(h->fd, &st) != 0) {
    return 0;
  }
  if (out_size != nullptr) {
    *out_size = st.st_size;
  }
  return 1;
}

int64_t nbos_get_file_size(const char* name) {
  char path[kPathBufLen];
  struct stat st;
  if (!nbos_find_first_file(name, path, sizeof path) || stat(path, &st) != 0) {
    return -1;
  }
  return st.st_size;
}

int nbos_lock_file_region(nbos_handle h, int flags, uint32_t timeout_ms) {
  if (h == nullptr || h->kind != Kind::kFile) {
    return 0;
  }
  const short type = (flags & NBOS_LOCK_EXCLUSIVE) ? F_WRLCK : F_RDLCK;
  const int fd = LockFd(h, type);
  if (fd < 0) {
    return 0;
  }
  const int64_t start = nbos_internal::MonotonicMs();
  for (;;) {
    if (LockRange(fd, type, NBOS_LOCK_OFFSET, 1) == 0) {
      return 1;
    }
    if (errno != EAGAIN && errno != EACCES && errno != EINTR) {
      return 0;
    }
    // The clock counts whole milliseconds, so the start may lie up to one before the real
    // one: only a count past the time-out has surely waited for all of it.
    if (timeout_ms == 0 || nbos_internal::MonotonicMs() - start > timeout_ms) {
      return 0;
    }
    nbos_sleep(10);
  }
}

int nbos_unlock_file_region(nbos_handle h) {
  if (h == nullptr || h->kind != Kind::kFile) {
    return 0;
  }
  int fd = h->lock_fd >= 0 ? h->lock_fd : h->fd;
  int ok = LockRange(fd, F_UNLCK, NBOS_LOCK_OFFSET, 1) == 0;
  if (h->lock_fd >= 0) {
    close(h->lock_fd);
    h->lock_fd = -1;
  }
  return ok;
}

int nbos_lock_stream(FILE* stream) {
  if (stream == nullptr) {
    return 1;
  }
  int fd = fileno(stream);
  short type = (fcntl(fd, F_GETFL) & O_ACCMODE) == O_RDONLY ? F_RDLCK : F_WRLCK;
  return LockRange(fd, type, NBOS_LOCK_OFFSET, NBOS_LOCK_OFFSET) == 0 ? 0 : 1;
}

int nbos_unlock_stream(FILE* stream) {
  if (stream == nullptr) {
    return 1;
  }
  return LockRange(fileno(stream), F_UNLCK, NBOS_LOCK_OFFSET, NBOS_LOCK_OFFSET) == 0 ? 0 : 1;
}

int nbos_truncate_file(FILE* stream) {
  if (stream == nullptr || fflush(stream) != 0) {
    return 0;
  }
  off_t pos = ftello(stream);
  return pos >= 0 && ftruncate(fileno(stream), pos) == 0;
}

int nbos_open_regular_file(const char* path, int flags, mode_t mode, int* out_fd) {
  *out_fd = -1;
  if (path == nullptr) {
    errno = EINVAL;
    return NBOS_OPEN_REGULAR_FAILED;
  }
  // What is not there yet is left to the open (O_CREAT makes a regular file).
  struct stat st;
  const int examined = (flags & O_NOFOLLOW) != 0 ? lstat(path, &st) : stat(path, &st);
  if (examined == 0 && !S_ISREG(st.st_mode) &&
      !((flags & O_NOFOLLOW) != 0 && S_ISLNK(st.st_mode))) {
    return NBOS_OPEN_REGULAR_NOT_REGULAR;
  }
  const int fd = open(path, flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, mode);
  if (fd < 0) {
    return NBOS_OPEN_REGULAR_FAILED;
  }
  if (fstat(fd, &st) != 0) {
    const int err = errno;
    close(fd);
    errno = err;
    return NBOS_OPEN_REGULAR_FAILED;
  }
  if (!S_ISREG(st.st_mode)) {
    close(fd);
    return NBOS_OPEN_REGULAR_NOT_REGULAR;
  }
  // Reads of a regular file never wait anyway; the flag goes so that the caller gets the
  // descriptor it asked for.
  if ((flags & O_NONBLOCK) == 0) {
    const int now = fcntl(fd, F_GETFL);
    if (now < 0 || fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0) {
      const int err = errno;
      close(fd);
      errno = err;
      return NBOS_OPEN_REGULAR_FAILED;
    }
  }
  *out_fd = fd;
  return NBOS_OPEN_REGULAR_OK;
}

int nbos_path_names_open_file(const char* path, int fd) {
  struct stat named {};
  struct stat held {};
  return path != nullptr && lstat(path, &named) == 0 && fstat(fd, &held) == 0 &&
                 named.st_dev == held.st_dev && named.st_ino == held.st_ino
             ? 1
             : 0;
}

int nbos_open_lock_file(const char* path) {
  if (path == nullptr) {
    errno = EINVAL;
    return -1;
  }
  // Made with O_EXCL, so that only a file this call created has its mode set; one that is
  // there already is opened as it is. A few rounds cover a file removed between the two opens.
  for (int round = 0; round < 3; ++round) {
    int fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) {
      if (fchmod(fd, 0600) != 0) {
        const int err = errno;
        close(fd);
        unlink(path);
        errno = err;
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) {
      return -1;
    }
    fd = open(path, O_RDWR | O_CLOEXEC | O_NOFOLLOW);
    if (fd >= 0 || errno != ENOENT) {
      return fd;
    }
  }
  errno = ENOENT;
  return -1;
}

int nbos_wipe_file(const char* name) {
  struct stat st;
  if (name == nullptr || lstat(name, &st) != 0 || !S_ISREG(st.st_mode)) {
    return -1;
  }
  const bool made_writable = (st.st_mode & S_IWUSR) == 0;
  if (made_writable && chmod(name, st.st_mode | S_IWUSR) != 0) {
    return -1;
  }
  int fd = open(name, O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
  struct stat now;
  if (fd < 0 || fstat(fd, &now) != 0) {
    if (fd >= 0) {
      close(fd);
    }
    if (made_writable) {
      chmod(name, st.st_mode & 07777);
    }
    return -1;
  }
  static const char kZeros[4096] = {};
  bool ok = true;
  for (off_t left = now.st_size; left > 0 && ok;) {
    size_t block =
        left < static_cast<off_t>(sizeof kZeros) ? static_cast<size_t>(left) : sizeof kZeros;
    ok = nbos_write_all_fd(fd, kZeros, block) != 0;
    left -= static_cast<off_t>(block);
  }
  // Without the sync the zeros may never reach the disk before the unlink.
  ok = fsync(fd) == 0 && ok;
  close(fd);
  ok = unlink(name) == 0 && ok;
  return ok ? 0 : -1;
}

int nbos_move_file(const char* source, const char* target, int fail_if_exists) {
  if (source == nullptr || target == nullptr) {
    return 0;
  }
  int r = fail_if_exists ? renameat2(AT_FDCWD, source, AT_FDCWD, target, RENAME_NOREPLACE)
                         : rename(source, target);
  if (r == 0) {
    return 1;
  }
  if (errno != EXDEV) {
    return 0;
  }
  if (!CopyContents(source, target, fail_if_exists != 0)) {
    return 0;
  }
  return unlink(source) == 0;
}

int nbos_replace_file(const char* path, const void* data, size_t len, int mode_policy) {
  if (data == nullptr && len > 0) {
    errno = EINVAL;
    return NBOS_REPLACE_CREATE_FAILED;
  }
  return nbos_replace_file_with(
      path, mode_policy, [&](int fd) { return nbos_write_all_fd(fd, data, len) != 0; });
}

int nbos_replace_file_with(const char* path, int mode_policy,
                           const std::function<bool(int fd)>& write_contents) {
  if (path == nullptr || *path == '\0') {
    errno = EINVAL;
    return NBOS_REPLACE_CREATE_FAILED;
  }
  struct stat old {};
  bool had_file = false;
  if (lstat(path, &old) == 0) {
    if (!S_ISREG(old.st_mode)) {
      errno = S_ISDIR(old.st_mode) ? EISDIR : S_ISLNK(old.st_mode) ? ELOOP : EINVAL;
      return NBOS_REPLACE_NOT_REGULAR;
    }
    had_file = true;
  }
  std::string temp = std::string(path) + ".XXXXXX";
  const int fd = mkstemp(temp.data());  // O_EXCL: never follows a link either
  if (fd < 0) {
    return NBOS_REPLACE_CREATE_FAILED;
  }
  const mode_t mode =
      mode_policy == NBOS_REPLACE_KEEP_MODE && had_file ? (old.st_mode & 0777) : 0600;
  bool ok = fchmod(fd, mode) == 0;
  if (ok && had_file && fchown(fd, old.st_uid, old.st_gid) != 0) {
    // Only root may give a file away; anyone else writes a file of their own.
  }
  ok = ok && write_contents(fd) && fsync(fd) == 0;
  int error = errno;
  if (close(fd) != 0 && ok) {
    ok = false;
    error = errno;
  }
  // rename replaces whatever is at the path by then, a link included, and never writes
  // through it.
  if (ok && rename(temp.c_str(), path) != 0) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    unlink(temp.c_str());
    errno = error;
    return NBOS_REPLACE_WRITE_FAILED;
  }
  return NBOS_REPLACE_OK;
}

namespace {

// What a file's mode says lies at its path, as nbos_path_kind names it.
int PathKindOfMode(mode_t mode) {
  if (S_ISREG(mode)) return NBOS_PATH_REGULAR;
  if (S_ISDIR(mode)) return NBOS_PATH_FOLDER;
  if (S_ISLNK(mode)) return NBOS_PATH_LINK;
  if (S_ISFIFO(mode)) return NBOS_PATH_FIFO;
  if (S_ISSOCK(mode)) return NBOS_PATH_SOCKET;
  return NBOS_PATH_DEVICE;
}

}  // namespace

int nbos_path_kind(const char* path) {
  struct stat st {};
  if (path == nullptr || lstat(path, &st) != 0) {
    return NBOS_PATH_MISSING;
  }
  return PathKindOfMode(st.st_mode);
}

std::string nbos_regular_file_problem(const char* path, bool follow_links) {
  struct stat st {};
  if (path == nullptr) {
    return "it does not exist";
  }
  if ((follow_links ? ::stat(path, &st) : ::lstat(path, &st)) != 0) {
    return errno == ENOENT ? "it does not exist" : std::strerror(errno);
  }
  switch (PathKindOfMode(st.st_mode)) {
    case NBOS_PATH_REGULAR:
      return "";
    case NBOS_PATH_FOLDER:
      return "it is a folder";
    case NBOS_PATH_LINK:
      return "it is a symbolic link";
    case NBOS_PATH_FIFO:
      return "it is a FIFO";
    case NBOS_PATH_SOCKET:
      return "it is a socket";
    default:
      return "it is a device";
  }
}

int nbos_read_machine_id_file(const char* path, std::string* out_id, std::string* out_problem) {
  out_id->clear();
  out_problem->clear();
  struct stat st {};
  if (path == nullptr || ::stat(path, &st) != 0) {
    if (path == nullptr || errno == ENOENT || errno == ENOTDIR) {
      return NBOS_MACHINE_ID_NONE;
    }
    *out_problem = std::strerror(errno);
    return NBOS_MACHINE_ID_REFUSED;
  }
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) {
    return NBOS_MACHINE_ID_NONE;
  }
  int fd = -1;
  switch (nbos_open_regular_file(path, O_RDONLY, 0, &fd)) {
    case NBOS_OPEN_REGULAR_OK:
      break;
    case NBOS_OPEN_REGULAR_NOT_REGULAR:
      *out_problem = nbos_regular_file_problem(path);
      return NBOS_MACHINE_ID_REFUSED;
    default:
      if (errno == ENOENT) {
        return NBOS_MACHINE_ID_NONE;
      }
      *out_problem = std::strerror(errno);
      return NBOS_MACHINE_ID_REFUSED;
  }
  // The id and its line end, and room to see that a longer line is none.
  constexpr size_t kIdLen = 32;
  char buffer[kIdLen + 32];
  size_t got = 0;
  while (got < sizeof(buffer)) {
    const ssize_t n = ::read(fd, buffer + got, sizeof(buffer) - got);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      const int error = errno;
      ::close(fd);
      explicit_bzero(buffer, sizeof(buffer));
      *out_problem = std::strerror(error);
      return NBOS_MACHINE_ID_REFUSED;
    }
    if (n == 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  size_t len = 0;
  while (len < got && buffer[len] != '\n') {
    ++len;
  }
  while (len > 0 && (buffer[len - 1] == ' ' || buffer[len - 1] == '\r' || buffer[len - 1] == '\t')) {
    --len;
  }
  bool holds = len == kIdLen;
  bool all_zero = true;
  for (size_t i = 0; holds && i < len; ++i) {
    const char c = buffer[i];
    holds = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    all_zero = all_zero && c == '0';
  }
  if (holds && !all_zero) {
    out_id->assign(buffer, len);
  }
  explicit_bzero(buffer, sizeof(buffer));
  return holds && !all_zero ? NBOS_MACHINE_ID_OK : NBOS_MACHINE_ID_NONE;
}

std::string nbos_folder_problem(const std::string& path, bool writable) {
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  struct stat st {};
  if (::stat(folder.c_str(), &st) != 0) {
    return errno == ENOENT    ? "the folder " + folder + " does not exist"
           : errno == ENOTDIR ? folder + " is not a folder"
                              : folder + ": " + std::strerror(errno);
  }
  if (!S_ISDIR(st.st_mode)) {
    return folder + " is not a folder";
  }
  if (writable && ::access(folder.c_str(), W_OK | X_OK) != 0) {
    return folder + ": " + std::strerror(errno);
  }
  return "";
}

int nbos_delete_file(const char* name) {
  if (name == nullptr) {
    return EINVAL;
  }
  return unlink(name) == 0 ? 0 : errno;
}

int nbos_make_dirs(const char* path, mode_t mode) {
  if (path == nullptr || *path == '\0') {
    return 0;
  }
  if (nbos_path_exists(path)) {
    return 1;
  }
  char buf[kPathBufLen];
  size_t len = strlen(path);
  if (len >= sizeof buf) {
    return 0;
  }
  memcpy(buf, path, len + 1);
  // Failures on the way (folders that exist, "/" itself) are expected; what
  // counts is whether the whole path exists at the end.
  for (size_t i = 1; i < len; ++i) {
    if (buf[i] == '/') {
      buf[i] = '\0';
      mkdir(buf, mode);
      buf[i] = '/';
    }
  }
  mkdir(buf, mode);
  return nbos_path_exists(path);
}

int nbos_ensure_trailing_backslash(char* path, size_t size) {
  if (path == nullptr || size == 0) {
    return 0;
  }
  size_t len = strnlen(path, size);
  if (len > 0 && len < size && path[len - 1] != '/' && len + 1 < size) {
    path[len] = '/';
    path[len + 1] = '\0';
  }
  return nbos_path_is_directory(path);
}

namespace {

// ${TMPDIR:-/tmp}/dorix-<uid>, without its trailing "/".
std::string PrivateTempDirPath() {
  const char* tmp = getenv("TMPDIR");
  std::string dir = (tmp != nullptr && tmp[0] == '/') ? tmp : "/tmp";
  while (dir.size() > 1 && dir.back() == '/') {
    dir.pop_back();
  }
  return dir + "/dorix-" + std::to_string(geteuid());
}

int WriteDir(std::string dir, char* dst, size_t size) {
  dir.push_back('/');
  if (dst == nullptr || dir.size() + 1 > size) {
    return 0;
  }
  memcpy(dst, dir.c_str(), dir.size() + 1);
  return 1;
}

}  // namespace

int nbos_get_private_temp_dir(char* dst, size_t size) {
  const std::string dir = PrivateTempDirPath();
  if (!nbos_internal::EnsurePrivateDir(dir)) {
    return 0;
  }
  return WriteDir(dir, dst, size);
}

int nbos_private_temp_dir_name(char* dst, size_t size) {
  return WriteDir(PrivateTempDirPath(), dst, size);
}

int nbos_find_private_temp_dir(char* dst, size_t size) {
  const std::string dir = PrivateTempDirPath();
  struct stat st;
  if (lstat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != geteuid() ||
      (st.st_mode & 077) != 0) {
    return 0;
  }
  return WriteDir(dir, dst, size);
}

char* nbos_make_temp_file_name(char* dst, const char* folder, size_t size) {
  std::string dir;
  if (dst == nullptr || !TempFolder(folder, &dir)) {
    return nullptr;
  }
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  int64_t counter = int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
  char name[261];
  int n =
      nbos_snprintf(name, sizeof name, "ts%05d%05d%016" PRId64 "%06d.tmp",
                    static_cast<int>(nbos_get_process_id()), static_cast<int>(nbos_get_thread_id()),
                    counter, g_temp_counter.fetch_add(1) + 1);
  if (n < 0 || dir.size() + static_cast<size_t>(n) + 1 > size) {
    return nullptr;
  }
  memcpy(dst, dir.data(), dir.size());
  memcpy(dst + dir.size(), name, static_cast<size_t>(n) + 1);
  return dst;
}

int nbos_create_workspace_file(char* dst, const char* base, size_t size) {
  std::string dir;
  if (dst == nullptr || !TempFolder(base, &dir)) {
    return 0;
  }
  if (base != nullptr) {
    // A folder of the settings may be shared (/tmp): the file goes into the user's own folder
    // inside it, so that no other user can put or replace anything under the file's name.
    dir += "dorix-" + std::to_string(geteuid());
    if (!nbos_internal::EnsurePrivateDir(dir)) {
      return 0;
    }
    dir.push_back('/');
  }
  constexpr char kName[] = "tsXXXXXX.tmp";
  constexpr int kSuffixLen = 4;  // ".tmp"
  const std::string templ = dir + kName;
  if (templ.size() + 1 > size) {
    return 0;
  }
  memcpy(dst, templ.c_str(), templ.size() + 1);
  const int fd = mkostemps(dst, kSuffixLen, O_CLOEXEC);
  if (fd < 0) {
    dst[0] = '\0';
    return 0;
  }
  close(fd);
  return 1;
}

nbos_handle nbos_create_temp_file(char* dst, const char* folder, size_t size) {
  std::string templ;
  if (dst == nullptr || !TempFolder(folder, &templ)) {
    return nullptr;
  }
  templ += "tsXXXXXX";
  if (templ.size() + 1 > size) {
    return nullptr;
  }
  memcpy(dst, templ.c_str(), templ.size() + 1);
  int fd = mkostemp(dst, O_CLOEXEC);
  if (fd < 0) {
    return nullptr;
  }
  auto* h = new (std::nothrow) nbos_object(Kind::kFile);
  if (h == nullptr) {
    close(fd);
    unlink(dst);
    return nullptr;
  }
  h->fd = fd;
  return h;
}

int nbos_find_in_path(const char* file, char* dst, size_t size, int flags, int* out_found) {
  if (out_found != nullptr) {
    *out_found = 0;
  }
  if (file == nullptr || dst == nullptr || size == 0 || out_found == nullptr) {
    return -1;
  }
  if ((flags & 1) && access(file, F_OK) == 0) {
    char cwd[kPathBufLen];
    if (getcwd(cwd, sizeof cwd) != nullptr) {
      nbos_strncpy(dst, cwd, size);
      *out_found = 1;
      return 0;
    }
  }
  const char* path = getenv("PATH");
  if (path == nullptr || *path == '\0' || strlen(path) >= kPathBufLen) {
    return -1;
  }
  std::string entries(path);
  size_t start = 0;
  for (;;) {
    size_t end = entries.find(':', start);
    std::string entry =
        entries.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (entry.size() >= kPathBufLen) {
      return -1;
    }
    std::string candidate = (entry.empty() ? std::string(".") : entry) + "/" + file;
    if (candidate.size() < kPathBufLen && access(candidate.c_str(), F_OK) == 0) {
      nbos_strncpy(dst, entry.c_str(), size);
      *out_found = 1;
      return 0;
    }
    if (end == std::string::npos) {
      return 0;
    }
    start = end + 1;
  }
}

int nbos_copy_file(const char* source, const char* target, int fail_if_exists) {
  if (source == nullptr || target == nullptr) {
    return 0;
  }
  return CopyContents(source, target, fail_if_exists != 0);
}

int nbos_create_directory(const char* path, mode_t mode) {
  return path != nullptr && mkdir(path, mode) == 0;
}

int nbos_path_exists(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0;
}

int nbos_find_first_file(const char* pattern, char* dst, size_t size) {
  if (pattern == nullptr || dst == nullptr || size == 0) {
    return 0;
  }
  glob_t g{};
  int found = 0;
  if (glob(pattern, GLOB_NOESCAPE, nullptr, &g) == 0 && g.gl_pathc > 0) {
    size_t len = strlen(g.gl_pathv[0]);
    if (len < size) {
      memcpy(dst, g.gl_pathv[0], len + 1);
      found = 1;
    }
  }
  globfree(&g);
  return found;
}

size_t nbos_get_current_directory(char* dst, size_t size) {
  if (dst == nullptr || size == 0 || getcwd(dst, size) == nullptr) {
    return 0;
  }
  return strlen(dst);
}

int64_t nbos_file_length(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_size : -1;
}

const char* nbos_path_find_extension(const char* path) {
  const char* name = nbos_path_find_file_name(path);
  const char* dot = strrchr(name, '.');
  return dot != nullptr ? dot : name + strlen(name);
}

const char* nbos_path_find_file_name(const char* path) {
  const char* slash = strrchr(path, '/');
  return slash != nullptr ? slash + 1 : path;
}

int nbos_path_is_directory(const char* path) {
  struct stat st;
  return path != nullptr && stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

int nbos_path_remove_file_spec(char* path) {
  if (path == nullptr) {
    return 0;
  }
  char* slash = strrchr(path, '/');
  if (slash == nullptr) {
    if (*path == '\0') {
      return 0;
    }
    *path = '\0';
    return 1;
  }
  if (slash == path) {  // keep the root
    if (slash[1] == '\0') {
      return 0;
    }
    slash[1] = '\0';
    return 1;
  }
  *slash = '\0';
  return 1;
}

int nbos_fsetpos(FILE* stream, const fpos_t* pos) { return fsetpos(stream, pos); }

int nbos_write_all_fd(int fd, const void* buf, size_t count) {
  const auto* p = static_cast<const char*>(buf);
  while (count > 0) {
    const ssize_t written = write(fd, p, count);
    if (written < 0) {
      if (errno == EINTR) {
        continue;
      }
      return 0;
    }
    p += written;
    count -= static_cast<size_t>(written);
  }
  return 1;
}
