// CNBGFileLock: a lock on a file shared by processes and by threads of one process.
//
//   CNBGFileLock lock(CNBGWinFSFileName("/home/u/app.cred"));
//   if (int rc = lock.LockExclusive(); rc != 0) return rc;   // NBSTM058E already recorded
//   ... rewrite app.cred (temporary file + rename) ...
//   lock.Unlock();
//
// Files guarded this way are replaced by rename, so the lock cannot sit on the file itself (a
// rename would leave the lock on the old inode). It is taken on a lock file beside it: the
// guarded file's name with ".lock" appended, created (mode 0600, empty) when a lock is taken and
// removed by the last holder as it releases the lock. The guarded file itself must exist.
//
// Where no lock file can be opened and none can be made (a folder the user may read but not
// write, perhaps holding a lock file of another user's), a shared lock is taken on the
// guarded file itself, on the same byte past its data, which any reader may lock; the holder of
// the lock file's exclusive lock locks that byte too, so such a reader waits for a rewrite as
// the others do. An exclusive lock, which is taken to rewrite the file, is refused there: the
// rewrite could not be saved.
// It records NBSTM058E and, newest, NBSCF001E naming the folder and why.
//
// Removing a lock file that others use could let two holders lock two different inodes, so it
// is done only under the exclusive lock (no other handle holds the file then), and every lock
// taken on a newly opened handle is checked afterwards against the name: a waiter whose file was
// removed while it waited opens the file of that name again and waits on that one. A holder that
// shares the lock with others leaves the file to the last of them.
//
// The lock is an open-file-description lock, so it belongs to the open handle: two CNBGFileLock
// objects exclude each other whether they are in two processes or in one.
//
// Failures are recorded in the calling thread's CNBGError (component "Nimb", mask 1) and their
// message number is returned; nothing is thrown. One object is used by one thread at a time.
#ifndef NIMBRAGENERIC_CNBGFILELOCK_H_
#define NIMBRAGENERIC_CNBGFILELOCK_H_

#include <chrono>
#include <cstdint>

#include "nimbrageneric/strings/CNBGWinFSFileName.h"

class CNBGFileLock {
 public:
  static constexpr uint32_t kDefaultWaitMs = 60000;
  static constexpr const char* kLockSuffix = ".lock";

  // |guarded_file|: the file to guard. |wait_ms|: how long a lock waits for the holder.
  explicit CNBGFileLock(CNBGWinFSFileName guarded_file, uint32_t wait_ms = kDefaultWaitMs);
  CNBGFileLock(const CNBGFileLock&) = delete;
  CNBGFileLock& operator=(const CNBGFileLock&) = delete;
  // Releases a held lock and closes the handle as Unlock does, reporting nothing.
  ~CNBGFileLock();

  // Takes the lock, waiting up to the wait time. 0, or the number of "NBSTM058E": diagnostic 1
  // when the guarded file is missing or the lock file cannot be opened (at once), 2 when the
  // lock was not obtained in time. Locking again while locked changes the kind of the lock. An
  // exclusive lock where the lock file cannot be made fails at once (diagnostic 1).
  int LockExclusive();
  // The same entry under the name the credential files use.
  int LockExclusiveCredFile() { return LockExclusive(); }
  int LockShared();
  // Releases the lock and closes the lock file, removing it when no other handle holds it. 0
  // (also when nothing was locked), or the number of "NBSTM059E" (the handle then stays open).
  int Unlock();

  bool IsLocked() const { return fd_ >= 0; }
  // Whether the lock held now is the exclusive one.
  bool IsExclusive() const { return fd_ >= 0 && exclusive_; }
  const CNBGWinFSFileName& GetPath() const { return path_; }
  // The path of the lock file: GetPath() + ".lock".
  CNBGWinFSFileName GetLockFilePath() const;

 private:
  int Lock(bool exclusive);
  // Opens (creates) the lock file into the handle. 0, or the number of "NBSTM058E" (1).
  int Open(bool exclusive);
  // Records the refused exclusive lock where the folder cannot be written (|error| why).
  int RefuseRewrite(int error);
  // With the lock file's exclusive lock: locks the guarded file's byte as well, for the readers
  // that lock the file itself, waiting until |limit| after |start|. 0, or the number of
  // "NBSTM058E" (2).
  int HoldGuardedFile(std::chrono::steady_clock::time_point start,
                      std::chrono::milliseconds limit);
  // Lets the guarded file's byte go.
  void ReleaseGuardedFile();
  // Whether the handle's file is the one the lock file's name (or the file's, for a lock on the
  // file itself) leads to now.
  bool HoldsTheNamedLockFile() const;
  // Removes the lock file when the handle can take it exclusively: no other handle holds it.
  void RemoveLockFileWhenLast() const;

  CNBGWinFSFileName path_;
  int fd_ = -1;
  bool exclusive_ = false;
  bool on_file_ = false;  // the lock is on the guarded file itself (no lock file can be made)
  int guarded_fd_ = -1;   // a writer's hold on the guarded file's byte, beside the lock file
  uint32_t wait_ms_;
};

#endif  // NIMBRAGENERIC_CNBGFILELOCK_H_
