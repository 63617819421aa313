#include "nimbrageneric/threads/CNBGJob.h"

#include <chrono>
#include <thread>

#include "nimbrageneric/threads/CNBGThread.h"
#include "nimbrageneric/threads/CNBGThreadPool.h"
#include "nimbrageneric/threads/NBGThreadsSupport.h"

namespace {

constexpr const char* kClassName = "class CNBGJob";
constexpr const char* kSourceFile = "CNBGJob";

void SleepMs(int ms) {
  if (ms > 0) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
}

}  // namespace

CNBGJob::CNBGJob() : m_pError(std::make_unique<CNBGError>()) {}

CNBGJob::~CNBGJob() = default;

void CNBGJob::PreExecute() {}

void CNBGJob::Execute() {}

void CNBGJob::PostExecute() {
  if (m_bSubmitted.load() && m_pParentThread == nullptr) {
    nbg_threads_assert("Assertion: CNBGJob::PostExecute with no parent thread", 0, 0, kClassName,
                       kSourceFile, __LINE__);
  }
}

void CNBGJob::Reserved() {}

bool CNBGJob::ShouldDeleteAfterRun() const { return m_bDeleteAfterRun.load(); }

bool CNBGJob::IsPoolStopped() const {
  const CNBGThread* thread = m_pParentThread;
  if (thread == nullptr || thread->GetPool() == nullptr) {
    return false;
  }
  return thread->GetPool()->IsStopped();
}

void CNBGJob::ForceStopIfShould() {
  if (m_bShouldForceStop.load()) {
    nbg_threads_assert(
        "Assertion: When you set m_bShouldForceStop=true, you must implement "
        "ForceStopIfShould().",
        0, 0, kClassName, kSourceFile, __LINE__);
  }
}

int CNBGJob::OnThreadException(nbos_exception_pointers* /*exception*/,
                               nbos_text_writer_t /*writer*/) {
  return 0;
}

void CNBGJob::SleepUnless(int total_ms, int step_ms, const std::function<bool()>& should_stop) {
  if (step_ms <= 0) {
    // A step of 0 would divide by zero; sleep the whole time in one piece.
    if (!should_stop()) {
      SleepMs(total_ms);
    }
    return;
  }
  const int steps = total_ms / step_ms;
  const int rest = total_ms % step_ms;
  for (int i = 0; i < steps; ++i) {
    if (should_stop()) {
      return;
    }
    SleepMs(step_ms);
  }
  if (rest != 0 && !should_stop()) {
    SleepMs(rest);
  }
}
