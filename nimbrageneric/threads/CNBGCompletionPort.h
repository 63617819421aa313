// A queue of wake-up counts in the role of the I/O completion port that thread
// pool workers sleep on. Every Post adds one wake-up; every successful Wait
// consumes one. Close wakes every waiter, present and future, with failure.
//
//   CNBGCompletionPort port;
//   port.Post();                // producer: one job queued
//   if (!port.Wait(-1)) {...}   // worker: false once the port was closed
//
// Packets carry nothing: a woken worker takes whatever job is at the top of
// the pool's queue, and may find none.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

class CNBGCompletionPort {
 public:
  CNBGCompletionPort() = default;
  CNBGCompletionPort(const CNBGCompletionPort&) = delete;
  CNBGCompletionPort& operator=(const CNBGCompletionPort&) = delete;

  // Adds one wake-up. Returns false when the port is closed (nothing is added).
  bool Post();

  // Waits for one wake-up for at most timeout_ms milliseconds (-1: no limit).
  // Returns true when a wake-up was consumed, false on time-out or once the
  // port is closed.
  bool Wait(int timeout_ms);

  // Closes the port: every waiter returns false now and every later Wait fails
  // at once. Pending wake-ups are dropped.
  void Close();

  bool IsClosed() const;

  // Wake-ups posted and not yet consumed.
  uint64_t GetPendingCount() const;

 private:
  mutable std::mutex m_Mutex;
  std::condition_variable m_Cond;
  uint64_t m_Pending = 0;
  bool m_bClosed = false;
};
