// XInterLockedType / XInterLockedInt64: one value changed only by atomic steps, for the
// counters that clones of a seal share across threads.
//
//   XInterLockedInt64 counter(-1);
//   int64_t next = counter.Increment();   // 0 the first time
#ifndef NIMBRAGENERIC_XINTERLOCKEDINT64_H_
#define NIMBRAGENERIC_XINTERLOCKEDINT64_H_

#include <atomic>
#include <cstdint>

template <typename T>
class XInterLockedType {
 public:
  virtual ~XInterLockedType() = default;
  // Each is one atomic read-modify-write; returns the value after the change.
  virtual T Increment() = 0;
  virtual T Decrement() = 0;
};

class XInterLockedInt64 : public XInterLockedType<int64_t> {
 public:
  explicit XInterLockedInt64(int64_t initial) : value_(initial) {}
  int64_t Increment() override { return value_.fetch_add(1) + 1; }
  int64_t Decrement() override { return value_.fetch_sub(1) - 1; }
  int64_t Get() const { return value_.load(); }

 private:
  std::atomic<int64_t> value_;
};

#endif  // NIMBRAGENERIC_XINTERLOCKEDINT64_H_
