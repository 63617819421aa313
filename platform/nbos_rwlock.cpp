// The readers-writer lock of nbos_sync.h. Writers are preferred: a reader
// that finds a writer waiting queues behind it, so a steady stream of readers
// cannot starve writers. The releasing thread hands ownership over (it sets
// the state for the woken threads before releasing the semaphore), so a woken
// thread owns the lock without retaking the guard.
#include <new>

#include "platform/nbos_sync.h"

struct nbos_rwlock {
  nbos_critical_section guard;
  nbos_handle readers;  // waiting readers sleep on it
  nbos_handle writers;  // waiting writers sleep on it
  int32_t waiting_readers;
  int32_t waiting_writers;
  int32_t state;  // 0 free, n > 0 held by n readers, -1 held by one writer
};

nbos_rwlock* nbos_rwlock_create(int32_t maximum) {
  auto* lock = new (std::nothrow) nbos_rwlock{};
  if (lock == nullptr) {
    return nullptr;
  }
  lock->readers = nbos_create_semaphore(0, maximum);
  lock->writers = nbos_create_semaphore(0, maximum);
  if (lock->readers == nullptr || lock->writers == nullptr) {
    nbos_close_handle(lock->readers);
    nbos_close_handle(lock->writers);
    delete lock;
    return nullptr;
  }
  nbos_init_critical_section(&lock->guard);
  return lock;
}

void nbos_rwlock_destroy(nbos_rwlock* lock) {
  if (lock == nullptr) {
    return;
  }
  nbos_delete_critical_section(&lock->guard);
  nbos_close_handle(lock->readers);
  nbos_close_handle(lock->writers);
  delete lock;
}

void nbos_rwlock_read_lock(nbos_rwlock* lock) {
  nbos_enter_critical_section(&lock->guard);
  if (lock->waiting_writers > 0 || lock->state < 0) {
    ++lock->waiting_readers;
    nbos_leave_critical_section(&lock->guard);
    nbos_wait_for_single(lock->readers, NBOS_INFINITE);
    return;
  }
  ++lock->state;
  nbos_leave_critical_section(&lock->guard);
}

void nbos_rwlock_write_lock(nbos_rwlock* lock) {
  nbos_enter_critical_section(&lock->guard);
  if (lock->state != 0) {
    ++lock->waiting_writers;
    nbos_leave_critical_section(&lock->guard);
    nbos_wait_for_single(lock->writers, NBOS_INFINITE);
    return;
  }
  lock->state = -1;
  nbos_leave_critical_section(&lock->guard);
}

void nbos_rwlock_unlock(nbos_rwlock* lock) {
  nbos_handle wake = nullptr;
  int32_t wake_count = 0;
  nbos_enter_critical_section(&lock->guard);
  if (lock->state > 0) {
    --lock->state;
  } else if (lock->state < 0) {
    lock->state = 0;
  }
  if (lock->state == 0) {
    if (lock->waiting_writers > 0) {
      lock->state = -1;
      --lock->waiting_writers;
      wake = lock->writers;
      wake_count = 1;
    } else if (lock->waiting_readers > 0) {
      lock->state = lock->waiting_readers;
      wake_count = lock->waiting_readers;
      lock->waiting_readers = 0;
      wake = lock->readers;
    }
  }
  nbos_leave_critical_section(&lock->guard);
  if (wake != nullptr) {
    nbos_release_semaphore(wake, wake_count, nullptr);
  }
}
