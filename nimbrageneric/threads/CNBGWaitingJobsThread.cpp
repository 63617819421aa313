#include "nimbrageneric/threads/CNBGWaitingJobsThread.h"

#include <unistd.h>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/threads/CNBGThreadPool.h"
#include "nimbrageneric/threads/NBGThreadsSupport.h"

namespace {

constexpr uint32_t kMaskTrace = 8;
constexpr int kStepMs = 500;

}  // namespace

CNBGWaitingJobsThread::CNBGWaitingJobsThread(CNBGThreadPool* pool, int interval_s)
    : CNBGThread(pool, false), m_iInterval(interval_s) {}

CNBGWaitingJobsThread::~CNBGWaitingJobsThread() = default;

void CNBGWaitingJobsThread::Run() {
  Trace(kMaskTrace, "Thread [%x] [%x]: Starting Waiting jobs handler.",
        static_cast<unsigned int>(gettid()), GetHandleValue());
  // An interval of 0 or less would scan in a busy loop under the jobs lock;
  // such a pool scans every step instead.
  const int interval_ms = m_iInterval > 0 ? m_iInterval * 1000 : kStepMs;
  while (!m_pPool->IsStopped()) {
    CNBGJob::SleepUnless(interval_ms, kStepMs, m_pPool, &CNBGThreadPool::IsStopped);
    m_pPool->MoveDueWaitingJobs();
  }
  Trace(kMaskTrace, "Waiting jobs thread ended successfully.");
  nbg_threads_error().Clear();
}
