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
// periodic password change. The address switch of the distributed vaults returns at once.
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

// The keep-alive job's work: each interval it sends the vault's keep-alive for every session
// that is due (CNBSSession::IsKeepAliveDue), each through a temporary instance of its own.
// One cycle: 0, or the failure of the session list.
int KeepAliveAllSessions(CNBSKeepAliveJob& job);
// The step on one session: the instance is marked logged on and the transactions layer sends
// the keep-alive (and, for a routed agent session, the aggregated one of its children); the
// result of the last keep-alive sent, -1 when the layer is not installed.
int KeepAliveSession(CNBSSessionInstance& instance);

#endif  // NIMBRASERVER_AGENT_CNBSAGENTJOBS_H_
