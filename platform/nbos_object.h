// Private to the nbos_ layer: the object behind an nbos_handle.
#ifndef PLATFORM_NBOS_OBJECT_H_
#define PLATFORM_NBOS_OBJECT_H_

#include <pthread.h>

#include <cstdint>
#include <ctime>
#include <string>

#include "platform/nbos_types.h"

struct nbos_object {
  enum class Kind { kFile, kEvent, kSemaphore, kThread, kPipeServer, kPipeClient };

  explicit nbos_object(Kind k) : kind(k) {}
  nbos_object(const nbos_object&) = delete;
  nbos_object& operator=(const nbos_object&) = delete;

  const Kind kind;

  // Files and client pipe ends: the descriptor. Server pipes: the listening
  // socket, with the connected client in conn_fd.
  int fd = -1;
  int conn_fd = -1;
  // The description that holds the region lock when fd's access mode could
  // not take the lock type asked for (a write lock needs a writable file).
  int lock_fd = -1;
  std::string delete_on_close;  // file removed when the handle closes
  std::string socket_path;      // server socket removed when the handle closes

  // Waitable objects; guarded by the layer's wait mutex.
  bool manual_reset = false;
  bool signalled = false;
  int32_t count = 0;
  int32_t maximum = 0;

  // Threads: the object is shared by the handle and the running thread and
  // freed by whichever lets go last (refs guarded by the wait mutex).
  pthread_t thread{};
  int refs = 1;
  uint32_t exit_code = 0;
  bool terminated = false;  // exit_code was set by nbos_terminate_thread
};

namespace nbos_internal {

// Milliseconds of the monotonic clock, for the polling loops of the layer.
int64_t MonotonicMs();

// Whether a handle is of one of the kinds that hold a descriptor.
inline bool HasFd(nbos_handle h) {
  return h != nullptr &&
         (h->kind == nbos_object::Kind::kFile || h->kind == nbos_object::Kind::kPipeClient);
}

// Closes the descriptors of a file or pipe object (files.cpp / pipe.cpp).
void CloseFileObject(nbos_object* h);

// Creates (mode 0700) or checks a private folder: it must be a real folder
// owned by the effective user with no group or other permission bits. Returns
// true when it is usable.
bool EnsurePrivateDir(const std::string& path);

// Sets tm_mon and tm_mday from tm_yday (0-based) and tm_year.
void MonthDayFromYearday(struct tm* t);

}  // namespace nbos_internal

#endif  // PLATFORM_NBOS_OBJECT_H_
