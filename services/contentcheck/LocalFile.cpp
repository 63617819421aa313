#include "services/contentcheck/LocalFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

LocalFile::~LocalFile() {
  if (fd_ >= 0) {
    ::close(fd_);
  }
}

bool LocalFile::Open(const char* path) {
  if (path == nullptr || fd_ >= 0) {
    return false;
  }
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    return false;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return false;
  }
  fd_ = fd;
  size_ = static_cast<uint64_t>(st.st_size);
  return true;
}

size_t LocalFile::ReadAt(uint64_t offset, void* out, size_t len) const {
  auto* p = static_cast<uint8_t*>(out);
  size_t done = 0;
  while (done < len) {
    const ssize_t n = ::pread(fd_, p + done, len - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}
