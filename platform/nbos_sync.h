// Waits, threads and synchronisation objects of the nbos_ layer: events,
// semaphores, critical sections, the writer-preferring readers-writer lock.
//
//   nbos_rwlock* lock = nbos_rwlock_create(9999999);
//   nbos_rwlock_read_lock(lock);  ...  nbos_rwlock_unlock(lock);
//   nbos_rwlock_destroy(lock);
//
//   nbos_handle t = nbos_start_thread(nullptr, Proc, arg, 0);
//   nbos_wait_for_single(t, NBOS_INFINITE);   // 0 once Proc returned
//   nbos_close_handle(t);
#ifndef PLATFORM_NBOS_SYNC_H_
#define PLATFORM_NBOS_SYNC_H_

#include <pthread.h>

#include <cstdint>

#include "platform/nbos_types.h"

// A re-entrant lock (the owner may enter again; it leaves as often).
struct nbos_critical_section {
  pthread_mutex_t mutex;
};
void nbos_init_critical_section(nbos_critical_section* cs);
void nbos_enter_critical_section(nbos_critical_section* cs);
void nbos_leave_critical_section(nbos_critical_section* cs);
void nbos_delete_critical_section(nbos_critical_section* cs);

// An event, manual or automatic reset. A successful wait on an automatic
// event clears it. Null on failure.
nbos_handle nbos_create_event(int manual_reset, int initial_state);
int nbos_set_event(nbos_handle event);
int nbos_reset_event(nbos_handle event);

// A counting semaphore; a successful wait takes one. Null on failure
// (initial out of 0..maximum, maximum below 1).
nbos_handle nbos_create_semaphore(int32_t initial, int32_t maximum);
// Adds count; fails (0) when that would pass the maximum. The count before
// goes to *out_previous (may be null).
int nbos_release_semaphore(nbos_handle semaphore, int32_t count, int32_t* out_previous);

// Waits for an event, semaphore or thread. Returns 0, NBOS_WAIT_TIMEOUT or
// NBOS_WAIT_FAILED (a handle that cannot be waited on).
int nbos_wait_for_single(nbos_handle h, uint32_t timeout_ms);
// Waits for any (result: the lowest signalled index) or all (result 0; all
// are taken at once) of count handles; any count from 1 works.
int nbos_wait_for_multiple(uint32_t count, const nbos_handle* handles, int wait_all,
                           uint32_t timeout_ms);

// Maps a Windows-style raw wait result to the layer's code: 0-127 stay,
// 128-257 give NBOS_WAIT_ABANDONED + (result - 128), 258 gives
// NBOS_WAIT_TIMEOUT, anything else NBOS_WAIT_FAILED.
int nbos_map_wait_result(uint32_t raw);

using nbos_thread_proc = unsigned (*)(void* arg);
// Starts a thread running proc(arg). security is ignored. Returns its handle
// (waitable, signalled when proc returns), or null. With close_handle the
// handle is released at once and the result only tells success (it must not
// be used).
nbos_handle nbos_start_thread(void* security, nbos_thread_proc proc, void* arg, int close_handle);
// The exit code of a finished thread, or NBOS_STILL_ACTIVE. 1, or 0.
inline constexpr uint32_t NBOS_STILL_ACTIVE = 259;
int nbos_get_exit_code(nbos_handle thread, uint32_t* out_code);
// Cancels the thread (pthread_cancel: it ends at its next cancellation point,
// unwinding its stack). Its exit code becomes exit_code. 1, or 0.
int nbos_terminate_thread(nbos_handle thread, uint32_t exit_code);
// The handle of the calling thread when it was started by nbos_start_thread
// (not to be released), else null.
nbos_handle nbos_get_current_thread();
uint32_t nbos_get_process_id();
// The kernel thread id.
uint32_t nbos_get_thread_id();
void nbos_sleep(uint32_t ms);

// Readers-writer lock, writers preferred; a releasing thread hands ownership
// to the woken ones. It must be free when destroyed; unlocking a lock the
// caller does not hold is not detected.
struct nbos_rwlock;
nbos_rwlock* nbos_rwlock_create(int32_t maximum);
void nbos_rwlock_destroy(nbos_rwlock* lock);
void nbos_rwlock_read_lock(nbos_rwlock* lock);
void nbos_rwlock_write_lock(nbos_rwlock* lock);
void nbos_rwlock_unlock(nbos_rwlock* lock);

#endif  // PLATFORM_NBOS_SYNC_H_
