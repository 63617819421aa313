// The thread of a CNBGThreadPool that moves jobs from the waiting list (jobs
// with a start time or a hold mark) to the ready queue once they are due and
// not held, scanning every interval. Created by CNBGThreadPool::Initialize on
// request and owned by the pool; not one of its workers.
#pragma once

#include "nimbrageneric/threads/CNBGThread.h"

class CNBGWaitingJobsThread : public CNBGThread {
 public:
  CNBGWaitingJobsThread(CNBGThreadPool* pool, int interval_s);

  // Scans until the pool stops; between scans it sleeps the interval in steps
  // of 500 ms, so it ends within half a second of CNBGThreadPool::Stop.
  void Run() override;
  ~CNBGWaitingJobsThread() override;

  int GetInterval() const { return m_iInterval; }

 private:
  int m_iInterval;
};
