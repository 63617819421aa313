#include "nimbrageneric/core/CNBGEvent.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using std::chrono::milliseconds;

TEST(CNBGEventTest, WithoutHandleNothingWaits) {
  CNBGEvent event;
  EXPECT_EQ(event.Set(), 0);
  EXPECT_EQ(event.Wait(-1), 0);
}

TEST(CNBGEventTest, AutoResetReleasesOneWait) {
  CNBGEvent event;
  ASSERT_EQ(event.Create(), 0);
  EXPECT_EQ(event.Wait(0), -1);
  EXPECT_EQ(event.Set(), 0);
  EXPECT_EQ(event.Wait(0), 0);
  EXPECT_EQ(event.Wait(0), -1);  // reset by the successful wait

  std::thread setter([&] {
    std::this_thread::sleep_for(milliseconds(20));
    event.Set();
  });
  EXPECT_EQ(event.Wait(5000), 0);
  setter.join();
  event.Close();
  EXPECT_EQ(event.Wait(1000), 0);  // closed: no handle again
}

}  // namespace
