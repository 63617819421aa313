#include "nimbrageneric/threads/CNBGThread.h"

#include <cxxabi.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <typeinfo>

#include "nimbrageneric/core/CNBGElaboratedComponentException.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGExceptionHandler.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGenGplLogger.h"
#include "nimbrageneric/threads/CNBGCrashHandlerStore.h"
#include "nimbrageneric/threads/CNBGStackExplorer.h"
#include "nimbrageneric/threads/CNBGThreadPool.h"
#include "nimbrageneric/threads/NBGThreadsSupport.h"

namespace {

constexpr const char* kClassName = "class CNBGThread";
constexpr const char* kSourceFile = "CNBGThread";
constexpr const char* kCrashComponent = "CNBGTHREAD";
constexpr uint32_t kMaskError = 1;
constexpr uint32_t kMaskTrace = 8;
constexpr uint32_t kMaskStack = 64;

// The worker object of the calling thread. A plain thread_local instead of a
// CNBGTLSData slot: it is read inside the fault handler, where nothing may be
// allocated on first use.
thread_local CNBGThread* t_current = nullptr;
// Set once the calling thread has entered the crash path, so that the SIGSEGV
// we raise ourselves afterwards goes straight to the process's handler.
thread_local bool t_in_fault = false;

unsigned int CurrentThreadId() { return static_cast<unsigned int>(gettid()); }

// "class " and the name of the object's run-time type, as log lines name it.
std::string RunTimeClassName(const std::type_info& type) {
  int status = 0;
  char* name = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string result = "class ";
  result += status == 0 && name != nullptr ? name : type.name();
  std::free(name);
  return result;
}

// Writes each line of the stack walk to the log as well.
class CNBGMyStackExplorer : public CNBGStackExplorer {
 public:
  CNBGMyStackExplorer() : CNBGStackExplorer(63, nullptr, 0) {}

 protected:
  void WriteOutput(const char* text) override {
    nbg_threads_log_line(kClassName, kSourceFile, kMaskStack, "WALKERINFO: ", text);
    CNBGStackExplorer::WriteOutput(text);
  }
};

void WriteStackInfo(const char* text) {
  nbg_threads_log_line(kClassName, kSourceFile, kMaskStack, "STACKINFO: ", text);
}

void DumpStack(nbos_exception_pointers* exception) {
  CNBGMyStackExplorer explorer;
  explorer.WalkStack(pthread_self(), exception != nullptr ? exception->context : nullptr);
}

void NotifyJobHook(void* hook_data, nbos_exception_pointers* exception) {
  auto* thread = static_cast<CNBGThread*>(hook_data);
  if (thread != nullptr) {
    thread->NotifyJobOfException(exception, &WriteStackInfo);
  }
}

int OnStructuredException(nbos_exception_pointers* exception) {
  DumpStack(exception);
  CNBGExceptionHandler* handler = CNBGExceptionHandler::GetInstance();
  if (handler != nullptr && handler->GetCrashReRaise()) {
    signal(SIGSEGV, SIG_DFL);
    return 0;
  }
  CNBGThread* thread = t_current;
  if (thread != nullptr && thread->GetPool() != nullptr) {
    thread->GetPool()->OnException(thread);
  }
  return 1;
}

// The filter of a faulting worker, then the process's crash handler. For any
// other thread, or a second fault, only the process's handler.
void FaultSignalHandler(int signal_number, siginfo_t* info, void* context) {
  CNBGThread* thread = t_current;
  const bool fault = signal_number == SIGSEGV || signal_number == SIGABRT;
  if (thread != nullptr && fault && !t_in_fault) {
    t_in_fault = true;
    nbos_exception_pointers exception{signal_number, info, static_cast<const ucontext_t*>(context)};
    nbos_crash_filter(kCrashComponent, &OnStructuredException, &WriteStackInfo, &exception, 3,
                      &NotifyJobHook, thread);
  }
  nbos_signal_handler_t stored = CNBGCrashHandlerStore::Get();
  if (stored != nullptr && stored != &FaultSignalHandler) {
    stored(signal_number, info, context);
  } else {
    nbos_reraise_signal(signal_number);
  }
}

}  // namespace

CNBGThread::CNBGThread(CNBGThreadPool* pool, bool detached)
    : m_pPool(pool), m_bDetached(detached) {}

CNBGThread::~CNBGThread() = default;

CNBGThread* CNBGThread::GetCurrent() { return t_current; }

unsigned int CNBGThread::GetHandleValue() const { return m_uHandleValue.load(); }

void CNBGThread::Trace(uint32_t mask, const char* format, ...) {
  if (m_bDetached) {
    return;
  }
  va_list args;
  va_start(args, format);
  nbg_threads_trace_v(m_ClassName.c_str(), kSourceFile, mask, format, args);
  va_end(args);
}

bool CNBGThread::Start() {
  // Known only once the object is complete, and fixed before the thread runs.
  m_ClassName = RunTimeClassName(typeid(*this));
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  if (m_bDetached) {
    // Created detached: the thread deletes itself, so nobody may touch the
    // object (or join it) once it runs.
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
  }
  pthread_t handle{};
  const bool detached = m_bDetached;
  const int rc = pthread_create(&handle, &attr, &CNBGThread::ThreadProc, this);
  pthread_attr_destroy(&attr);
  if (rc != 0) {
    Trace(kMaskError, "Thread creation failed %d", rc);
    // No thread will ever set the mark; set it here so that End does not wait
    // for a thread that does not exist.
    std::lock_guard<std::mutex> lock(m_EndLock);
    m_bFinished = true;
    return false;
  }
  if (!detached) {
    m_hThread = handle;
    m_bHasHandle = true;
    m_uHandleValue = static_cast<unsigned int>(handle);
    Trace(kMaskTrace, "Thread handle %x created", GetHandleValue());
  }
  return true;
}

void* CNBGThread::ThreadProc(void* arg) {
  auto* self = static_cast<CNBGThread*>(arg);
  if (nbos_signal_handler_t stored = CNBGCrashHandlerStore::Get(); stored != nullptr) {
    // Dispositions are process-wide on Linux; ours runs the worker's own
    // filter first and then hands the signal to the stored handler.
    nbos_set_signal_handlers(1, &FaultSignalHandler);
  }
  t_current = self;
  self->m_uHandleValue = static_cast<unsigned int>(pthread_self());
  const bool detached = self->m_bDetached;
  if (self->m_pPool == nullptr || !self->m_pPool->IsEnding()) {
    try {
      self->RunGuarded();
    } catch (...) {
      // An exception of no framework type: the same road as a fault, ending
      // in SIGSEGV for the process's crash handler.
      self->HandleFault();
      raise(SIGSEGV);
    }
  }
  {
    // The object may be deleted as soon as the mark is set: nothing below
    // touches it (CloseAndDelete joins this thread first).
    std::lock_guard<std::mutex> lock(self->m_EndLock);
    self->m_bEnded = true;
    self->m_bFinished = true;
    self->m_EndCond.notify_all();
  }
  if (detached) {
    delete self;
  }
  t_current = nullptr;
  return nullptr;
}

void CNBGThread::HandleFault() {
  t_in_fault = true;
  nbos_exception_pointers exception{SIGSEGV, nullptr, nullptr};
  nbos_crash_filter(kCrashComponent, &OnStructuredException, &WriteStackInfo, &exception, 3,
                    &NotifyJobHook, this);
}

void CNBGThread::NotifyJobOfException(nbos_exception_pointers* exception,
                                      nbos_text_writer_t writer) {
  // No lock: this runs on the faulting thread, which may hold it already.
  CNBGJob* job = m_pCurrentJob;
  if (job != nullptr) {
    job->OnThreadException(exception, writer);
  }
}

void CNBGThread::RunGuarded() {
  {
    std::lock_guard<std::mutex> lock(m_CurrentJobLock);
    m_pCurrentJob = nullptr;
  }
  try {
    Run();
  } catch (const CNBGElaboratedComponentException& e) {
    if (e.GetComponent() != "I18N") {
      throw;
    }
    CNBGLogMessageInfo message(0, 16);
    message.SetLocation(m_ClassName, kSourceFile, __LINE__);
    message.SetTextByCode("NBS8N019S", CurrentThreadId(), GetHandleValue(), e.GetCode(),
                          e.GetReason().c_str());
    CNBGenGplLogger::GetInstance()->Log(message);
  } catch (const CNBGExceptionAssertion& e) {
    Trace(kMaskError, "Thread [%x] [%x] raised an exception: %s", CurrentThreadId(),
          GetHandleValue(), e.GetReason().Cstr());
    if (m_pPool != nullptr) {
      m_pPool->OnException(this);
    }
  }
  {
    // A job whose run was cut short by an exception keeps its running mark,
    // but the worker no longer runs it: a forced stop must not reach a job
    // that its owner may have deleted meanwhile.
    std::lock_guard<std::mutex> lock(m_CurrentJobLock);
    m_pCurrentJob = nullptr;
  }
  Trace(kMaskTrace, "Thread %x %x is exiting", CurrentThreadId(), GetHandleValue());
}

void CNBGThread::Run() {
  for (;;) {
    if (m_pPool == nullptr) {
      nbg_threads_assert("Assertion: No parent pool for thread.", 0, 0, kClassName, kSourceFile,
                         __LINE__);
    }
    CNBGCompletionPort* port = m_pPool->GetCompletionPort();
    if (port == nullptr) {
      nbg_threads_assert("Assertion: No pool object for thread.", 0, 0, kClassName, kSourceFile,
                         __LINE__);
    }
    if (!m_pPool->IsStopped()) {
      Trace(kMaskTrace, "before getqueue");
      if (!port->Wait(-1)) {
        Trace(kMaskTrace, "after getqueue with error");
        m_bLoopEnded = true;
        return;
      }
      Trace(kMaskTrace, "after getqueue");
    }
    if (CNBGThreadPool* other = m_pPool->GetNextPool(m_pPool); other != nullptr) {
      m_pPool = other;
      Trace(kMaskTrace, "not supposed to be here");
      continue;
    }
    // Read before taking: every job queued before the pool stopped is visible
    // to this take, so a stopped pool with nothing found is really drained.
    const bool stopped = m_pPool->IsStopped();
    Trace(kMaskTrace, "before getting new job");
    CNBGJob* job = m_pPool->TakeNextJob();
    Trace(kMaskTrace, "got new job");
    if (job == nullptr) {
      if (stopped) {
        Trace(kMaskTrace, "breaking...");
        m_bLoopEnded = true;
        return;
      }
      continue;
    }
    Trace(kMaskTrace, "before runjob");
    RunJob(job);
    Trace(kMaskTrace, "after runjob");
    if (m_bDetached) {
      m_bLoopEnded = true;
      return;
    }
  }
}

void CNBGThread::RunJob(CNBGJob* job) {
  Trace(kMaskTrace, "in runjob");
  job->m_bRunning = true;
  {
    std::lock_guard<std::mutex> lock(m_CurrentJobLock);
    m_pCurrentJob = job;
  }
  nbg_threads_error().Clear();
  job->SetParentThread(this);
  Trace(kMaskTrace, "before pre");
  job->PreExecute();
  Trace(kMaskTrace, "before exec");
  job->Execute();
  Trace(kMaskTrace, "before post");
  job->PostExecute();
  *job->m_pError = nbg_threads_error();
  {
    // Waits for a ForceStopCurrentJob in progress, so that the job is not
    // deleted under it.
    std::lock_guard<std::mutex> lock(m_CurrentJobLock);
    m_pCurrentJob = nullptr;
  }
  if (m_pPool != nullptr) {
    m_pPool->UntrackJob(job);
  }
  const bool delete_job = job->ShouldDeleteAfterRun();
  job->m_bRunning = false;
  if (delete_job) {
    delete job;
  }
  Trace(kMaskTrace, "After post");
}

void CNBGThread::ForceStopCurrentJob() {
  std::lock_guard<std::mutex> lock(m_CurrentJobLock);
  if (m_pCurrentJob != nullptr) {
    m_pCurrentJob->ForceStopIfShould();
  }
}

bool CNBGThread::WaitForEnd(int timeout_ms) {
  if (!m_bHasHandle) {
    return false;
  }
  std::unique_lock<std::mutex> lock(m_EndLock);
  if (timeout_ms < 0) {
    m_EndCond.wait(lock, [this] { return m_bEnded; });
    return true;
  }
  return m_EndCond.wait_for(lock, std::chrono::milliseconds(timeout_ms),
                            [this] { return m_bEnded; });
}

void CNBGThread::CloseAndDelete() {
  if (m_bHasHandle) {
    pthread_join(m_hThread, nullptr);
    m_bHasHandle = false;
  }
  delete this;
}
