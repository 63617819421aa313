#include "nimbrageneric/threads/CNBGThreadPool.h"

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <thread>

#include "nimbrageneric/core/CNBGTimeStamp.h"
#include "nimbrageneric/threads/CNBGJob.h"
#include "nimbrageneric/threads/CNBGTPPriorityQueue.h"
#include "nimbrageneric/threads/CNBGThread.h"
#include "nimbrageneric/threads/CNBGWaitingJobsThread.h"
#include "nimbrageneric/threads/NBGThreadsSupport.h"

namespace {

constexpr const char* kClassName = "class CNBGThreadPool";
constexpr const char* kSourceFile = "CNBGThreadPool";
constexpr uint32_t kMaskError = 1;
constexpr uint32_t kMaskTrace = 8;
constexpr int kEndPollMs = 50;

unsigned int Address(const CNBGJob* job) {
  return static_cast<unsigned int>(reinterpret_cast<uintptr_t>(job));
}

// Polls the finished mark, which the thread writes as its very last step.
void WaitUntilFinished(const CNBGThread* thread) {
  while (!thread->IsFinished()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kEndPollMs));
  }
}

}  // namespace

CNBGThreadPool::CNBGThreadPool()
    : m_pSchedulingDiscipline(std::make_unique<CNBGTPPriorityQueue>(this)) {}

CNBGThreadPool::~CNBGThreadPool() {
  Trace(kMaskTrace, "Thread Pool DTOR");
  Trace(kMaskTrace, "DTOR: sizeof CNBGThreadPool is %d", static_cast<int>(sizeof(*this)));
  bool threads_left;
  {
    std::lock_guard<std::mutex> lock(m_WorkersLock);
    threads_left = !m_Workers.empty();
  }
  if (threads_left || m_pWaitingJobsThread != nullptr) {
    // Deleting a pool whose threads still run would leave them on freed
    // memory; end it first.
    End();
  }
  m_pSchedulingDiscipline.reset();
  Trace(kMaskTrace, "Thread Pool DTOR done");
}

void CNBGThreadPool::Trace(uint32_t mask, const char* format, ...) {
  va_list args;
  va_start(args, format);
  nbg_threads_trace_v(kClassName, kSourceFile, mask, format, args);
  va_end(args);
}

void CNBGThreadPool::ComponentMessage(const char* class_name, const char* format, ...) {
  va_list args;
  va_start(args, format);
  nbg_threads_component_message_v(class_name, kSourceFile, 0, format, args);
  va_end(args);
}

int CNBGThreadPool::Initialize(int pool_size, bool waiting_jobs_thread, int interval_s,
                               bool track_outstanding_jobs) {
  if (IsStopped()) {
    nbg_threads_assert("Assertion: Threadpool::Initialize called after Stop().", 0, 0, kClassName,
                       kSourceFile, __LINE__);
  }
  Trace(kMaskTrace, "Thread Pool is starting (pool size = %d) ...", pool_size);
  ComponentMessage("STATIC", "Thread Pool is starting.");
  m_bTrackOutstandingJobs = track_outstanding_jobs;
  if (pool_size <= 0) {
    return 0;
  }
  if (m_pPort == nullptr) {
    m_pPort = std::make_unique<CNBGCompletionPort>();
  }
  if (waiting_jobs_thread && m_pWaitingJobsThread == nullptr) {
    m_pWaitingJobsThread = new CNBGWaitingJobsThread(this, interval_s);
    m_pWaitingJobsThread->Start();
  }
  for (int i = 0; i < pool_size; ++i) {
    CreateWorker(false);
    ++m_iThreadCount;
  }
  Trace(kMaskTrace, "Thread Pool was started successfully.");
  return 0;
}

CNBGThread* CNBGThreadPool::CreateWorker(bool detached) {
  auto* worker = new CNBGThread(this, detached);
  // Registered before it starts, so that End knows every thread that runs.
  if (!detached && AddThread(worker) != 0) {
    delete worker;
    return nullptr;
  }
  if (!worker->Start() && detached) {
    delete worker;
    return nullptr;
  }
  return worker;
}

int CNBGThreadPool::AddThread(CNBGThread* worker) {
  if (IsStopped()) {
    return -1;
  }
  std::lock_guard<std::mutex> lock(m_WorkersLock);
  m_Workers.push_back(worker);
  return 0;
}

int CNBGThreadPool::Submit(CNBGJob* job) {
  if (m_iThreadCount.load() == 0) {
    return nbg_threads_set_error(kClassName, kSourceFile, __LINE__, "NBSTP003E");
  }
  // Test and set in one step: of two racing submitters only one gets through,
  // so no job is ever queued twice.
  if (job->m_bSubmitted.exchange(true)) {
    nbg_threads_assert("Job was already submitted. Please use 'ResubmitJob'.", -1, -1, kClassName,
                       kSourceFile, __LINE__);
  }
  if (job->GetStartTime() != nullptr || job->IsOnHold()) {
    if (m_pWaitingJobsThread == nullptr) {
      nbg_threads_assert("This thread pool does not enable jobs to pend", -1, -1, kClassName,
                         kSourceFile, __LINE__);
    }
    std::lock_guard<CNBGCriticalSection> lock(m_JobsLock);
    m_WaitingJobs.push_back(job);
    return 1;
  }
  return QueueReadyJob(job);
}

int CNBGThreadPool::QueueReadyJob(CNBGJob* job) {
  // Tracked before it can be taken: a worker that runs it at once must find
  // the entry it removes. (The jobs lock cannot be taken under the queue lock.)
  TrackJob(job);
  {
    std::lock_guard<CNBGCriticalSection> lock(m_QueueLock);
    // Checked under the queue lock, where Stop sets the flag: a job queued
    // here is seen by the workers' final drain, so none is lost.
    if (IsStopped()) {
      UntrackJob(job);
      return -1;
    }
    ComponentMessage(kClassName, "m_pSchedulingDiscipline->AddJob(pJob) - 0x%08x", Address(job));
    m_pSchedulingDiscipline->AddJob(job);
  }
  if (m_pPort != nullptr) {
    m_pPort->Post();
  }
  return 0;
}

CNBGThreadPool* CNBGThreadPool::GetNextPool(CNBGThreadPool* pool) {
  if (IsStopped()) {
    return nullptr;
  }
  std::lock_guard<CNBGCriticalSection> lock(m_PoolListLock);
  if (pool == this && m_OtherPoolsCursor < m_OtherPools.size()) {
    return m_OtherPools[m_OtherPoolsCursor];
  }
  return nullptr;
}

CNBGJob* CNBGThreadPool::TakeNextJob() {
  CNBGJob* job;
  {
    std::lock_guard<CNBGCriticalSection> lock(m_QueueLock);
    job = m_pSchedulingDiscipline->GetNextJob();
  }
  ParkHandedBackJobs();
  return job;
}

void CNBGThreadPool::HandBackHeldJob(CNBGJob* job) {
  std::lock_guard<CNBGCriticalSection> lock(m_QueueLock);
  m_HandedBack.push_back(job);
}

void CNBGThreadPool::ParkHandedBackJobs() {
  std::vector<CNBGJob*> jobs;
  {
    std::lock_guard<CNBGCriticalSection> lock(m_QueueLock);
    jobs.swap(m_HandedBack);
  }
  if (jobs.empty()) {
    return;
  }
  std::lock_guard<CNBGCriticalSection> lock(m_JobsLock);
  for (CNBGJob* job : jobs) {
    // Queued again later, and tracked again then.
    UntrackJob(job);
    if (m_pWaitingJobsThread == nullptr) {
      nbg_threads_assert("This thread pool does not enable jobs to pend", -1, -1, kClassName,
                         kSourceFile, __LINE__);
    }
    m_WaitingJobs.push_back(job);
  }
}

void CNBGThreadPool::MoveDueWaitingJobs() {
  std::lock_guard<CNBGCriticalSection> lock(m_JobsLock);
  const CNBGTimeStamp now = CNBGTimeStamp::Now();
  for (auto it = m_WaitingJobs.begin(); it != m_WaitingJobs.end();) {
    CNBGJob* job = *it;
    if (job->IsOnHold() || job->IsRunning()) {
      ++it;
      continue;
    }
    bool due = job->GetStartTime() == nullptr;
    if (!due && job->GetStartTime()->IsEarlier(now)) {
      job->DeleteStartTime();
      due = true;
    }
    if (!due) {
      ++it;
      continue;
    }
    Trace(kMaskTrace, "Job [%x] will now be sent to running queue", Address(job));
    QueueReadyJob(job);
    it = m_WaitingJobs.erase(it);
  }
}

int CNBGThreadPool::Stop(bool force) {
  if (IsStopped()) {
    return -1;
  }
  Trace(kMaskTrace, "Thread Pool is stopping ...");
  {
    std::lock_guard<CNBGCriticalSection> queue_lock(m_QueueLock);
    std::lock_guard<CNBGCriticalSection> list_lock(m_PoolListLock);
    if (m_bStopped.exchange(true)) {
      return -1;
    }
  }
  const int count = m_iThreadCount.load();
  if (count > 0) {
    // The wake-ups go out even when a job's ForceStopIfShould throws, or the
    // workers would sleep on and nobody could wait for them.
    struct WakeAll {
      CNBGCompletionPort* port;
      int count;
      ~WakeAll() {
        for (int i = 0; port != nullptr && i < count; ++i) {
          port->Post();
        }
      }
    } wake{m_pPort.get(), count};
    if (force) {
      std::vector<CNBGThread*> workers;
      {
        std::lock_guard<std::mutex> lock(m_WorkersLock);
        workers = m_Workers;
      }
      for (CNBGThread* worker : workers) {
        worker->ForceStopCurrentJob();
      }
    }
  }
  Trace(kMaskTrace, "Thread Pool sent stop signal successfully.");
  return 0;
}

int CNBGThreadPool::WaitForJobs(int timeout_ms) {
  std::vector<CNBGThread*> workers;
  {
    std::lock_guard<std::mutex> lock(m_WorkersLock);
    workers = m_Workers;
  }
  const int n = static_cast<int>(workers.size());
  Trace(kMaskTrace, "Thread Pool is waiting for %d jobs to end...", n);
  for (int i = 0; i < n; ++i) {
    Trace(kMaskTrace, "Thread #%d handle = %x", i + 1, workers[i]->GetHandleValue());
  }
  int result = 0;
  // One time limit for all the workers together.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  bool all_ended = true;
  for (CNBGThread* worker : workers) {
    int remaining_ms = -1;
    if (timeout_ms >= 0) {
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      remaining_ms = left.count() > 0 ? static_cast<int>(left.count()) : 0;
    }
    if (!worker->WaitForEnd(remaining_ms)) {
      all_ended = false;
      break;
    }
  }
  if (n >= 1 && !all_ended) {
    result = nbg_threads_set_error(kClassName, kSourceFile, __LINE__, "NBSGE001E");
  }
  if (m_pWaitingJobsThread != nullptr && !m_pWaitingJobsThread->WaitForEnd(timeout_ms)) {
    result = nbg_threads_set_error(kClassName, kSourceFile, __LINE__, "NBSGE001E");
  }
  Trace(kMaskTrace, "Thread Pool jobs were ended.");
  return result;
}

void CNBGThreadPool::End() {
  Trace(kMaskTrace, "Thread Pool is ending...");
  m_bEnding = true;
  if (!IsStopped()) {
    Stop(true);
  }
  if (m_pPort != nullptr) {
    m_pPort->Close();
  }
  std::vector<CNBGThread*> workers;
  {
    std::lock_guard<std::mutex> lock(m_WorkersLock);
    workers.swap(m_Workers);
  }
  for (CNBGThread* worker : workers) {
    WaitUntilFinished(worker);
    worker->CloseAndDelete();
    --m_iThreadCount;
  }
  if (m_pWaitingJobsThread != nullptr) {
    WaitUntilFinished(m_pWaitingJobsThread);
    m_pWaitingJobsThread->CloseAndDelete();
    m_pWaitingJobsThread = nullptr;
  }
  {
    std::lock_guard<CNBGCriticalSection> lock(m_PoolListLock);
    m_OtherPools.clear();
    m_OtherPoolsCursor = 0;
  }
  {
    std::lock_guard<CNBGCriticalSection> lock(m_QueueLock);
    m_pSchedulingDiscipline->Clear();
  }
  {
    // Parked jobs that belong to the pool (delete after run) would otherwise
    // leak: no worker will ever run, and so delete, them.
    std::lock_guard<CNBGCriticalSection> lock(m_JobsLock);
    for (CNBGJob* job : m_WaitingJobs) {
      if (job->ShouldDeleteAfterRun()) {
        delete job;
      }
    }
    m_WaitingJobs.clear();
    m_OutstandingJobs.clear();
  }
  Trace(kMaskTrace, "Thread Pool ended successfully.");
}

int CNBGThreadPool::TerminateThreads() {
  std::vector<CNBGThread*> workers;
  {
    std::lock_guard<std::mutex> lock(m_WorkersLock);
    workers = m_Workers;
  }
  const int n = static_cast<int>(workers.size());
  Trace(kMaskTrace, "Thread Pool is terminating all its threads [%d threads]...", n);
  int result = 0;
  // A POSIX thread cannot be killed alone: pthread_cancel would unwind it at
  // an arbitrary cancellation point, holding whatever locks its job holds.
  // Every kill therefore fails (ENOTSUP), and the threads go on until they
  // stop; the error log says why, for the caller who reads NBSGE002E.
  if (n > 0 || m_pWaitingJobsThread != nullptr) {
    Trace(kMaskError,
          "Thread Pool does not kill its threads: a thread killed in the middle of its job "
          "would leave the locks the job holds taken for ever. Stop the pool and wait for its "
          "jobs instead.");
  }
  for (int i = 0; i < n; ++i) {
    const unsigned int handle = workers[i]->GetHandleValue();
    Trace(kMaskTrace, "Terminating Thread #%d handle = %x", i + 1, handle);
    Trace(kMaskTrace, "Thread #%d handle = %x terminated unsuccessfully", i + 1, handle);
    result = nbg_threads_set_error(kClassName, kSourceFile, __LINE__, "NBSGE002E", handle, ENOTSUP);
  }
  if (m_pWaitingJobsThread != nullptr) {
    const unsigned int handle = m_pWaitingJobsThread->GetHandleValue();
    Trace(kMaskTrace, "Waiting jobs Thread [handle = %x] terminated unsuccessfully", handle);
    result = nbg_threads_set_error(kClassName, kSourceFile, __LINE__, "NBSGE002E", handle, ENOTSUP);
  }
  Trace(kMaskTrace, "Thread Pool threads are terminated.");
  return result;
}

void CNBGThreadPool::OnException(CNBGThread* worker) {
  Trace(kMaskTrace, "OnException was called. Thread handle [%x]", worker->GetHandleValue());
}

void CNBGThreadPool::TrackJob(CNBGJob* job) {
  if (!m_bTrackOutstandingJobs) {
    return;
  }
  std::lock_guard<CNBGCriticalSection> lock(m_JobsLock);
  m_OutstandingJobs.push_back(job);
}

void CNBGThreadPool::UntrackJob(CNBGJob* job) {
  if (!m_bTrackOutstandingJobs) {
    return;
  }
  std::lock_guard<CNBGCriticalSection> lock(m_JobsLock);
  for (auto it = m_OutstandingJobs.begin(); it != m_OutstandingJobs.end(); ++it) {
    if (*it == job) {
      m_OutstandingJobs.erase(it);
      return;
    }
  }
}

int CNBGThreadPool::GetQueuedJobCount() {
  std::lock_guard<CNBGCriticalSection> lock(m_QueueLock);
  return m_pSchedulingDiscipline->GetJobCount();
}

int CNBGThreadPool::GetWaitingJobCount() {
  std::lock_guard<CNBGCriticalSection> lock(m_JobsLock);
  return static_cast<int>(m_WaitingJobs.size());
}

int CNBGThreadPool::GetOutstandingJobCount() {
  std::lock_guard<CNBGCriticalSection> lock(m_JobsLock);
  return static_cast<int>(m_OutstandingJobs.size());
}
