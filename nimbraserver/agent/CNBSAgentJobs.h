// The background jobs of the agent (CNBSAgentJobs.def): keep-alive, session collector,
// periodic password change and the distributed vaults' address switch. The agent makes them
// with its thread pool, submits those its settings switch on, stops the pool and deletes them
// (the pool never does).
//
//   const int32_t interval = CNBSKeepAliveJob::CheckInterval(infra.ImAliveInterval);
//   auto job = std::make_unique<CNBSKeepAliveJob>(interval);
//   pool->Submit(job.get());
//
// Each job waits its interval, then runs one cycle, until the pool has been told to stop: the
// keep-alive of the idle sessions, the session manager's collection of idle sessions and its
// periodic password change. The switch job of the distributed vaults fails every session back
// to its vault's first address (the transactions layer's failback) each interval; its interval
// is class-wide and changes once, to the failback interval of the first session's vault.
// The wait ends the moment the pool stops with force (CNBGThreadPool::Stop(true), as the agent
// stops it), so the session server's TERM does not wait for a sleeping job:
//
//   while (!job.WaitForStop(job.GetInterval() * 1000)) { RunOneCycle(); }
#ifndef NIMBRASERVER_AGENT_CNBSAGENTJOBS_H_
#define NIMBRASERVER_AGENT_CNBSAGENTJOBS_H_

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "nimbrageneric/threads/CNBGJob.h"

// The rows' common part: the interval (seconds, fixed at construction) and the log lines.
class CNBSAgentJob : public CNBGJob {
 public:
  int32_t GetInterval() const { return m_interval; }
  void Execute() override {}
  // Waits |ms| milliseconds from now, or less once the pool is stopping. true when the job must
  // stop (at once, without waiting, when the pool had stopped already), false when the whole
  // interval passed: a wake-up that is not a stop goes back to waiting, so a cycle keeps its
  // interval.
  bool WaitForStop(int64_t ms);
  // Called by the pool's Stop(true) on the stopping thread: ends a WaitForStop now or to come.
  void ForceStopIfShould() override;

 protected:
  CNBSAgentJob(int32_t interval, const char* started_text, const char* ended_text);
  ~CNBSAgentJob() override;
  // An interval other than 0 as it is; for 0 the default, with |zero_code| recorded (with the
  // default as its argument) in the thread's error.
  static int32_t CheckIntervalWith(int32_t interval, const char* zero_code, int32_t fallback);

 private:
  int32_t m_interval;
  const char* m_endedText;
  std::mutex m_stopLock;
  std::condition_variable m_stopWake;
  bool m_stopAsked = false;  // REQUIRES: m_stopLock
};

#define NB_AGENT_JOB(CLASS, STARTED, ENDED, ZERO_CODE, DEFAULT_MEMBER) \
  class CLASS final : public CNBSAgentJob {                            \
   public:                                                             \
    explicit CLASS(int32_t interval);                                  \
    static int32_t CheckInterval(int32_t interval);                    \
    void Execute() override;                                           \
  };
#include "nimbraserver/agent/CNBSAgentJobs.def"

class CNBSSessionInstance;

// The distributed vaults' switch job. The interval (seconds) and the take-from-vault flag are
// class-wide: the interval set by the constructor, or by SetInterval, is read again before
// every wait; the flag starts true and is cleared by the first per-session step, which takes
// the failback interval of that session's vault. Written only by the job's thread once it runs.
class CNBSDistributedVaultsSwitchVaultJob final : public CNBSAgentJob {
 public:
  explicit CNBSDistributedVaultsSwitchVaultJob(int32_t interval);
  // As it comes (a value of 0 or below is waited as 30 seconds).
  static int32_t CheckInterval(int32_t interval) { return interval; }
  void Execute() override;

  // 0 keeps the current interval, another value replaces it; logs the interval in force.
  static void SetInterval(int32_t seconds);
  static int32_t GetCurrentInterval();
  static bool IsTakingIntervalFromVault();
  // For tests: the class-wide state as the program starts.
  static void ResetClassState(int32_t interval);
  // One cycle over every session: 0, or the failure of the session list.
  static int SwitchAllSessions(CNBSDistributedVaultsSwitchVaultJob* job);
  // The per-session step: the first one takes the vault's failback interval; then the
  // transactions layer's failback. 1 when the session was logged on again, else 0.
  static int SwitchSession(CNBSSessionInstance& instance);
};

// The keep-alive job's work: each interval it sends the vault's keep-alive for every session
// that is due (CNBSSession::IsKeepAliveDue), each through a temporary instance of its own.
// One cycle: 0, or the failure of the session list.
int KeepAliveAllSessions(CNBSKeepAliveJob& job);
// The step on one session: the instance is marked logged on and the transactions layer sends
// the keep-alive (and, for a routed agent session, the aggregated one of its children); the
// result of the last keep-alive sent, -1 when the layer is not installed.
int KeepAliveSession(CNBSSessionInstance& instance);

#endif  // NIMBRASERVER_AGENT_CNBSAGENTJOBS_H_
