#include "nimbrageneric/core/CNBGFileLock.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr int32_t kLockFailed = -2525058;  // NBSTM058E
// Short waits keep the tests fast; the default is 60000 ms.
constexpr uint32_t kShortWaitMs = 100;

class CNBGFileLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "nbgfilelock-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
    file_ = (dir_ / "app.cred").string();
    std::ofstream(file_) << "secret-free content";
    CNBGError::Current().Clear();
  }
  void TearDown() override {
    CNBGError::Current().Clear();
    fs::remove_all(dir_);
  }

  CNBGWinFSFileName Path() const { return CNBGWinFSFileName(file_.c_str()); }
  static std::string LastText() { return CNBGError::Current().GetLastErrorText().Cstr(); }

  fs::path dir_;
  std::string file_;
};

TEST_F(CNBGFileLockTest, MissingFileFailsAtOnceWithDiagnostic1) {
  CNBGFileLock lock(CNBGWinFSFileName((dir_ / "absent.cred").c_str()));
  const auto start = steady_clock::now();
  EXPECT_EQ(lock.LockShared(), kLockFailed);
  EXPECT_LT(steady_clock::now() - start, milliseconds(1000));
  EXPECT_EQ(LastText().find("NBSTM058E Failed to lock credential file [" +
                            (dir_ / "absent.cred").string() + "] (diagnostic information: 1, "),
            0u);
  EXPECT_FALSE(fs::exists(dir_ / "absent.cred.lock"));  // nothing created for a missing file
  EXPECT_FALSE(lock.IsLocked());
}

// The lock file is its owner's alone, whatever the umask: neither a loose one (others would
// read it) nor a strict one (its own user could not open it for writing the next time).
TEST_F(CNBGFileLockTest, LockFileIsCreatedWithMode0600WhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{022}, mode_t{0277}}) {
    SCOPED_TRACE(mask);
    fs::remove(dir_ / "app.cred.lock");
    const mode_t saved = umask(mask);
    CNBGFileLock lock(Path(), kShortWaitMs);
    EXPECT_EQ(lock.LockShared(), 0) << LastText();
    umask(saved);
    struct stat st {};
    ASSERT_EQ(lstat((dir_ / "app.cred.lock").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    // Its own user opens it again, for an exclusive lock too.
    CNBGFileLock again(Path(), kShortWaitMs);
    EXPECT_EQ(again.LockShared(), 0) << LastText();
    EXPECT_EQ(again.Unlock(), 0);
    EXPECT_EQ(lock.LockExclusive(), 0) << LastText();
  }
}

// The lock file goes with its last holder: a holder that shares the lock leaves it to the
// other, the last one removes it, by Unlock or by its destructor. A failed lock leaves none.
TEST_F(CNBGFileLockTest, TheLastHolderRemovesTheLockFile) {
  const fs::path lock_file = file_ + ".lock";
  {
    CNBGFileLock first(Path());
    CNBGFileLock second(Path());
    ASSERT_EQ(first.LockShared(), 0);
    ASSERT_EQ(second.LockShared(), 0);
    EXPECT_EQ(first.Unlock(), 0);
    EXPECT_TRUE(fs::exists(lock_file)) << "the second holder still uses it";
    EXPECT_EQ(second.Unlock(), 0);
    EXPECT_FALSE(fs::exists(lock_file));
    ASSERT_EQ(first.LockExclusive(), 0);
    EXPECT_TRUE(fs::exists(lock_file));
  }
  EXPECT_FALSE(fs::exists(lock_file)) << "the destructor removes it too";
  {
    CNBGFileLock holder(Path());
    ASSERT_EQ(holder.LockExclusive(), 0);
    CNBGFileLock late(Path(), kShortWaitMs);
    EXPECT_EQ(late.LockShared(), kLockFailed);
    EXPECT_EQ(late.Unlock(), 0);
    EXPECT_TRUE(fs::exists(lock_file)) << "a lock that was not had removes nothing";
  }
  EXPECT_FALSE(fs::exists(lock_file));
}

// The handles of this process open on |path|, from /proc/self/fd.
int OpenHandlesOf(const std::string& path) {
  int count = 0;
  for (const fs::directory_entry& fd : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ignored;
    if (fs::read_symlink(fd.path(), ignored).string() == path) {
      ++count;
    }
  }
  return count;
}

// A waiter that opened the lock file before its holder removed it does not end up holding a
// file that nobody else finds: it locks the file of that name, and a newcomer is kept out.
TEST_F(CNBGFileLockTest, AWaiterWhoseLockFileWasRemovedLocksTheNewOne) {
  const std::string lock_file = file_ + ".lock";
  auto holder = std::make_unique<CNBGFileLock>(Path());
  ASSERT_EQ(holder->LockExclusive(), 0);
  CNBGFileLock waiter(Path(), 10000);
  int waited = -1;
  std::thread waiting([&] { waited = waiter.LockExclusive(); });
  while (OpenHandlesOf(lock_file) < 2) {
    std::this_thread::yield();  // until the waiter has the old file open
  }
  EXPECT_EQ(holder->Unlock(), 0);  // the last holder: the file goes
  waiting.join();
  ASSERT_EQ(waited, 0) << LastText();
  EXPECT_TRUE(fs::exists(lock_file)) << "the waiter holds the file of that name";
  CNBGFileLock newcomer(Path(), kShortWaitMs);
  EXPECT_EQ(newcomer.LockShared(), kLockFailed);
  EXPECT_EQ(newcomer.Unlock(), 0);
  EXPECT_EQ(waiter.Unlock(), 0);
  EXPECT_FALSE(fs::exists(lock_file));
}

TEST_F(CNBGFileLockTest, UnlockWithoutLockIsFine) {
  CNBGFileLock lock(Path());
  EXPECT_EQ(lock.Unlock(), 0);
  EXPECT_EQ(CNBGError::Current().GetCount(), 0u);
}

TEST_F(CNBGFileLockTest, SecondObjectInTheSameProcessIsExcluded) {
  CNBGFileLock first(Path());
  CNBGFileLock second(Path(), kShortWaitMs);
  ASSERT_EQ(first.LockExclusive(), 0);
  EXPECT_TRUE(fs::exists(file_ + ".lock"));

  const auto start = steady_clock::now();
  EXPECT_EQ(second.LockExclusive(), kLockFailed);
  EXPECT_GE(steady_clock::now() - start, milliseconds(kShortWaitMs));
  EXPECT_NE(LastText().find("(diagnostic information: 2, "), std::string::npos);
  EXPECT_EQ(second.LockShared(), kLockFailed);  // a shared lock waits for the writer too

  EXPECT_EQ(first.Unlock(), 0);
  EXPECT_EQ(second.LockExclusive(), 0);
  EXPECT_EQ(second.Unlock(), 0);
}

TEST_F(CNBGFileLockTest, SharedLocksShareAndKeepWritersOut) {
  CNBGFileLock reader1(Path());
  CNBGFileLock reader2(Path(), kShortWaitMs);
  CNBGFileLock writer(Path(), kShortWaitMs);
  ASSERT_EQ(reader1.LockShared(), 0);
  EXPECT_EQ(reader2.LockShared(), 0);
  EXPECT_EQ(writer.LockExclusive(), kLockFailed);
  reader1.Unlock();
  reader2.Unlock();
  EXPECT_EQ(writer.LockExclusive(), 0);
}

TEST_F(CNBGFileLockTest, AWaitingLockGetsInWhenTheHolderLeaves) {
  CNBGFileLock holder(Path());
  ASSERT_EQ(holder.LockExclusive(), 0);
  std::thread release([&] {
    std::this_thread::sleep_for(milliseconds(50));
    holder.Unlock();
  });
  CNBGFileLock waiter(Path(), 5000);
  EXPECT_EQ(waiter.LockExclusive(), 0);
  release.join();
}

TEST_F(CNBGFileLockTest, ReplacingTheGuardedFileKeepsTheExclusion) {
  // Files are rewritten by a rename over the old one; the lock lives beside them.
  CNBGFileLock first(Path());
  ASSERT_EQ(first.LockExclusive(), 0);
  const std::string temp = (dir_ / "app.cred.tmp").string();
  std::ofstream(temp) << "new content";
  fs::rename(temp, file_);
  CNBGFileLock second(Path(), kShortWaitMs);
  EXPECT_EQ(second.LockExclusive(), kLockFailed);
}

// A reader that cannot open the lock file (in a folder it may not write, beside another user's
// lock file) locks the guarded file's own byte: the exclusive holder locks that byte as well,
// for as long as it holds the lock, so such a reader waits for the rewrite; and a writer waits
// for such a reader. |probe| stands for that reader: a descriptor of the guarded file itself.
TEST_F(CNBGFileLockTest, TheExclusiveHolderLocksTheGuardedFileItselfToo) {
  const int probe = open(file_.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(probe, 0);
  const auto region = [](short type) {
    struct flock r = {};
    r.l_type = type;
    r.l_whence = SEEK_SET;
    r.l_start = 1LL << 32;
    r.l_len = 1;
    return r;
  };
  const auto file_is_locked = [&] {
    struct flock r = region(F_RDLCK);
    return fcntl(probe, F_OFD_GETLK, &r) == 0 && r.l_type != F_UNLCK;
  };
  CNBGFileLock writer(Path(), kShortWaitMs);
  ASSERT_EQ(writer.LockShared(), 0);
  EXPECT_FALSE(file_is_locked());
  ASSERT_EQ(writer.LockExclusive(), 0);
  EXPECT_TRUE(file_is_locked());
  ASSERT_EQ(writer.LockShared(), 0);  // back to shared: the file's byte goes
  EXPECT_FALSE(file_is_locked());
  ASSERT_EQ(writer.LockExclusive(), 0);
  EXPECT_EQ(writer.Unlock(), 0);
  EXPECT_FALSE(file_is_locked());

  struct flock read = region(F_RDLCK);
  ASSERT_EQ(fcntl(probe, F_OFD_SETLK, &read), 0);
  const auto start = steady_clock::now();
  EXPECT_EQ(writer.LockExclusive(), kLockFailed);
  EXPECT_GE(steady_clock::now() - start, milliseconds(kShortWaitMs));
  EXPECT_NE(LastText().find("(diagnostic information: 2, "), std::string::npos);
  // The writer that did not get in holds nothing: another gets the lock file's lock at once.
  CNBGFileLock next(Path(), kShortWaitMs);
  EXPECT_EQ(next.LockShared(), 0);
  next.Unlock();
  close(probe);
  EXPECT_EQ(writer.LockExclusive(), 0);
  EXPECT_EQ(writer.Unlock(), 0);
}

TEST_F(CNBGFileLockTest, DestructorReleasesTheLock) {
  {
    CNBGFileLock scoped(Path());
    ASSERT_EQ(scoped.LockExclusive(), 0);
  }
  CNBGFileLock next(Path(), kShortWaitMs);
  EXPECT_EQ(next.LockExclusive(), 0);
}

TEST_F(CNBGFileLockTest, AnotherProcessIsExcluded) {
  int to_parent[2];
  int to_child[2];
  ASSERT_EQ(pipe(to_parent), 0);
  ASSERT_EQ(pipe(to_child), 0);
  CNBGMessages::GetInstance();  // loaded before the fork, so the child only locks
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CNBGFileLock lock(Path());
    char status = lock.LockExclusive() == 0 ? 'L' : 'F';
    if (write(to_parent[1], &status, 1) != 1) {
      _exit(2);
    }
    char go = 0;
    if (read(to_child[0], &go, 1) != 1) {
      _exit(3);
    }
    _exit(lock.Unlock() == 0 ? 0 : 1);
  }
  char status = 0;
  ASSERT_EQ(read(to_parent[0], &status, 1), 1);
  ASSERT_EQ(status, 'L');

  CNBGFileLock mine(Path(), kShortWaitMs);
  EXPECT_EQ(mine.LockShared(), kLockFailed);
  EXPECT_NE(LastText().find("(diagnostic information: 2, "), std::string::npos);

  const char go = 'g';
  ASSERT_EQ(write(to_child[1], &go, 1), 1);
  int child_status = 0;
  ASSERT_EQ(waitpid(child, &child_status, 0), child);
  EXPECT_TRUE(WIFEXITED(child_status));
  EXPECT_EQ(WEXITSTATUS(child_status), 0);
  EXPECT_EQ(mine.LockExclusive(), 0);
  for (int fd : {to_parent[0], to_parent[1], to_child[0], to_child[1]}) {
    close(fd);
  }
}

}  // namespace
