// The thread pool's ready jobs, highest priority first.
//
// A binary max-heap in an array, with exactly this order, which decides the
// order of jobs of equal priority (four equal jobs queued A, B, C, D come out
// A, C, B, D; a FIFO would not):
// - insertion places the item last and moves it up past every parent of
//   strictly lower priority;
// - removal takes the top, moves the hole down to the bottom along the child
//   of higher priority (the right child when both are equal), fills it with
//   the last item and moves that item up as in insertion.
//
// A job found on hold when it reaches the top is handed back to the pool
// (CNBGThreadPool::HandBackHeldJob), which parks it in its waiting list.
#pragma once

#include <cstddef>
#include <vector>

#include "nimbrageneric/threads/INBGTPSchedulingDiscipline.h"

class CNBGTPPriorityQueue : public INBGTPSchedulingDiscipline {
 public:
  struct JobItem {
    CNBGJob* job;
  };

  // `pool` receives held jobs; may be null in tests (held jobs are then
  // dropped from the queue, which only a test does).
  explicit CNBGTPPriorityQueue(CNBGThreadPool* pool);
  ~CNBGTPPriorityQueue() override;

  int AddJob(CNBGJob* job) override;
  CNBGJob* GetNextJob() override;
  void Clear() override;
  // Not supported: raises CNBGExceptionAssertion.
  void Cleanup() override;
  int GetJobCount() const override;

 private:
  void SiftUp(size_t hole, JobItem item);
  CNBGJob* PopTop();

  std::vector<JobItem> m_Jobs;
};
