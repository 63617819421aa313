#include "nimbrageneric/core/CNBGRWLock.h"

#include <new>

#include "platform/nbos_sync.h"

CNBGRWLock::CNBGRWLock(int max_count) : lock_(nbos_rwlock_create(max_count)) {
  if (lock_ == nullptr) {
    throw std::bad_alloc();
  }
}

CNBGRWLock::~CNBGRWLock() { nbos_rwlock_destroy(lock_); }

void CNBGRWLock::ReadLock() { nbos_rwlock_read_lock(lock_); }

void CNBGRWLock::WriteLock() { nbos_rwlock_write_lock(lock_); }

void CNBGRWLock::Unlock() { nbos_rwlock_unlock(lock_); }
