#include "nimbrageneric/core/CNBGFileLock.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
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
  ReleaseGuardedFile();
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
  on_file_ = false;
  fd_ = nbos_open_lock_file(lock_path.Cstr());
  if (fd_ >= 0) {
    return 0;
  }
  const int made_error = errno;
  if (made_error != EACCES && made_error != EROFS && made_error != EPERM) {
    return NBG_RECORD(kClassName, "NBSTM058E", path_.Cstr(), 1, made_error);
  }
  if (!exclusive) {
    // A lock file of another user that we may only read still serves shared locks.
    fd_ = open(lock_path.Cstr(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd_ >= 0) {
      return 0;
    }
    if (errno != ENOENT && errno != EACCES) {
      return NBG_RECORD(kClassName, "NBSTM058E", path_.Cstr(), 1, errno);
    }
    // No lock file that we may open, and none can be made: the folder may not be written (a
    // folder of root's holding a service user's file), and a lock file there is another user's
    // (a writer's, who may be rewriting the file now). A reader locks the file itself then, on
    // the byte past its data, which every writer locks too while it holds the lock file.
    fd_ = open(path_.Cstr(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) {
      return NBG_RECORD(kClassName, "NBSTM058E", path_.Cstr(), 1, errno);
    }
    on_file_ = true;
    return 0;
  }
  return RefuseRewrite(made_error);
}

int CNBGFileLock::RefuseRewrite(int error) {
  // The exclusive lock is taken to rewrite the file (temporary file and rename in its folder),
  // which the folder does not allow: nothing is begun that would need the rewrite.
  const int rc = NBG_RECORD(kClassName, "NBSTM058E", path_.Cstr(), 1, error);
  const std::string path = path_.Cstr();
  const size_t slash = path.rfind('/');
  const std::string folder =
      slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  // A lock file that is there but may not be opened is another user's (a writer's of a folder
  // that this user may write too): that, not the folder, is what stands in the way.
  const std::string lock_path = GetLockFilePath().Cstr();
  struct stat lock_file = {};
  const bool foreign_lock = lstat(lock_path.c_str(), &lock_file) == 0 &&
                            lock_file.st_uid != geteuid() && access(folder.c_str(), W_OK) == 0;
  const std::string why =
      foreign_lock ? "the lock file " + lock_path + " belongs to user " +
                         std::to_string(lock_file.st_uid) + " and cannot be opened (" +
                         std::strerror(error) + ")"
                   : "the folder " + folder + " cannot be written (" + std::strerror(error) + ")";
  const std::string reason =
      why +
      ", so the file cannot be rewritten: what changes it (a password change) is not done; log on "
      "from it without a change (AUTOCHANGEPASSWORD=NO), or " +
      (foreign_lock ? std::string("remove that lock file once no process of that user uses the "
                                  "file")
                    : std::string("keep it in a folder its user may write"));
  (void)NBG_RECORD(kClassName, "NBSCF001E", path_.Cstr(), reason.c_str());
  return rc;
}

bool CNBGFileLock::HoldsTheNamedLockFile() const {
  return nbos_path_names_open_file(on_file_ ? path_.Cstr() : GetLockFilePath().Cstr(), fd_) != 0;
}

int CNBGFileLock::Lock(bool exclusive) {
  // F_OFD_SETLKW cannot be given a time limit without signals, so the non-blocking form is
  // tried until the wait time has passed.
  struct flock region = LockRegion(exclusive ? F_WRLCK : F_RDLCK);
  const auto start = std::chrono::steady_clock::now();
  const auto limit = std::chrono::milliseconds(wait_ms_);
  // A handle that already holds the lock changes its kind; the lock file cannot go meanwhile.
  const bool held = fd_ >= 0;
  if (held && exclusive && on_file_) {
    return RefuseRewrite(EACCES);
  }
  for (;;) {
    if (fd_ < 0) {
      if (const int rc = Open(exclusive); rc != 0) {
        return rc;
      }
    }
    if (fcntl(fd_, F_OFD_SETLK, &region) == 0) {
      if (held || HoldsTheNamedLockFile()) {
        exclusive_ = exclusive;
        if (!exclusive || on_file_) {
          ReleaseGuardedFile();
          return 0;
        }
        if (const int rc = HoldGuardedFile(start, limit); rc != 0) {
          // Not obtained in time: the handle goes back to the lock it held before, if any.
          struct flock back = LockRegion(held ? F_RDLCK : F_UNLCK);
          (void)fcntl(fd_, F_OFD_SETLK, &back);
          exclusive_ = false;
          return rc;
        }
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
  if (on_file_) {
    return;  // the file itself, which stays
  }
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
  ReleaseGuardedFile();
  exclusive_ = false;
  on_file_ = false;
  return 0;
}

int CNBGFileLock::HoldGuardedFile(std::chrono::steady_clock::time_point start,
                                  std::chrono::milliseconds limit) {
  // The holder of the lock file's exclusive lock also locks the guarded file's own byte, which
  // the readers lock that cannot open the lock file (in a folder they may not write): they wait
  // for the rewrite as the others do. A writer that may not open the file for writing cannot
  // take a write lock on it; the lock file alone serves then.
  if (guarded_fd_ < 0) {
    guarded_fd_ = open(path_.Cstr(), O_RDWR | O_CLOEXEC | O_NONBLOCK);
    if (guarded_fd_ < 0) {
      return 0;
    }
  }
  struct flock region = LockRegion(F_WRLCK);
  for (;;) {
    if (fcntl(guarded_fd_, F_OFD_SETLK, &region) == 0) {
      return 0;
    }
    const int err = errno;
    if ((err != EAGAIN && err != EACCES) || std::chrono::steady_clock::now() - start >= limit) {
      // The lock file's lock stays held; Unlock or the destructor lets both go.
      return NBG_RECORD(kClassName, "NBSTM058E", path_.Cstr(), 2, err);
    }
    std::this_thread::sleep_for(kRetryStep);
  }
}

void CNBGFileLock::ReleaseGuardedFile() {
  if (guarded_fd_ >= 0) {
    close(guarded_fd_);  // its lock goes with its open file description
    guarded_fd_ = -1;
  }
}
