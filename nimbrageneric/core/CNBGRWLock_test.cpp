#include "nimbrageneric/core/CNBGRWLock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <shared_mutex>
#include <thread>

namespace {

using std::chrono::milliseconds;

TEST(CNBGRWLockTest, ReadersShareAndAWaitingWriterGoesFirst) {
  CNBGRWLock lock;
  lock.ReadLock();
  bool second_reader_in = false;
  std::thread([&] {
    lock.ReadLock();  // readers share
    second_reader_in = true;
    lock.Unlock();
  }).join();
  EXPECT_TRUE(second_reader_in);

  std::atomic<int> order{0};
  std::atomic<int> writer_at{0};
  std::atomic<int> reader_at{0};
  std::thread writer([&] {
    lock.WriteLock();
    writer_at = ++order;
    lock.Unlock();
  });
  std::this_thread::sleep_for(milliseconds(50));  // the writer now waits
  std::thread reader([&] {
    std::shared_lock<CNBGRWLock> hold(lock);
    reader_at = ++order;
  });
  std::this_thread::sleep_for(milliseconds(50));  // a later reader queues behind the writer
  EXPECT_EQ(order, 0);
  lock.Unlock();
  writer.join();
  reader.join();
  EXPECT_EQ(writer_at, 1);
  EXPECT_EQ(reader_at, 2);
}

}  // namespace
