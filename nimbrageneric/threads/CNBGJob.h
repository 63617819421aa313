// The unit of work of a thread pool (CNBGThreadPool). A job overrides Execute
// (and its destructor); a long-running job loops until the pool stops:
//
//   class CKeepAliveJob : public CNBGJob {
//     void Execute() override {
//       while (!IsPoolStopped()) {
//         DoOnePass();
//         SleepUnless(interval_s * 1000, 500, this, &CNBGJob::IsPoolStopped);
//       }
//     }
//   };
//
// A worker runs PreExecute, Execute and PostExecute with a cleared thread
// CNBGError, then copies that error object into the job's own (GetError), so
// the owner reads the job's errors once it has run. A job is submitted once in
// its life. The pool never owns a job: the submitter deletes it after the pool
// has ended, unless the job sets m_bDeleteAfterRun, in which case the worker
// deletes it right after its run and nobody may touch it afterwards.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGTimeStamp.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/threads/NBGCrashReporter.h"

class CNBGThread;

class CNBGJob {
 public:
  CNBGJob();
  CNBGJob(const CNBGJob&) = delete;
  CNBGJob& operator=(const CNBGJob&) = delete;

  virtual void PreExecute();
  virtual void Execute();
  // Raises CNBGExceptionAssertion when the job was submitted but no worker has
  // run it yet (no parent thread).
  virtual void PostExecute();
  // No action; nothing calls it.
  virtual void Reserved();
  virtual ~CNBGJob();
  virtual bool ShouldDeleteAfterRun() const;
  // The stopped flag of the pool that runs the job; false before a worker
  // has taken the job (valid from PreExecute on).
  virtual bool IsPoolStopped() const;
  // Called by CNBGThreadPool::Stop(force) from the stopping thread while the
  // job may be running. A job that sets m_bShouldForceStop must override it
  // (the base raises CNBGExceptionAssertion then) and make it safe against its
  // own Execute.
  virtual void ForceStopIfShould();
  // Called on the faulting worker thread before its stack is written to the
  // log, with the fault (the signal; no siginfo or context for an exception of
  // an unexpected type) and the writer of crash text lines. The result is not
  // used. Runs inside a signal handler for a real fault.
  virtual int OnThreadException(nbos_exception_pointers* exception, nbos_text_writer_t writer);

  int32_t GetPriority() const { return m_iPriority; }
  void SetParentThread(CNBGThread* thread) { m_pParentThread = thread; }
  CNBGThread* GetParentThread() const { return m_pParentThread; }
  // The start time, or nullptr. Owned by the job.
  const CNBGTimeStamp* GetStartTime() const { return m_pStartTime.get(); }
  bool IsOnHold() const { return m_bHold.load(); }
  void DeleteStartTime() { m_pStartTime.reset(); }

  // The errors of the job's last run (a copy of its worker's error object).
  CNBGError& GetError() { return *m_pError; }
  const CNBGError& GetError() const { return *m_pError; }

  bool IsRunning() const { return m_bRunning.load(); }
  bool IsSubmitted() const { return m_bSubmitted.load(); }

  // Sleeps up to total_ms in steps of step_ms, ending early as soon as
  // should_stop() is true (checked before each step). A remainder shorter than
  // a step is slept last, unless should_stop() is true by then.
  static void SleepUnless(int total_ms, int step_ms, const std::function<bool()>& should_stop);

  // The same with a predicate on an object: SleepUnless(ms, 500, this, &CNBGJob::IsPoolStopped).
  template <class O, class T>
  static void SleepUnless(int total_ms, int step_ms, const O* object,
                          bool (T::*predicate)() const) {
    SleepUnless(total_ms, step_ms, [object, predicate] { return (object->*predicate)(); });
  }

 protected:
  friend class CNBGThread;
  friend class CNBGThreadPool;

  std::unique_ptr<CNBGError> m_pError;
  CNBGThread* m_pParentThread = nullptr;
  Stringic m_FirstName;
  std::atomic<bool> m_bShouldForceStop{false};
  uint32_t m_uReserved = 0;
  int32_t m_iPriority = 0;  // higher runs first
  // A job with a start time waits in the pool's waiting list until then.
  std::unique_ptr<CNBGTimeStamp> m_pStartTime;
  std::atomic<bool> m_bHold{false};  // a held job waits in the waiting list
  std::atomic<bool> m_bRunning{false};
  std::atomic<bool> m_bSubmitted{false};
  std::atomic<bool> m_bDeleteAfterRun{false};
  Stringic m_SecondName;
};
