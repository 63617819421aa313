// AllocationProbe: the largest single allocation that the test program made since the last
// reset, to show that a length a peer states costs memory only once its bytes arrive.
//
//   allocationprobe::Reset();
//   ...decode a reply that states 200 MiB and holds 10 bytes...
//   EXPECT_LT(allocationprobe::Largest(), 1u << 20);
//
// It also watches what the calling thread frees for a marker, to show that a buffer that held
// plaintext is wiped before it goes back to the heap:
//
//   allocationprobe::WatchFreesFor("secret", 6);
//   ...receive a reply that holds "secret"...
//   EXPECT_FALSE(allocationprobe::StopWatching()) << "freed unwiped";
//
// The counting operator new and the watching operator delete that feed it are defined once,
// in uxrsProcessEndBlock_test.cpp; every test program that includes this header links that
// file.
#ifndef QELGLBL_ALLOCATIONPROBE_H_
#define QELGLBL_ALLOCATIONPROBE_H_

#include <atomic>
#include <cstddef>
#include <cstring>

namespace allocationprobe {

inline std::atomic<size_t>& LargestSlot() {
  static std::atomic<size_t> largest{0};
  return largest;
}
inline void Note(size_t size) {
  size_t seen = LargestSlot().load(std::memory_order_relaxed);
  while (size > seen && !LargestSlot().compare_exchange_weak(seen, size)) {
  }
}
inline void Reset() { LargestSlot().store(0); }
inline size_t Largest() { return LargestSlot().load(); }

struct FreeWatch {
  const void* marker = nullptr;
  size_t length = 0;
  bool seen = false;
};
inline FreeWatch& ThreadWatch() {
  static thread_local FreeWatch watch;
  return watch;
}
inline void WatchFreesFor(const void* marker, size_t length) {
  ThreadWatch() = FreeWatch{marker, length, false};
}
// True when |block| holds |marker|. It reads the whole block as the allocator handed it out,
// bytes the sanitizer keeps poisoned (an array's element count before its elements) included,
// so it is not instrumented.
[[gnu::no_sanitize_address]] inline bool HoldsMarker(const unsigned char* block, size_t size,
                                                     const unsigned char* marker, size_t length) {
  for (size_t i = 0; i + length <= size; ++i) {
    size_t j = 0;
    while (j < length && block[i + j] == marker[j]) {
      ++j;
    }
    if (j == length) {
      return true;
    }
  }
  return false;
}
// Called with each block the thread frees, before it goes.
inline void Freeing(const void* block, size_t size) {
  FreeWatch& watch = ThreadWatch();
  if (watch.marker != nullptr && block != nullptr && size >= watch.length &&
      HoldsMarker(static_cast<const unsigned char*>(block), size,
                  static_cast<const unsigned char*>(watch.marker), watch.length)) {
    watch.seen = true;
  }
}
// Ends the watch; true when a freed block held the marker.
inline bool StopWatching() {
  const bool seen = ThreadWatch().seen;
  ThreadWatch() = FreeWatch{};
  return seen;
}

}  // namespace allocationprobe

#endif  // QELGLBL_ALLOCATIONPROBE_H_
