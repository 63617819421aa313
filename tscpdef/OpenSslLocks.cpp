// The reference-counted OpenSSL lock set-up. OpenSSL 3 serialises its shared data itself (the
// locking callbacks of older releases no longer exist), so only the count is kept: callers
// still pair acquire and release as the providers' contract says.
#include <atomic>

#include "tscpdef/tscpdef.h"

namespace {

std::atomic<int> g_lock_references{0};

}  // namespace

void tscrypto_openssl_locks_acquire() { g_lock_references.fetch_add(1); }

void tscrypto_openssl_locks_release() {
  int count = g_lock_references.load();
  // Never below zero: an unpaired release must not make the next acquire look like a second.
  while (count > 0 && !g_lock_references.compare_exchange_weak(count, count - 1)) {
  }
}

int tscrypto_openssl_locks_count() { return g_lock_references.load(); }
