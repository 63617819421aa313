#include "nimbrageneric/core/CNBGFileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

#include "nimbrageneric/core/CNBGError.h"
#include "platform/nbos_file.h"

namespace {

constexpr const char* kClassName = "class CNBGFileLock";
// Between two tries while another holder keeps the lock.
constexpr std::chrono::milliseconds kRetryStep{10};

// The lock byte, the one the nbos_ region locks use, so both kinds of lock agree.
struct flock LockRegion(short type) {
  struct flock region = {};
  region.l_type = type;
  region.l_whence = SEEK_SET;
  region.l_start = NBOS_LOCK_OFFSET;
  region.l_len = 1;
  return region;
}

}  // namespace

CNBGFileLock::CNBGFileLock(CNBGWinFSFileName guarded_file, uint32_t wait_ms)
    : path_(guarded_file), wait_ms_(wait_ms) {}

CNBGFileLock::~CNBGFileLock() {
  if (fd_ >= 0) {
    RemoveLockFileWhenLast();
    struct flock region = LockRegion(F_UNLCK);
    fcntl(fd_, F_OFD_SETLK, &region);
    close(fd_);
  }
}

CNBGWinFSFileName CNBGFileLock::GetLockFilePath() const {
  return CNBGWinFSFileName(path_ + kLockSuffix);
}

int CNBGFileLock::LockExclusive() { return Lock(true); }

int CNBGFileLock::LockShared() { return Lock(false); }

int CNBGFileLock::Open(bool exclusive) {
  struct stat guarded = {};
  if (stat(path_.Cstr(), &guarded) != 0) {
    return NBG_RECORD(kClassName, "NBSTM058E", path_.Cstr(), 1, errno);
  }
  // No O_TRUNC: the lock file holds nothing, and other holders keep it open. No links
  // followed: a planted symbolic link must not make us create a file elsewhere.
  const CNBGWinFSFileName lock_path = GetLockFilePath();
  fd_ = nbos_open_lock_file(lock_path.Cstr());
  if (fd_ < 0 && !exclusive && errno == EACCES) {
    // A lock file of another user that we may only read still serves shared locks.
    fd_ = open(lock_path.Cstr(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  }
  if (fd_ < 0) {
    return NBG_RECORD(kClassName, "NBSTM058E", path_.Cstr(), 1, errno);
  }
  return 0;
}

bool CNBGFileLock::HoldsTheNamedLockFile() const {
  return nbos_path_names_open_file(GetLockFilePath().Cstr(), fd_) != 0;
}

int CNBGFileLock::Lock(bool exclusive) {
  // F_OFD_SETLKW cannot be given a time limit without signals, so the non-blocking form is
  // tried until the wait time has passed.
  struct flock region = LockRegion(exclusive ? F_WRLCK : F_RDLCK);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(wait_ms_);
  // A handle that already holds the lock changes its kind; the lock file cannot go meanwhile.
  const bool held = fd_ >= 0;
  for (;;) {
    if (fd_ < 0) {
      if (const int rc = Open(exclusive); rc != 0) {
        return rc;
      }
    }
    if (fcntl(fd_, F_OFD_SETLK, &region) == 0) {
      if (held || HoldsTheNamedLockFile()) {
        exclusive_ = exclusive;
        return 0;
      }
      // The last holder removed the lock file while we waited on it: the lock we got is on a
      // file nobody else finds. Open the file of that name again (made anew if need be).
      close(fd_);
      fd_ = -1;
      continue;
    }
    const int err = errno;
    const bool conflict = err == EAGAIN || err == EACCES;
    if (!conflict || std::chrono::steady_clock::now() - start >= limit) {
      // The handle stays open; Unlock or the destructor closes it.
      return NBG_RECORD(kClassName, "NBSTM058E", path_.Cstr(), 2, err);
    }
    std::this_thread::sleep_for(kRetryStep);
  }
}

void CNBGFileLock::RemoveLockFileWhenLast() const {
  // Only with the exclusive lock: then no other handle holds the file, and one that opened it
  // and waits finds, once it has the lock, that the name leads to its file no longer.
  struct flock region = LockRegion(F_WRLCK);
  if (fcntl(fd_, F_OFD_SETLK, &region) == 0 && HoldsTheNamedLockFile()) {
    (void)unlink(GetLockFilePath().Cstr());
  }
}

int CNBGFileLock::Unlock() {
  if (fd_ < 0) {
    return 0;
  }
  RemoveLockFileWhenLast();
  struct flock region = LockRegion(F_UNLCK);
  if (fcntl(fd_, F_OFD_SETLK, &region) != 0) {
    return NBG_RECORD(kClassName, "NBSTM059E", path_.Cstr(), 1, errno);
  }
  close(fd_);
  fd_ = -1;
  exclusive_ = false;
  return 0;
}
