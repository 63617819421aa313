#include "nimbrageneric/core/CNBGTLSData.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

std::atomic<int> g_alive{0};

struct Counted {
  Counted() { ++g_alive; }
  ~Counted() { --g_alive; }
  int value = 0;
};

TEST(CNBGTLSDataTest, OneValuePerThreadCreatedOnFirstUse) {
  CNBGTLSData<Counted> slot;
  EXPECT_EQ(slot.Peek(), nullptr);
  Counted* mine = slot.Get();
  EXPECT_EQ(slot.Get(), mine);
  mine->value = 5;

  Counted* theirs = nullptr;
  int their_value = -1;
  std::thread([&] {
    theirs = slot.Get();
    their_value = theirs->value;
  }).join();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(their_value, 0);
  EXPECT_EQ(slot.Get()->value, 5);
}

TEST(CNBGTLSDataTest, ValuesDieWithTheirThreadAndTheSlot) {
  const int before = g_alive;
  {
    CNBGTLSData<Counted> slot;
    std::thread([&] {
      slot.Get();
      EXPECT_EQ(g_alive, before + 1);
    }).join();
    EXPECT_EQ(g_alive, before);  // freed when the thread ended
    slot.Get();
    EXPECT_EQ(g_alive, before + 1);
  }
  EXPECT_EQ(g_alive, before);  // the destructor freed the calling thread's value
}

TEST(CNBGTLSDataTest, PointerFormsHoldANullCellAndSlotsAreIndependent) {
  CNBGTLSData<void*> workers;
  CNBGTLSData<void*> requests;
  ASSERT_NE(workers.Get(), nullptr);
  EXPECT_EQ(*workers.Get(), nullptr);
  int marker = 0;
  *workers.Get() = &marker;
  EXPECT_EQ(*requests.Get(), nullptr);
  void* seen_elsewhere = &marker;
  std::thread([&] { seen_elsewhere = *workers.Get(); }).join();
  EXPECT_EQ(seen_elsewhere, nullptr);
  EXPECT_EQ(*workers.Get(), &marker);
}

}  // namespace
