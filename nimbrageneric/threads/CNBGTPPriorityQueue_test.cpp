#include "nimbrageneric/threads/CNBGTPPriorityQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/threads/CNBGJob.h"

namespace {

class NamedJob : public CNBGJob {
 public:
  NamedJob(char name, int priority) : m_Name(name) { m_iPriority = priority; }
  char Name() const { return m_Name; }
  void SetHold(bool hold) { m_bHold = hold; }
  void SetDeleteAfterRun(bool* deleted) {
    m_bDeleteAfterRun = true;
    m_pDeleted = deleted;
  }
  ~NamedJob() override {
    if (m_pDeleted != nullptr) {
      *m_pDeleted = true;
    }
  }

 private:
  char m_Name;
  bool* m_pDeleted = nullptr;
};

std::string Drain(CNBGTPPriorityQueue& queue) {
  std::string order;
  while (CNBGJob* job = queue.GetNextJob()) {
    order += static_cast<NamedJob*>(job)->Name();
  }
  return order;
}

TEST(CNBGTPPriorityQueueTest, PopOrderFollowsTheHeapRules) {
  // Equal priorities come out in the heap's order, not in submission order:
  // the hole left by the top always walks down the right child on a tie.
  const struct {
    const char* name;
    std::vector<int> priorities;  // of jobs 'A', 'B', ... queued in that order
    const char* expected;
  } kCases[] = {
      {"higher priority first", {1, 5}, "BA"},
      {"four equal", {0, 0, 0, 0}, "ACBD"},
      {"five equal", {0, 0, 0, 0, 0}, "ACEBD"},
      {"single", {7}, "A"},
      {"distinct, mixed order", {3, 9, 1, 7, 5}, "BDEAC"},
      {"negative below zero", {-1, 0, -5, 2}, "DBAC"},
      // Two ties: B and C at 5, then A and D at 1.
      {"two levels of ties", {1, 5, 5, 1}, "BCAD"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::unique_ptr<NamedJob>> jobs;
    CNBGTPPriorityQueue queue(nullptr);
    for (size_t i = 0; i < c.priorities.size(); ++i) {
      jobs.push_back(std::make_unique<NamedJob>(static_cast<char>('A' + i), c.priorities[i]));
      EXPECT_EQ(queue.AddJob(jobs.back().get()), 0);
    }
    EXPECT_EQ(queue.GetJobCount(), static_cast<int>(c.priorities.size()));
    EXPECT_EQ(Drain(queue), c.expected);
    EXPECT_EQ(queue.GetJobCount(), 0);
    EXPECT_EQ(queue.GetNextJob(), nullptr);
  }
}

TEST(CNBGTPPriorityQueueTest, MatchesTheStandardBinaryHeapOnRandomLoads) {
  // std::push_heap / std::pop_heap of libstdc++ follow the same insertion and
  // removal rules, so they give the same order of equal priorities.
  std::mt19937 random(12345);
  for (int round = 0; round < 50; ++round) {
    SCOPED_TRACE(round);
    std::vector<std::unique_ptr<NamedJob>> jobs;
    CNBGTPPriorityQueue queue(nullptr);
    std::vector<NamedJob*> reference;
    auto lower = [](const NamedJob* a, const NamedJob* b) {
      return a->GetPriority() < b->GetPriority();
    };
    std::string got;
    std::string want;
    for (int op = 0; op < 60; ++op) {
      if (random() % 3 != 0 || reference.empty()) {
        const char name = static_cast<char>('!' + jobs.size() % 90);
        jobs.push_back(std::make_unique<NamedJob>(name, static_cast<int>(random() % 3)));
        queue.AddJob(jobs.back().get());
        reference.push_back(jobs.back().get());
        std::push_heap(reference.begin(), reference.end(), lower);
      } else {
        std::pop_heap(reference.begin(), reference.end(), lower);
        want += reference.back()->Name();
        reference.pop_back();
        got += static_cast<NamedJob*>(queue.GetNextJob())->Name();
      }
    }
    EXPECT_EQ(got, want);
  }
}

TEST(CNBGTPPriorityQueueTest, HeldJobsAreSkippedAndClearDeletesOnlyOwnedJobs) {
  CNBGTPPriorityQueue queue(nullptr);
  NamedJob held('H', 9);
  held.SetHold(true);
  NamedJob kept('K', 1);
  bool deleted = false;
  auto* owned = new NamedJob('O', 0);
  owned->SetDeleteAfterRun(&deleted);
  queue.AddJob(&held);
  queue.AddJob(&kept);
  queue.AddJob(owned);
  // The held job reaches the top first and is passed over.
  EXPECT_EQ(queue.GetNextJob(), &kept);
  EXPECT_EQ(queue.GetJobCount(), 1);
  queue.Clear();
  EXPECT_TRUE(deleted);
  EXPECT_EQ(queue.GetJobCount(), 0);

  queue.AddJob(&held);
  EXPECT_EQ(queue.GetNextJob(), nullptr) << "a queue of held jobs has nothing to give";
}

TEST(CNBGTPPriorityQueueTest, CleanupIsRefused) {
  CNBGTPPriorityQueue queue(nullptr);
  try {
    queue.Cleanup();
    FAIL() << "Cleanup must raise";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(),
                 "Cleanup is not implemented in this discipline type. Please complete it.");
    EXPECT_EQ(e.GetCode(), -1);
  }
}

}  // namespace
