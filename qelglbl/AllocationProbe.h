// AllocationProbe: the largest single allocation that the test program made since the last
// reset, to show that a length a peer states costs memory only once its bytes arrive.
//
//   allocationprobe::Reset();
//   ...decode a reply that states 200 MiB and holds 10 bytes...
//   EXPECT_LT(allocationprobe::Largest(), 1u << 20);
//
// The counting operator new that feeds it is defined once, in uxrsProcessEndBlock_test.cpp;
// every test program that includes this header links that file.
#ifndef QELGLBL_ALLOCATIONPROBE_H_
#define QELGLBL_ALLOCATIONPROBE_H_

#include <atomic>
#include <cstddef>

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

}  // namespace allocationprobe

#endif  // QELGLBL_ALLOCATIONPROBE_H_
