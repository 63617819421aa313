// The file helpers of CNBGI18NString: POSIX calls on the UTF-8 form of the path it holds.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

namespace {

// Strips the last component; "" for a bare name (the current folder is then meant).
void RemoveLastPathPart(char* path) {
  char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    path[0] = '\0';
  } else if (slash == path) {
    path[1] = '\0';
  } else {
    *slash = '\0';
  }
}

bool CopyContents(int from, int to) {
  char block[64 * 1024];
  for (;;) {
    ssize_t got = read(from, block, sizeof block);
    if (got == 0) {
      return true;
    }
    if (got < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    for (ssize_t done = 0; done < got;) {
      ssize_t put = write(to, block + done, static_cast<size_t>(got - done));
      if (put < 0) {
        if (errno == EINTR) {
          continue;
        }
        return false;
      }
      done += put;
    }
  }
}

}  // namespace

bool CNBGI18NString::PathBytes(char* out, size_t out_size) {
  const char* path = GetUTF8();
  size_t length = std::strlen(path);
  if (length + 1 > out_size) {
    return false;
  }
  std::memcpy(out, path, length + 1);
  return true;
}

int32_t CNBGI18NString::CopyFile(CNBGI18NString& destination, bool failIfExists) {
  char from_path[kMaxPathBytes];
  char to_path[kMaxPathBytes];
  if (!PathBytes(from_path, sizeof from_path) || !destination.PathBytes(to_path, sizeof to_path)) {
    return 0;
  }
  int from = open(from_path, O_RDONLY | O_CLOEXEC);
  if (from < 0) {
    return 0;
  }
  struct stat info;
  if (fstat(from, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(from);
    return 0;
  }
  // The copy is never made or emptied through a link at the destination.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW | (failIfExists ? O_EXCL : O_TRUNC);
  int to = open(to_path, flags, info.st_mode & 0777);
  if (to < 0) {
    close(from);
    return 0;
  }
  bool copied = CopyContents(from, to);
  close(from);
  if (close(to) != 0) {
    copied = false;
  }
  if (!copied) {
    unlink(to_path);
  }
  return copied ? 1 : 0;
}

int32_t CNBGI18NString::FileExists() {
  char path[kMaxPathBytes];
  struct stat info;
  return PathBytes(path, sizeof path) && stat(path, &info) == 0 ? 1 : 0;
}

FILE* CNBGI18NString::FOpen(const char* mode) {
  char path[kMaxPathBytes];
  if (mode == nullptr || !PathBytes(path, sizeof path)) {
    return nullptr;
  }
  if (mode[0] != 'w' && mode[0] != 'a') {
    return std::fopen(path, mode);
  }
  // A mode that creates the file opens it as fopen would, but never through a link: "w"
  // would empty the file the link points to.
  const bool update = std::strchr(mode, '+') != nullptr;
  int flags = (update ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  flags |= mode[0] == 'w' ? O_TRUNC : O_APPEND;
  if (std::strchr(mode, 'x') != nullptr) {
    flags |= O_EXCL;
  }
  const int fd = open(path, flags, 0666);
  if (fd < 0) {
    return nullptr;
  }
  const char plain_mode[3] = {mode[0], update ? '+' : '\0', '\0'};
  FILE* file = fdopen(fd, plain_mode);
  if (file == nullptr) {
    close(fd);
  }
  return file;
}

int64_t CNBGI18NString::GetDiskFreeSpace(int64_t* outFreeMb, int64_t* outTotalMb) {
  char path[kMaxPathBytes];
  if (!PathBytes(path, sizeof path)) {
    return -1;
  }
  RemoveLastPathPart(path);
  struct statvfs volume;
  if (statvfs(path[0] != '\0' ? path : ".", &volume) != 0) {
    return -1;
  }
  // Free bytes are those available to an unprivileged caller, as the system reports them.
  int64_t free_mb = static_cast<int64_t>(
      (static_cast<uint64_t>(volume.f_bavail) * static_cast<uint64_t>(volume.f_frsize)) >> 20);
  int64_t total_mb = static_cast<int64_t>(
      (static_cast<uint64_t>(volume.f_blocks) * static_cast<uint64_t>(volume.f_frsize)) >> 20);
  if (outFreeMb != nullptr) {
    *outFreeMb = free_mb;
  }
  if (outTotalMb != nullptr) {
    *outTotalMb = total_mb;
  }
  return free_mb;
}

int64_t CNBGI18NString::GetFileSize() {
  char path[kMaxPathBytes];
  struct stat info;
  if (!PathBytes(path, sizeof path) || stat(path, &info) != 0) {
    return -1;
  }
  // A folder matches with size 0, as a directory entry reports it.
  return S_ISDIR(info.st_mode) ? 0 : static_cast<int64_t>(info.st_size);
}

int CNBGI18NString::Open(const char* modeLetter) {
  int flags = 0;
  if (modeLetter == nullptr) {
    return -1;
  }
  if (std::strcmp(modeLetter, "w") == 0) {
    flags = O_WRONLY | O_CREAT;
  } else if (std::strcmp(modeLetter, "a") == 0) {
    flags = O_WRONLY | O_CREAT | O_APPEND;
  } else if (std::strcmp(modeLetter, "r") == 0) {
    flags = O_RDONLY;
  } else if (std::strcmp(modeLetter, "t") == 0) {
    flags = O_WRONLY | O_CREAT | O_TRUNC;
  } else {
    return -1;
  }
  char path[kMaxPathBytes];
  if (!PathBytes(path, sizeof path)) {
    return -1;
  }
  // Read and write for the owner only: these files may hold what the system keeps private. A
  // file that may be created is never opened through a link.
  if ((flags & O_CREAT) != 0) {
    flags |= O_NOFOLLOW;
  }
  return open(path, flags | O_CLOEXEC, 0600);
}

int32_t CNBGI18NString::PathStripToRoot() {
  char path[kMaxPathBytes];
  if (!PathBytes(path, sizeof path) || path[0] != '/') {
    return 0;
  }
  AssignUTF8("/", kMaxSizeNotSet);
  return 1;
}

int32_t CNBGI18NString::DeleteFile() {
  char path[kMaxPathBytes];
  if (!PathBytes(path, sizeof path)) {
    return ENAMETOOLONG;
  }
  return unlink(path) == 0 ? 0 : errno;
}

int32_t CNBGI18NString::MoveFile(CNBGI18NString& destination) {
  char from_path[kMaxPathBytes];
  char to_path[kMaxPathBytes];
  if (!PathBytes(from_path, sizeof from_path) || !destination.PathBytes(to_path, sizeof to_path)) {
    return -1;
  }
  // A move never replaces an existing destination.
  if (renameat2(AT_FDCWD, from_path, AT_FDCWD, to_path, RENAME_NOREPLACE) == 0) {
    return 0;
  }
  if (errno != EINVAL && errno != ENOSYS) {
    return -1;
  }
  struct stat info;
  if (lstat(to_path, &info) == 0) {
    return -1;
  }
  return rename(from_path, to_path) == 0 ? 0 : -1;
}
