// CNBGCriticalSection: the re-entrant lock around the framework's shared tables.
//
//   constinit CNBGCriticalSection g_tableLock;   // constant-initialised: safe before main
//   {
//     std::lock_guard<CNBGCriticalSection> hold(g_tableLock);  // or Enter() ... Leave()
//     ...
//   }
//
// The owning thread may enter again and must leave as often as it entered. The constructor is
// constexpr, so a process-wide lock declared constinit exists before any dynamic initialiser
// runs and never depends on the order of static initialisation across files.
#ifndef NIMBRAGENERIC_CNBGCRITICALSECTION_H_
#define NIMBRAGENERIC_CNBGCRITICALSECTION_H_

#include <pthread.h>

class CNBGCriticalSection {
 public:
  constexpr CNBGCriticalSection() noexcept = default;
  CNBGCriticalSection(const CNBGCriticalSection&) = delete;
  CNBGCriticalSection& operator=(const CNBGCriticalSection&) = delete;
  virtual ~CNBGCriticalSection() { pthread_mutex_destroy(&mutex_); }

  void Enter() noexcept { pthread_mutex_lock(&mutex_); }
  void Leave() noexcept { pthread_mutex_unlock(&mutex_); }
  // True when the lock was free (or already held by this thread) and is now held.
  bool TryEnter() noexcept { return pthread_mutex_trylock(&mutex_) == 0; }

  // BasicLockable, for std::lock_guard and std::unique_lock.
  void lock() noexcept { Enter(); }
  void unlock() noexcept { Leave(); }
  bool try_lock() noexcept { return TryEnter(); }

 private:
  pthread_mutex_t mutex_ = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
};

// The plain-function forms of Enter and Leave.
inline void NBGEnterCriticalSection(CNBGCriticalSection& section) noexcept { section.Enter(); }
inline void NBGLeaveCriticalSection(CNBGCriticalSection& section) noexcept { section.Leave(); }

#endif  // NIMBRAGENERIC_CNBGCRITICALSECTION_H_
