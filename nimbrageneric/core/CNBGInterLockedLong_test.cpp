#include "nimbrageneric/core/CNBGInterLockedLong.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

TEST(CNBGInterLockedLongTest, CountsAtomically) {
  CNBGInterLockedLong counter;
  EXPECT_EQ(counter.Increment(), 1);
  EXPECT_EQ(counter.Decrement(), 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10000; ++i) {
        counter.Increment();
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  EXPECT_EQ(counter.GetValue(), 40000);
}

}  // namespace
