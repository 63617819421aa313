#include "nimbrageneric/threads/CNBGCompletionPort.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(CNBGCompletionPortTest, EachPostWakesOneWait) {
  CNBGCompletionPort port;
  EXPECT_FALSE(port.Wait(0)) << "nothing posted";
  EXPECT_TRUE(port.Post());
  EXPECT_TRUE(port.Post());
  EXPECT_EQ(port.GetPendingCount(), 2u);
  EXPECT_TRUE(port.Wait(0));
  EXPECT_TRUE(port.Wait(-1));
  EXPECT_FALSE(port.Wait(20)) << "both wake-ups consumed";
}

TEST(CNBGCompletionPortTest, CloseReleasesEveryWaiterWithFailure) {
  CNBGCompletionPort port;
  std::atomic<int> failed{0};
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&] {
      if (!port.Wait(-1)) {
        ++failed;
      }
    });
  }
  port.Close();
  for (auto& t : waiters) {
    t.join();
  }
  EXPECT_EQ(failed.load(), 4);
  EXPECT_TRUE(port.IsClosed());
  EXPECT_FALSE(port.Post());
  EXPECT_FALSE(port.Wait(-1)) << "a closed port fails at once";
}

}  // namespace
