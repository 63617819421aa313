// CNBGInterLockedLong: a 32-bit signed counter changed by atomic operations.
//
//   CNBGInterLockedLong users;
//   if (users.Increment() == 1) { ... first user ... }
//   if (users.Decrement() == 0) { ... last user gone ... }
//
// Increment and Decrement are sequentially consistent and return the new value; GetValue is a
// plain (relaxed) read that may see a value being changed.
#ifndef NIMBRAGENERIC_CNBGINTERLOCKEDLONG_H_
#define NIMBRAGENERIC_CNBGINTERLOCKEDLONG_H_

#include <atomic>
#include <cstdint>

class CNBGInterLockedLong {
 public:
  CNBGInterLockedLong() noexcept = default;
  CNBGInterLockedLong(const CNBGInterLockedLong&) = delete;
  CNBGInterLockedLong& operator=(const CNBGInterLockedLong&) = delete;
  virtual ~CNBGInterLockedLong() = default;

  // Wraps around like the platform's locked add (no undefined overflow).
  int32_t Increment() noexcept { return static_cast<int32_t>(Add(1)); }
  int32_t Decrement() noexcept { return static_cast<int32_t>(Add(UINT32_MAX)); }
  int32_t GetValue() const noexcept {
    return static_cast<int32_t>(value_.load(std::memory_order_relaxed));
  }

 private:
  uint32_t Add(uint32_t delta) noexcept { return value_.fetch_add(delta) + delta; }

  std::atomic<uint32_t> value_{0};
};

#endif  // NIMBRAGENERIC_CNBGINTERLOCKEDLONG_H_
