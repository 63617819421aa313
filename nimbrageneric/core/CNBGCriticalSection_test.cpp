#include "nimbrageneric/core/CNBGCriticalSection.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace {

constinit CNBGCriticalSection g_static_section;

TEST(CNBGCriticalSectionTest, ReentrantForTheOwnerExclusiveForOthers) {
  CNBGCriticalSection section;
  section.Enter();
  section.Enter();  // the owner enters again
  bool other_got_it = true;
  std::thread([&] { other_got_it = section.TryEnter(); }).join();
  EXPECT_FALSE(other_got_it);
  section.Leave();
  std::thread([&] { other_got_it = section.TryEnter(); }).join();
  EXPECT_FALSE(other_got_it);  // still held once
  section.Leave();
  std::thread([&] {
    other_got_it = section.TryEnter();
    if (other_got_it) {
      section.Leave();
    }
  }).join();
  EXPECT_TRUE(other_got_it);

  std::lock_guard<CNBGCriticalSection> hold(g_static_section);
  NBGEnterCriticalSection(g_static_section);
  NBGLeaveCriticalSection(g_static_section);
}

}  // namespace
