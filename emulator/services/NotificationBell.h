// NotificationBell: how a wait for the vault's next notification learns that one was published
// by another session. Publishing rings it; a wait reads the count, looks in the catalogue, and
// sleeps until the count moved on (or a slice of time passed, to look at its client again).
//
//   const uint64_t seen = bell.Count();
//   if (!FoundInCatalogue()) bell.WaitPast(seen, std::chrono::milliseconds(200));
#ifndef EMULATOR_NOTIFICATIONBELL_H_
#define EMULATOR_NOTIFICATIONBELL_H_

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

class NotificationBell {
 public:
  uint64_t Count() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return count_;
  }
  // After a publish has committed.
  void Ring() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      ++count_;
    }
    rung_.notify_all();
  }
  // Waits until the count is past |seen| or |slice| passed; true when it moved.
  bool WaitPast(uint64_t seen, std::chrono::milliseconds slice) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return rung_.wait_for(lock, slice, [&] { return count_ != seen; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable rung_;
  uint64_t count_ = 0;
};

#endif  // EMULATOR_NOTIFICATIONBELL_H_
