// Basic types of the nbos_ layer: the handle of our own kernel-object
// stand-ins and the wait codes.
//
//   nbos_handle ev = nbos_create_event(/*manual_reset=*/0, /*initial_state=*/0);
//   if (nbos_wait_for_single(ev, 500) == NBOS_WAIT_TIMEOUT) { ... }
//   nbos_close_handle(ev);
#ifndef PLATFORM_NBOS_TYPES_H_
#define PLATFORM_NBOS_TYPES_H_

#include <cstdint>

// A handle names one object of this layer: a file, an event, a semaphore, a
// thread or a pipe end. It is a pointer to an object private to the layer;
// nullptr is the invalid handle (there is no separate INVALID_HANDLE_VALUE).
// Every handle returned by a create/open/start function is released with
// nbos_close_handle; waiting on a handle that another thread closes is a
// caller error.
struct nbos_object;
using nbos_handle = nbos_object*;

// Timeout value meaning "no limit" for every wait that takes milliseconds.
inline constexpr uint32_t NBOS_INFINITE = 0xFFFFFFFFu;

// Mapped wait codes (nbos_map_wait_result): 0.. the index of the signalled
// object, NBOS_WAIT_ABANDONED + index for an abandoned one, NBOS_WAIT_TIMEOUT
// for a time-out, -1 for a failure.
inline constexpr int NBOS_WAIT_ABANDONED = 4096;
inline constexpr int NBOS_WAIT_TIMEOUT = 0xFFFFF;
inline constexpr int NBOS_WAIT_FAILED = -1;

// Releases a handle of any kind (a running thread goes on running). Returns 1,
// or 0 for a null handle.
int nbos_close_handle(nbos_handle h);

#endif  // PLATFORM_NBOS_TYPES_H_
