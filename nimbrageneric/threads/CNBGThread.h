// One operating-system thread serving a CNBGThreadPool. As a worker it waits on
// the pool's wake-up port, takes the next ready job and runs it, until the pool
// stops. Threads are created and owned by the pool (CNBGThreadPool::CreateWorker,
// CNBGThreadPool::End); CNBGWaitingJobsThread reuses the class with a loop of
// its own by overriding Run.
//
// A worker runs each job as PreExecute, Execute, PostExecute with its thread's
// CNBGError cleared before and copied into the job after. A framework exception
// that escapes a job (CNBGExceptionAssertion, a component exception) is logged,
// reported to the pool, and ends that worker. Any other exception takes the
// crash path: the job's OnThreadException, the stack in the log, the pool's
// OnException, the crash line, then SIGSEGV for the process's crash handler.
#pragma once

#include <pthread.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>

#include "nimbrageneric/threads/CNBGJob.h"

class CNBGThreadPool;

class CNBGThread {
 public:
  // A detached thread writes no trace lines, is not registered with the pool,
  // leaves its loop after one job and deletes itself when its thread ends.
  CNBGThread(CNBGThreadPool* pool, bool detached);
  CNBGThread(const CNBGThread&) = delete;
  CNBGThread& operator=(const CNBGThread&) = delete;

  // The loop of the thread; the worker loop by default.
  virtual void Run();
  virtual ~CNBGThread();

  // Starts the operating-system thread. False when it cannot be created (the
  // failure is traced; the object then counts as finished, so that waiting
  // for it never hangs).
  bool Start();

  // Runs one job on the calling thread (the worker's own).
  void RunJob(CNBGJob* job);

  // Runs Run and logs the framework exceptions that escape it.
  void RunGuarded();

  // Trace line through the logs manager (component "Nimb", source file
  // CNBGThread); nothing for a detached thread.
  void Trace(uint32_t mask, const char* format, ...) __attribute__((format(printf, 3, 4)));

  // Joins the (finished) thread and deletes the object.
  void CloseAndDelete();

  // Blocks until the thread procedure has ended, for at most timeout_ms
  // (-1: no limit). True when it has ended; false on time-out and for a thread
  // that was never started or could not be created.
  bool WaitForEnd(int timeout_ms);

  // Calls ForceStopIfShould of the current job, if any, while keeping the
  // worker from finishing (and perhaps deleting) that job during the call.
  void ForceStopCurrentJob();

  CNBGThreadPool* GetPool() const { return m_pPool; }
  bool IsFinished() const { return m_bFinished.load(); }
  bool IsLoopEnded() const { return m_bLoopEnded.load(); }
  bool IsDetached() const { return m_bDetached; }
  bool HasHandle() const { return m_bHasHandle; }
  // The handle as a number for trace lines.
  unsigned int GetHandleValue() const;

  // The worker thread object of the calling thread, or nullptr when the
  // calling thread is not one of ours.
  static CNBGThread* GetCurrent();

  // The crash path's first step: the current job's OnThreadException. Runs on
  // the faulting thread.
  void NotifyJobOfException(nbos_exception_pointers* exception, nbos_text_writer_t writer);

 protected:
  // The faulting-thread sequence for an exception that is not one of the
  // framework's: job hook, stack, pool notification, crash line. Returns
  // normally; the caller raises SIGSEGV afterwards.
  void HandleFault();

  static void* ThreadProc(void* thread);

  CNBGThreadPool* m_pPool;
  // "class " + the run-time type, for trace lines; set by Start.
  std::string m_ClassName = "class CNBGThread";
  std::atomic<bool> m_bLoopEnded{false};
  std::atomic<bool> m_bFinished{false};
  const bool m_bDetached;
  pthread_t m_hThread{};
  bool m_bHasHandle = false;
  // The handle as traces print it; written by Start and by the thread itself,
  // which may run before Start has stored the handle.
  std::atomic<unsigned int> m_uHandleValue{0};

  // Guards m_pCurrentJob against the end of the job's run, for
  // ForceStopCurrentJob from the stopping thread.
  std::mutex m_CurrentJobLock;
  CNBGJob* m_pCurrentJob = nullptr;

  // Signalled once the thread procedure has ended.
  std::mutex m_EndLock;
  std::condition_variable m_EndCond;
  bool m_bEnded = false;
};
