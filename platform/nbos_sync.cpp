#include "platform/nbos_sync.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <new>

#include "platform/nbos_object.h"

namespace {

using Kind = nbos_object::Kind;

// Every waitable object of the process shares one mutex and one condition
// variable. That keeps "wait for any/all of N handles" exact for any N (the
// whole set is checked and taken under one lock) at the price of waking all
// waiters on each signal, which is cheap at the handful of waiters we have.
// Plain pthread calls, not std::condition_variable: a thread cancelled by
// nbos_terminate_thread while it waits must unwind out of the wait, and the
// standard wrappers are noexcept.
struct WaitState {
  pthread_mutex_t mu = PTHREAD_MUTEX_INITIALIZER;
  pthread_cond_t cv;
  int waiters = 0;
  WaitState() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_init(&cv, &attr);
    pthread_condattr_destroy(&attr);
  }
};

WaitState& State() {
  // Never destroyed: threads may still wait while the process exits.
  static WaitState* state = new WaitState;
  return *state;
}

// Holds the wait mutex; also released when a cancelled thread unwinds.
class StateLock {
 public:
  StateLock() : st_(State()) { pthread_mutex_lock(&st_.mu); }
  ~StateLock() { pthread_mutex_unlock(&st_.mu); }
  StateLock(const StateLock&) = delete;
  StateLock& operator=(const StateLock&) = delete;
  WaitState& state() { return st_; }

 private:
  WaitState& st_;
};

// Counts the calling thread as a waiter while it sleeps on the condition.
class WaiterCount {
 public:
  explicit WaiterCount(WaitState& st) : st_(st) { ++st_.waiters; }
  ~WaiterCount() { --st_.waiters; }
  WaiterCount(const WaiterCount&) = delete;
  WaiterCount& operator=(const WaiterCount&) = delete;

 private:
  WaitState& st_;
};

// REQUIRES: State().mu held.
void NotifyLocked(WaitState& st) {
  if (st.waiters > 0) {
    pthread_cond_broadcast(&st.cv);
  }
}

bool IsWaitable(nbos_handle h) {
  return h != nullptr &&
         (h->kind == Kind::kEvent || h->kind == Kind::kSemaphore || h->kind == Kind::kThread);
}

// REQUIRES: State().mu held.
bool IsSignalled(const nbos_object* h) {
  return h->kind == Kind::kSemaphore ? h->count > 0 : h->signalled;
}

// A successful wait takes one count of a semaphore and clears an automatic
// event. REQUIRES: State().mu held.
void Consume(nbos_object* h) {
  if (h->kind == Kind::kSemaphore) {
    --h->count;
  } else if (h->kind == Kind::kEvent && !h->manual_reset) {
    h->signalled = false;
  }
}

// REQUIRES: State().mu held. Frees a thread object once both the handle and
// the thread have let go.
void DropThreadRefLocked(nbos_object* h) {
  if (--h->refs == 0) {
    delete h;
  }
}

thread_local nbos_object* t_current_thread = nullptr;

struct ThreadStart {
  nbos_object* self;
  nbos_thread_proc proc;
  void* arg;
};

// Marks the thread finished also when it is cancelled: the forced unwind of
// pthread_cancel runs this destructor.
struct ThreadFinisher {
  nbos_object* self;
  uint32_t result = NBOS_STILL_ACTIVE;
  ~ThreadFinisher() {
    int old_state;
    pthread_setcancelstate(PTHREAD_CANCEL_DISABLE, &old_state);
    StateLock lock;
    if (!self->terminated) {
      self->exit_code = result;
    }
    self->signalled = true;
    NotifyLocked(lock.state());
    DropThreadRefLocked(self);
  }
};

void* ThreadMain(void* p) {
  ThreadStart start = *static_cast<ThreadStart*>(p);
  delete static_cast<ThreadStart*>(p);
  t_current_thread = start.self;
  ThreadFinisher finisher{start.self};
  finisher.result = start.proc(start.arg);
  return nullptr;
}

}  // namespace

int64_t nbos_internal::MonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000 + ts.tv_nsec / 1000000;
}

void nbos_init_critical_section(nbos_critical_section* cs) {
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(&cs->mutex, &attr);
  pthread_mutexattr_destroy(&attr);
}

void nbos_enter_critical_section(nbos_critical_section* cs) { pthread_mutex_lock(&cs->mutex); }

void nbos_leave_critical_section(nbos_critical_section* cs) { pthread_mutex_unlock(&cs->mutex); }

void nbos_delete_critical_section(nbos_critical_section* cs) { pthread_mutex_destroy(&cs->mutex); }

nbos_handle nbos_create_event(int manual_reset, int initial_state) {
  auto* h = new (std::nothrow) nbos_object(Kind::kEvent);
  if (h != nullptr) {
    h->manual_reset = manual_reset != 0;
    h->signalled = initial_state != 0;
  }
  return h;
}

int nbos_set_event(nbos_handle event) {
  if (event == nullptr || event->kind != Kind::kEvent) {
    return 0;
  }
  StateLock lock;
  event->signalled = true;
  NotifyLocked(lock.state());
  return 1;
}

int nbos_reset_event(nbos_handle event) {
  if (event == nullptr || event->kind != Kind::kEvent) {
    return 0;
  }
  StateLock lock;
  event->signalled = false;
  return 1;
}

nbos_handle nbos_create_semaphore(int32_t initial, int32_t maximum) {
  if (maximum < 1 || initial < 0 || initial > maximum) {
    return nullptr;
  }
  auto* h = new (std::nothrow) nbos_object(Kind::kSemaphore);
  if (h != nullptr) {
    h->count = initial;
    h->maximum = maximum;
  }
  return h;
}

int nbos_release_semaphore(nbos_handle semaphore, int32_t count, int32_t* out_previous) {
  if (semaphore == nullptr || semaphore->kind != Kind::kSemaphore || count < 1) {
    return 0;
  }
  StateLock lock;
  if (count > semaphore->maximum - semaphore->count) {
    return 0;
  }
  if (out_previous != nullptr) {
    *out_previous = semaphore->count;
  }
  semaphore->count += count;
  NotifyLocked(lock.state());
  return 1;
}

int nbos_wait_for_single(nbos_handle h, uint32_t timeout_ms) {
  return nbos_wait_for_multiple(1, &h, 0, timeout_ms);
}

int nbos_wait_for_multiple(uint32_t count, const nbos_handle* handles, int wait_all,
                           uint32_t timeout_ms) {
  if (count == 0 || handles == nullptr) {
    return NBOS_WAIT_FAILED;
  }
  for (uint32_t i = 0; i < count; ++i) {
    if (!IsWaitable(handles[i])) {
      return NBOS_WAIT_FAILED;
    }
  }
  timespec deadline;
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  deadline.tv_sec += static_cast<time_t>(timeout_ms / 1000);
  deadline.tv_nsec += static_cast<long>(timeout_ms % 1000) * 1000000L;
  if (deadline.tv_nsec >= 1000000000L) {
    ++deadline.tv_sec;
    deadline.tv_nsec -= 1000000000L;
  }
  StateLock lock;
  WaitState& st = lock.state();
  for (;;) {
    if (wait_all) {
      bool all = true;
      for (uint32_t i = 0; i < count && all; ++i) {
        all = IsSignalled(handles[i]);
      }
      if (all) {
        for (uint32_t i = 0; i < count; ++i) {
          Consume(handles[i]);
        }
        return 0;
      }
    } else {
      for (uint32_t i = 0; i < count; ++i) {
        if (IsSignalled(handles[i])) {
          Consume(handles[i]);
          return static_cast<int>(i);
        }
      }
    }
    if (timeout_ms == 0) {
      return NBOS_WAIT_TIMEOUT;
    }
    WaiterCount waiting(st);
    if (timeout_ms == NBOS_INFINITE) {
      pthread_cond_wait(&st.cv, &st.mu);
    } else if (pthread_cond_timedwait(&st.cv, &st.mu, &deadline) == ETIMEDOUT) {
      timeout_ms = 0;  // one last look, then time out
    }
  }
}

int nbos_map_wait_result(uint32_t raw) {
  if (raw <= 127) {
    return static_cast<int>(raw);
  }
  if (raw <= 257) {
    return static_cast<int>(raw) - 128 + NBOS_WAIT_ABANDONED;
  }
  if (raw == 258) {
    return NBOS_WAIT_TIMEOUT;
  }
  return NBOS_WAIT_FAILED;
}

nbos_handle nbos_start_thread(void* /*security*/, nbos_thread_proc proc, void* arg,
                              int close_handle) {
  if (proc == nullptr) {
    return nullptr;
  }
  auto* h = new (std::nothrow) nbos_object(Kind::kThread);
  auto* start = new (std::nothrow) ThreadStart{h, proc, arg};
  if (h == nullptr || start == nullptr) {
    delete h;
    delete start;
    return nullptr;
  }
  h->manual_reset = true;
  h->refs = 2;  // the handle and the thread
  if (pthread_create(&h->thread, nullptr, ThreadMain, start) != 0) {
    delete h;
    delete start;
    return nullptr;
  }
  pthread_detach(h->thread);
  if (close_handle) {
    nbos_close_handle(h);
  }
  return h;
}

int nbos_get_exit_code(nbos_handle thread, uint32_t* out_code) {
  if (thread == nullptr || thread->kind != Kind::kThread || out_code == nullptr) {
    return 0;
  }
  StateLock lock;
  *out_code = thread->signalled ? thread->exit_code : NBOS_STILL_ACTIVE;
  return 1;
}

int nbos_terminate_thread(nbos_handle thread, uint32_t exit_code) {
  if (thread == nullptr || thread->kind != Kind::kThread) {
    return 0;
  }
  // Held across the cancel: a thread not yet marked finished cannot get past
  // its finisher's lock, so its id is still valid.
  StateLock lock;
  if (thread->signalled) {
    return 0;
  }
  thread->terminated = true;
  thread->exit_code = exit_code;
  return pthread_cancel(thread->thread) == 0 ? 1 : 0;
}

nbos_handle nbos_get_current_thread() { return t_current_thread; }

namespace {

// The ids, asked of the kernel once: every log line carries both. A forked child starts with
// the forking thread's copies, so the child's handler forgets them there.
std::atomic<uint32_t> g_process_id{0};
thread_local uint32_t t_thread_id = 0;

void ForgetIdsInChild() {
  g_process_id.store(0, std::memory_order_relaxed);
  t_thread_id = 0;
}

void ForgetIdsAtFork() {
  static const bool registered = pthread_atfork(nullptr, nullptr, &ForgetIdsInChild) == 0;
  (void)registered;
}

}  // namespace

uint32_t nbos_get_process_id() {
  uint32_t id = g_process_id.load(std::memory_order_relaxed);
  if (id == 0) {
    ForgetIdsAtFork();
    id = static_cast<uint32_t>(getpid());
    g_process_id.store(id, std::memory_order_relaxed);
  }
  return id;
}

uint32_t nbos_get_thread_id() {
  if (t_thread_id == 0) {
    ForgetIdsAtFork();
    t_thread_id = static_cast<uint32_t>(syscall(SYS_gettid));
  }
  return t_thread_id;
}

void nbos_sleep(uint32_t ms) {
  timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

int nbos_close_handle(nbos_handle h) {
  if (h == nullptr) {
    return 0;
  }
  switch (h->kind) {
    case Kind::kFile:
    case Kind::kPipeServer:
    case Kind::kPipeClient:
      nbos_internal::CloseFileObject(h);
      delete h;
      return 1;
    case Kind::kEvent:
    case Kind::kSemaphore:
      delete h;
      return 1;
    case Kind::kThread: {
      StateLock lock;
      DropThreadRefLocked(h);
      return 1;
    }
  }
  return 0;
}
