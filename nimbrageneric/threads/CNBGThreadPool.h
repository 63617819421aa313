// Runs CNBGJob jobs on a fixed set of worker threads.
//
//   CNBGThreadPool pool;
//   pool.Initialize(5, false, 5, false);   // five workers, no waiting list
//   pool.Submit(&job);                      // 0 queued, 1 parked, -1 stopped
//   ...
//   pool.Stop(true);        // no new jobs; workers drain the queue, then end
//   pool.WaitForJobs(-1);   // 0 once every thread has ended
//   pool.End();             // joins and deletes the threads
//   // only now may the owner delete its jobs
//
// Ready jobs are held by a CNBGTPPriorityQueue (highest priority first).
// Workers sleep on a wake-up port: one wake-up per queued job, one per worker
// at Stop. With a waiting-jobs thread (Initialize's second argument) jobs that
// carry a start time or a hold mark wait in a waiting list, and the thread
// moves them to the ready queue every interval once they are due and not held.
//
// The pool never owns a job. Errors are recorded in the calling thread's
// CNBGError and their message number returned; misuse raises
// CNBGExceptionAssertion. Stop, WaitForJobs and End are meant for one
// controlling thread; Submit may be called from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/threads/CNBGCompletionPort.h"
#include "nimbrageneric/threads/INBGTPSchedulingDiscipline.h"

class CNBGJob;
class CNBGThread;
class CNBGWaitingJobsThread;

class CNBGThreadPool {
 public:
  CNBGThreadPool();
  CNBGThreadPool(const CNBGThreadPool&) = delete;
  CNBGThreadPool& operator=(const CNBGThreadPool&) = delete;
  // End must have run before: it releases the port and the threads.
  virtual ~CNBGThreadPool();

  // Returns 0 queued for a worker, 1 put in the waiting list, -1 when the pool
  // is stopped (the job stays marked submitted and never runs), or the message
  // number of NBSTP003E when the pool has no threads (the job is not marked).
  // Raises CNBGExceptionAssertion for a job submitted before, and for a job
  // with a start time or hold mark on a pool without a waiting-jobs thread.
  virtual int Submit(CNBGJob* job);
  // Registers a worker (owned from now on). 0, or -1 once stopped.
  virtual int AddThread(CNBGThread* worker);
  // Starts pool_size workers and, when wanted, the waiting-jobs thread that
  // scans every interval_s seconds. A size of 0 creates nothing. Returns 0.
  // Raises CNBGExceptionAssertion after Stop.
  virtual int Initialize(int pool_size, bool waiting_jobs_thread, int interval_s,
                         bool track_outstanding_jobs);
  // Another pool for the worker that serves `pool`; always nullptr, since no
  // pool is ever offered to another's workers.
  virtual CNBGThreadPool* GetNextPool(CNBGThreadPool* pool);
  // Stops accepting jobs and wakes every worker; with `force`, also calls
  // ForceStopIfShould of every running job. 0, or -1 when already stopped.
  virtual int Stop(bool force);
  // Kills no thread: a thread killed while it is in the middle of a job would
  // leave the locks that job holds taken for ever. Records NBSGE002E for every
  // thread (error code ENOTSUP), writes that reason to the error log, and
  // returns the message number; 0 with no thread. The threads go on running
  // their jobs: use Stop and WaitForJobs.
  virtual int TerminateThreads();

  // Waits until every worker and the waiting-jobs thread have ended, for at
  // most timeout_ms in all (-1: no limit). 0, or the message number of
  // NBSGE001E on time-out or for a thread that could not be waited for.
  int WaitForJobs(int timeout_ms);
  // Stops with force when not stopped, closes the port, waits for every thread
  // to finish and deletes it, and empties the queue (deleting the queued jobs
  // that ask to be deleted after their run).
  void End();

  // Trace line only: a worker ended by an exception in its loop.
  void OnException(CNBGThread* worker);
  // The next ready job or nullptr (workers).
  CNBGJob* TakeNextJob();
  // Creates and starts one worker; registers it unless detached.
  CNBGThread* CreateWorker(bool detached);
  bool IsStopped() const { return m_bStopped.load(); }
  bool IsEnding() const { return m_bEnding.load(); }
  void TrackJob(CNBGJob* job);
  void UntrackJob(CNBGJob* job);

  // The wake-up port, or nullptr before Initialize (or with size 0).
  CNBGCompletionPort* GetCompletionPort() { return m_pPort.get(); }
  int GetThreadCount() const { return m_iThreadCount.load(); }
  bool HasWaitingJobsThread() const { return m_pWaitingJobsThread != nullptr; }
  // Snapshot counts, for callers that watch the pool (and for tests).
  int GetQueuedJobCount();
  int GetWaitingJobCount();
  int GetOutstandingJobCount();

  // Called by the discipline, under the queue lock, for a held job that
  // reached the top; the job is parked once the queue lock is released.
  void HandBackHeldJob(CNBGJob* job);
  // One scan of the waiting list (the waiting-jobs thread): moves every due
  // job that is not held or running to the ready queue.
  void MoveDueWaitingJobs();

  void Trace(uint32_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));
  // A component message of mask 8 through the generic library's logger.
  void ComponentMessage(const char* class_name, const char* format, ...)
      __attribute__((format(printf, 3, 4)));

 private:
  // The ready path of Submit: stopped check, queue, wake one worker.
  // REQUIRES: nothing held, or only m_JobsLock.
  int QueueReadyJob(CNBGJob* job);
  // Parks the jobs the discipline handed back. REQUIRES: m_QueueLock not held.
  void ParkHandedBackJobs();

  uint32_t m_uReserved = 0;
  std::unique_ptr<INBGTPSchedulingDiscipline> m_pSchedulingDiscipline;
  // Guards the discipline and the passage to stopped.
  CNBGCriticalSection m_QueueLock;
  std::atomic<bool> m_bStopped{false};
  std::atomic<int> m_iThreadCount{0};
  std::mutex m_WorkersLock;
  std::vector<CNBGThread*> m_Workers;
  CNBGCriticalSection m_PoolListLock;
  std::vector<CNBGThreadPool*> m_OtherPools;
  size_t m_OtherPoolsCursor = 0;
  // Guards the waiting and outstanding lists. Taken before m_QueueLock.
  CNBGCriticalSection m_JobsLock;
  std::list<CNBGJob*> m_WaitingJobs;
  std::list<CNBGJob*> m_OutstandingJobs;
  // Held jobs handed back by the discipline, parked after the queue lock is
  // left (so that the queue lock is never taken before the jobs lock).
  std::vector<CNBGJob*> m_HandedBack;
  CNBGWaitingJobsThread* m_pWaitingJobsThread = nullptr;
  std::atomic<bool> m_bEnding{false};
  bool m_bTrackOutstandingJobs = false;
  std::unique_ptr<CNBGCompletionPort> m_pPort;
};
