#include "platform/nbos_sync.h"

#include <gtest/gtest.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "platform/nbos_time.h"

namespace {

using Clock = std::chrono::steady_clock;

int64_t MsSince(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

// Polls until pred holds or five seconds pass.
template <typename Pred>
bool Eventually(Pred pred) {
  for (int i = 0; i < 1000 && !pred(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

// Long enough for a started thread to reach its blocking call.
void LetThreadsBlock() { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }

TEST(NbosWait, MapsRawWaitResults) {
  struct Case {
    uint32_t raw;
    int mapped;
  } const kCases[] = {
      {0, 0},         {127, 127},       {128, 4096}, {257, 4096 + 129},
      {258, 0xFFFFF}, {0xFFFFFFFF, -1}, {259, -1},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(nbos_map_wait_result(c.raw), c.mapped);
  }
}

TEST(NbosWait, AutoResetEventWakesOneWaitManualStays) {
  nbos_handle automatic = nbos_create_event(0, 1);
  nbos_handle manual = nbos_create_event(1, 1);
  ASSERT_NE(automatic, nullptr);
  ASSERT_NE(manual, nullptr);
  EXPECT_EQ(nbos_wait_for_single(automatic, 0), 0);
  EXPECT_EQ(nbos_wait_for_single(automatic, 0), NBOS_WAIT_TIMEOUT);
  EXPECT_EQ(nbos_wait_for_single(manual, 0), 0);
  EXPECT_EQ(nbos_wait_for_single(manual, 0), 0);
  nbos_reset_event(manual);
  auto start = Clock::now();
  EXPECT_EQ(nbos_wait_for_single(manual, 50), NBOS_WAIT_TIMEOUT);
  EXPECT_GE(MsSince(start), 49);

  std::thread setter([&] {
    LetThreadsBlock();
    nbos_set_event(automatic);
  });
  EXPECT_EQ(nbos_wait_for_single(automatic, NBOS_INFINITE), 0);
  setter.join();
  EXPECT_EQ(nbos_wait_for_single(nullptr, 0), NBOS_WAIT_FAILED);
  nbos_close_handle(automatic);
  nbos_close_handle(manual);
}

TEST(NbosWait, SemaphoreCountsAndMaximum) {
  nbos_handle sem = nbos_create_semaphore(1, 2);
  ASSERT_NE(sem, nullptr);
  int32_t previous = -1;
  EXPECT_EQ(nbos_release_semaphore(sem, 1, &previous), 1);
  EXPECT_EQ(previous, 1);
  EXPECT_EQ(nbos_release_semaphore(sem, 1, nullptr), 0);  // past the maximum
  EXPECT_EQ(nbos_wait_for_single(sem, 0), 0);
  EXPECT_EQ(nbos_wait_for_single(sem, 0), 0);
  EXPECT_EQ(nbos_wait_for_single(sem, 0), NBOS_WAIT_TIMEOUT);
  EXPECT_EQ(nbos_create_semaphore(3, 2), nullptr);
  nbos_close_handle(sem);
}

class NbosManyHandles : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 130; ++i) {
      events_.push_back(nbos_create_event(1, 0));
      ASSERT_NE(events_.back(), nullptr);
    }
  }
  void TearDown() override {
    for (nbos_handle e : events_) {
      nbos_close_handle(e);
    }
  }
  std::vector<nbos_handle> events_;
};

TEST_F(NbosManyHandles, WaitForAnyGivesOverallIndex) {
  const uint32_t n = static_cast<uint32_t>(events_.size());
  EXPECT_EQ(nbos_wait_for_multiple(n, events_.data(), 0, 0), NBOS_WAIT_TIMEOUT);
  std::thread setter([&] {
    LetThreadsBlock();
    nbos_set_event(events_[70]);  // the eighth handle of a second group of 63
  });
  EXPECT_EQ(nbos_wait_for_multiple(n, events_.data(), 0, 5000), 70);
  setter.join();
  nbos_set_event(events_[129]);
  EXPECT_EQ(nbos_wait_for_multiple(n, events_.data(), 0, 0), 70);  // lowest index first
}

TEST_F(NbosManyHandles, WaitForAllNeedsEveryHandle) {
  const uint32_t n = static_cast<uint32_t>(events_.size());
  for (uint32_t i = 0; i + 1 < n; ++i) {
    nbos_set_event(events_[i]);
  }
  EXPECT_EQ(nbos_wait_for_multiple(n, events_.data(), 1, 30), NBOS_WAIT_TIMEOUT);
  nbos_set_event(events_[n - 1]);
  EXPECT_EQ(nbos_wait_for_multiple(n, events_.data(), 1, 0), 0);
}

TEST(NbosWait, WaitForAllTakesAutoEventsOnlyTogether) {
  nbos_handle a = nbos_create_event(0, 1);
  nbos_handle b = nbos_create_event(0, 0);
  nbos_handle both[] = {a, b};
  EXPECT_EQ(nbos_wait_for_multiple(2, both, 1, 0), NBOS_WAIT_TIMEOUT);
  EXPECT_EQ(nbos_wait_for_single(a, 0), 0) << "a failed wait-all must not take a";
  nbos_close_handle(a);
  nbos_close_handle(b);
}

unsigned ReturnArg(void* arg) { return static_cast<unsigned>(reinterpret_cast<uintptr_t>(arg)); }

unsigned SleepForever(void*) {
  for (;;) {
    nbos_sleep(10);
  }
}

TEST(NbosThread, ThreadHandleSignalsWithExitCode) {
  nbos_handle t = nbos_start_thread(nullptr, ReturnArg, reinterpret_cast<void*>(42), 0);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(nbos_wait_for_single(t, 5000), 0);
  uint32_t code = 0;
  ASSERT_EQ(nbos_get_exit_code(t, &code), 1);
  EXPECT_EQ(code, 42u);
  EXPECT_EQ(nbos_wait_for_single(t, 0), 0) << "a finished thread stays signalled";
  nbos_close_handle(t);

  // With the close flag the result only tells success.
  EXPECT_NE(nbos_start_thread(nullptr, ReturnArg, nullptr, 1), nullptr);
}

unsigned WaitForever(void* event) {
  nbos_wait_for_single(static_cast<nbos_handle>(event), NBOS_INFINITE);
  return 7;
}

TEST(NbosThread, TerminateEndsSleepingOrWaitingThread) {
  nbos_handle never = nbos_create_event(1, 0);
  for (nbos_thread_proc proc : {SleepForever, WaitForever}) {
    nbos_handle t = nbos_start_thread(nullptr, proc, never, 0);
    ASSERT_NE(t, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    uint32_t code = 0;
    ASSERT_EQ(nbos_get_exit_code(t, &code), 1);
    EXPECT_EQ(code, NBOS_STILL_ACTIVE);
    EXPECT_EQ(nbos_terminate_thread(t, 0xFFFFFFFF), 1);
    EXPECT_EQ(nbos_wait_for_single(t, 5000), 0);
    ASSERT_EQ(nbos_get_exit_code(t, &code), 1);
    EXPECT_EQ(code, 0xFFFFFFFFu);
    nbos_close_handle(t);
  }
  // The cancelled waiter left the wait state usable.
  nbos_set_event(never);
  EXPECT_EQ(nbos_wait_for_single(never, 0), 0);
  nbos_close_handle(never);
}

TEST(NbosCriticalSection, OwnerMayEnterAgain) {
  nbos_critical_section cs;
  nbos_init_critical_section(&cs);
  nbos_enter_critical_section(&cs);
  nbos_enter_critical_section(&cs);
  std::atomic<bool> other_in{false};
  std::thread other([&] {
    nbos_enter_critical_section(&cs);
    other_in = true;
    nbos_leave_critical_section(&cs);
  });
  nbos_leave_critical_section(&cs);
  LetThreadsBlock();
  EXPECT_FALSE(other_in) << "still held once";
  nbos_leave_critical_section(&cs);
  other.join();
  EXPECT_TRUE(other_in);
  nbos_delete_critical_section(&cs);
}

class NbosRwLockTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NE(lock_ = nbos_rwlock_create(9999999), nullptr); }
  void TearDown() override { nbos_rwlock_destroy(lock_); }
  nbos_rwlock* lock_ = nullptr;
};

TEST_F(NbosRwLockTest, WaitingWriterBlocksLaterReadersAndGetsLockFirst) {
  // Two readers hold the lock (read locks are not tied to a thread).
  nbos_rwlock_read_lock(lock_);
  nbos_rwlock_read_lock(lock_);

  std::atomic<bool> writer_in{false}, writer_release{false};
  std::thread writer([&] {
    nbos_rwlock_write_lock(lock_);
    writer_in = true;
    while (!writer_release) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    nbos_rwlock_unlock(lock_);
  });
  LetThreadsBlock();
  EXPECT_FALSE(writer_in);

  // Readers that come after the waiting writer queue behind it.
  std::atomic<int> readers_in{0};
  std::atomic<bool> readers_release{false};
  std::vector<std::thread> readers;
  for (int i = 0; i < 2; ++i) {
    readers.emplace_back([&] {
      nbos_rwlock_read_lock(lock_);
      ++readers_in;
      while (!readers_release) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      }
      nbos_rwlock_unlock(lock_);
    });
  }
  LetThreadsBlock();
  EXPECT_EQ(readers_in, 0);

  nbos_rwlock_unlock(lock_);
  LetThreadsBlock();
  EXPECT_FALSE(writer_in) << "one reader still holds the lock";
  nbos_rwlock_unlock(lock_);
  EXPECT_TRUE(Eventually([&] { return writer_in.load(); }));
  LetThreadsBlock();
  EXPECT_EQ(readers_in, 0) << "the writer owns the lock alone";

  // When the writer lets go, all queued readers own the lock together.
  writer_release = true;
  EXPECT_TRUE(Eventually([&] { return readers_in.load() == 2; }));
  readers_release = true;
  writer.join();
  for (std::thread& r : readers) {
    r.join();
  }
  // Free again: a writer gets in at once.
  nbos_rwlock_write_lock(lock_);
  nbos_rwlock_unlock(lock_);
}

TEST_F(NbosRwLockTest, ReadersShareWritersExclude) {
  std::atomic<int> inside{0}, max_inside{0};
  std::atomic<bool> writer_overlap{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        if ((t + i) % 5 == 0) {
          nbos_rwlock_write_lock(lock_);
          if (inside.fetch_add(100) != 0) {
            writer_overlap = true;
          }
          inside.fetch_sub(100);
        } else {
          nbos_rwlock_read_lock(lock_);
          int now = inside.fetch_add(1) + 1;
          if (now >= 100) {
            writer_overlap = true;
          }
          int seen = max_inside.load();
          while (now > seen && !max_inside.compare_exchange_weak(seen, now)) {
          }
          inside.fetch_sub(1);
        }
        nbos_rwlock_unlock(lock_);
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_FALSE(writer_overlap);
  EXPECT_EQ(inside, 0);
}

// The ids are the kernel's, also after they were asked once: in another thread, and in a
// forked child, which starts with the copies of its parent's forking thread.
TEST(NbosIds, AreTheKernelsInEveryThreadAndAfterAFork) {
  EXPECT_EQ(nbos_get_process_id(), static_cast<uint32_t>(getpid()));
  EXPECT_EQ(nbos_get_thread_id(), static_cast<uint32_t>(syscall(SYS_gettid)));
  EXPECT_EQ(nbos_get_thread_id(), static_cast<uint32_t>(syscall(SYS_gettid)));
  uint32_t other = 0;
  uint32_t other_kernel = 0;
  std::thread([&] {
    other = nbos_get_thread_id();
    other_kernel = static_cast<uint32_t>(syscall(SYS_gettid));
  }).join();
  EXPECT_EQ(other, other_kernel);
  EXPECT_NE(other, nbos_get_thread_id());
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const bool right = nbos_get_process_id() == static_cast<uint32_t>(getpid()) &&
                       nbos_get_thread_id() == static_cast<uint32_t>(syscall(SYS_gettid));
    _exit(right ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child read its parent's ids";
}

TEST(NbosClock, FollowsWallClockAndNeverGoesBack) {
  nbos_clock_init();
  nbos_clock_init();  // later calls change nothing
  int64_t stored = 0;
  int64_t a = nbos_usec_clock(&stored);
  EXPECT_EQ(a, stored);
  int64_t wall = static_cast<int64_t>(time(nullptr)) * 1000000;
  EXPECT_LT(std::llabs(a - wall), 5 * 1000000LL);
  nbos_sleep(20);
  int64_t b = nbos_usec_clock(nullptr);
  EXPECT_GE(nbos_usec_diff(b, a), 19000);
  EXPECT_EQ(nbos_usec_to_sec(1999999), 1);
  EXPECT_EQ(nbos_sec_to_usec(3), 3000000);
}

}  // namespace
