// CNBGRWLock: a readers-writer lock that prefers writers.
//
//   CNBGRWLock lock;                 // room for 9999999 waiting threads per side
//   lock.ReadLock();  ... read ...  lock.Unlock();
//   lock.WriteLock(); ... change ... lock.Unlock();
//   { std::shared_lock hold(lock); ... }   // also Lockable and SharedLockable
//
// Any number of readers, or one writer. A waiting writer blocks new readers; on release the
// lock passes to a waiting writer first. Not re-entrant: a thread that holds the lock (either
// way) and asks again deadlocks. Unlock releases whichever hold the calling thread has.
#ifndef NIMBRAGENERIC_CNBGRWLOCK_H_
#define NIMBRAGENERIC_CNBGRWLOCK_H_

struct nbos_rwlock;

class CNBGRWLock {
 public:
  static constexpr int kDefaultMaxCount = 9999999;

  // Creates the lock; throws std::bad_alloc when the system cannot create it.
  explicit CNBGRWLock(int max_count = kDefaultMaxCount);
  CNBGRWLock(const CNBGRWLock&) = delete;
  CNBGRWLock& operator=(const CNBGRWLock&) = delete;
  // The lock must be free.
  virtual ~CNBGRWLock();

  void ReadLock();
  void WriteLock();
  void Unlock();

  // Lockable and SharedLockable, for std::unique_lock and std::shared_lock.
  void lock() { WriteLock(); }
  void unlock() { Unlock(); }
  void lock_shared() { ReadLock(); }
  void unlock_shared() { Unlock(); }

 private:
  nbos_rwlock* lock_;
};

#endif  // NIMBRAGENERIC_CNBGRWLOCK_H_
