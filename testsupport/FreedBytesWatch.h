// FreedBytesWatch: shows whether a secret stays behind in heap memory that the program gives
// back. While a watch runs, every block handed to free() (operator delete ends there too, and so
// does stdio's own buffer) is searched for a marker text before it goes back to the allocator:
//
//   char marker[] = "MARKER-1f3a...";          // kept off the heap by the test itself
//   freedbytes::Start(marker);
//   ...load the file, run the statement...
//   EXPECT_EQ(freedbytes::Stop(), 0u) << "blocks freed with the marker still in them";
//
// The header replaces free() for the whole test program, so include it in exactly one source
// file of a program. The replacement hands every block on to glibc's own free, and costs one
// atomic load while no watch runs. The sanitizer build keeps its own allocator: there
// Available() is false and the tests that need a watch skip.
#ifndef TESTSUPPORT_FREEDBYTESWATCH_H_
#define TESTSUPPORT_FREEDBYTESWATCH_H_

#include <malloc.h>
#include <string.h>

#include <atomic>
#include <cstddef>

namespace freedbytes {

inline constexpr size_t kMaxMarker = 64;

struct State {
  std::atomic<bool> watching{false};
  std::atomic<size_t> hits{0};
  char marker[kMaxMarker] = {};
  size_t marker_len = 0;
};

inline State& TheState() {
  static State state;  // static storage: the watch itself never allocates
  return state;
}

inline bool Available() {
#if defined(NB_SANITIZED_BUILD)
  return false;
#else
  return true;
#endif
}

// Starts a watch for |marker| (at most kMaxMarker bytes, not empty).
inline void Start(const char* marker) {
  State& state = TheState();
  state.marker_len = strnlen(marker, kMaxMarker);
  memcpy(state.marker, marker, state.marker_len);
  state.hits = 0;
  state.watching = true;
}

// Ends the watch: the number of freed blocks that still held the marker.
inline size_t Stop() {
  State& state = TheState();
  state.watching = false;
  explicit_bzero(state.marker, sizeof state.marker);
  return state.hits.load();
}

}  // namespace freedbytes

#if !defined(NB_SANITIZED_BUILD)
extern "C" void __libc_free(void* block);

extern "C" void free(void* block) {
  freedbytes::State& state = freedbytes::TheState();
  if (block != nullptr && state.watching.load(std::memory_order_relaxed) && state.marker_len != 0) {
    const size_t size = malloc_usable_size(block);
    if (memmem(block, size, state.marker, state.marker_len) != nullptr) {
      state.hits.fetch_add(1);
    }
  }
  __libc_free(block);
}
#endif

#endif  // TESTSUPPORT_FREEDBYTESWATCH_H_
