#include "nimbraserver/agent/CNBSAgentJobs.h"

#include <chrono>
#include <cstdint>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "nimbraserver/agent/NBSTransactionsLayer.h"
#include "records/SNBGInfraRecords.h"

namespace {

constexpr const char* kClassName = "class CNBSAgentJob";
constexpr const char* kKeepAliveClass = "class CNBSKeepAliveJob";
constexpr const char* kSwitchClass = "class CNBSDistributedVaultsSwitchVaultJob";
// The wait of a switch job whose interval is 0 or below.
constexpr int32_t kSwitchFallbackSeconds = 30;

// The switch job's class-wide state (see CNBSAgentJobs.h).
int32_t g_switchInterval = 30;
bool g_takeIntervalFromVault = true;

}  // namespace

CNBSAgentJob::CNBSAgentJob(int32_t interval, const char* started_text, const char* ended_text)
    : m_interval(interval), m_endedText(ended_text) {
  // The pool calls ForceStopIfShould of a running job only when the job asks for it.
  m_bShouldForceStop = true;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  NBS_LOG(kClassName, 8, started_text, interval);
#pragma GCC diagnostic pop
}

CNBSAgentJob::~CNBSAgentJob() { NBS_LOG(kClassName, 8, "%s", m_endedText); }

bool CNBSAgentJob::WaitForStop(int64_t ms) {
  // A deadline rather than a duration: a wake-up that is not a stop waits only what is left.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  std::unique_lock<std::mutex> lock(m_stopLock);
  // The pool sets its stopped flag before it calls ForceStopIfShould, so a stop that came
  // before this wait is seen here, and one that comes during it wakes it.
  return m_stopWake.wait_until(lock, deadline, [this] { return m_stopAsked || IsPoolStopped(); });
}

void CNBSAgentJob::ForceStopIfShould() {
  {
    std::lock_guard<std::mutex> lock(m_stopLock);
    m_stopAsked = true;
  }
  m_stopWake.notify_all();
}

int32_t CNBSAgentJob::CheckIntervalWith(int32_t interval, const char* zero_code, int32_t fallback) {
  if (interval != 0 || zero_code == nullptr) {
    return interval;
  }
  CNBGLogsMgr::GetInstance()->SetLineLogMask(1);
  CNBGError::Current().SetError(zero_code, fallback);
  return fallback;
}

namespace {

// A job whose cycle comes with a later part of the session layer returns at once.
template <typename Job>
void RunJob(Job&) {}

void RunJob(CNBSKeepAliveJob& job) {
  NBS_LOG(kKeepAliveClass, 8, "Keep Alive Job started loop");
  while (!job.IsPoolStopped()) {
    NBS_LOG(kKeepAliveClass, 8, "Keep Alive Job before sleep");
    const bool stop = job.WaitForStop(static_cast<int64_t>(job.GetInterval()) * 1000);
    NBS_LOG(kKeepAliveClass, 8, "Keep Alive Job after sleep");
    if (stop) {
      NBS_LOG(kKeepAliveClass, 8, "Keep Alive Job breaking from loop");
      break;
    }
    (void)KeepAliveAllSessions(job);
  }
  NBS_LOG(kKeepAliveClass, 8, "Keep Alive Job stopped execution successfully.");
}

// The collector and the periodic password change: a cycle of the session manager each interval.
template <typename Cycle>
void RunSessionManagerJob(CNBSAgentJob& job, const char* class_name, const char* breaking,
                          const char* stopped, Cycle cycle) {
  while (!job.IsPoolStopped()) {
    if (job.WaitForStop(static_cast<int64_t>(job.GetInterval()) * 1000)) {
      NBS_LOG(class_name, 8, "%s", breaking);
      break;
    }
    CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
    if (CNBSSessionMgr* sessions = agent != nullptr ? agent->GetSessionMgr() : nullptr) {
      (void)cycle(*sessions);
    }
  }
  NBS_LOG(class_name, 8, "%s", stopped);
}

void RunJob(CNBSSessionGarbageCollectorJob& job) {
  RunSessionManagerJob(job, "class CNBSSessionGarbageCollectorJob",
                       "GarbageCollection Job breaking from loop",
                       "Garbage collection Job stopped execution successfully.",
                       [&](CNBSSessionMgr& sessions) { return sessions.CollectGarbage(&job); });
}

void RunJob(CNBSPeriodicPasswordChangeJob& job) {
  RunSessionManagerJob(
      job, "class CNBSPeriodicPasswordChangeJob", "PeriodicPasswordChange Job breaking from loop",
      "Periodic Password Change Job stopped execution successfully.",
      [&](CNBSSessionMgr& sessions) { return sessions.ChangePasswordsPeriodically(&job); });
}

}  // namespace

#define NB_AGENT_JOB(CLASS, STARTED, ENDED, ZERO_CODE, DEFAULT_MEMBER)                     \
  CLASS::CLASS(int32_t interval) : CNBSAgentJob(interval, STARTED, ENDED) {}               \
  int32_t CLASS::CheckInterval(int32_t interval) {                                         \
    return CheckIntervalWith(interval, ZERO_CODE, SNBGServerInfraGlobal().DEFAULT_MEMBER); \
  }                                                                                        \
  void CLASS::Execute() { RunJob(*this); }
#include "nimbraserver/agent/CNBSAgentJobs.def"

int KeepAliveAllSessions(CNBSKeepAliveJob& job) {
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  CNBSSessionMgr* sessions = agent != nullptr ? agent->GetSessionMgr() : nullptr;
  if (sessions == nullptr) {
    return -1;
  }
  std::vector<CNBGI18NString> due;
  if (const int rc = sessions->GetKeepAliveSessions(due); rc != 0) {
    NBS_LOG(kKeepAliveClass, 9, "Failed get sessions list.");
    return rc;
  }
  return sessions->ForEachSession(&job, due, &KeepAliveSession);
}

int KeepAliveSession(CNBSSessionInstance& instance) {
  instance.SetLoggedOn(true);
  const NBSTransactionsLayer& layer = NBSGetTransactionsLayer();
  const int rc = layer.KeepAliveSession != nullptr ? layer.KeepAliveSession(instance) : -1;
  NBS_LOG(kKeepAliveClass, 8, "Keeping alive session [%x] Rc=[%d]",
          static_cast<unsigned>(reinterpret_cast<uintptr_t>(instance.GetSession())), rc);
  return rc;
}

// --- The distributed vaults' switch job ---

CNBSDistributedVaultsSwitchVaultJob::CNBSDistributedVaultsSwitchVaultJob(int32_t interval)
    : CNBSAgentJob(interval, "Switch Vault Job was started successfully (Interval = %d seconds).",
                   "Switch Vault Job ended successfully.") {
  g_switchInterval = interval;
}

void CNBSDistributedVaultsSwitchVaultJob::SetInterval(int32_t seconds) {
  if (seconds != 0) {
    g_switchInterval = seconds;
  }
  NBS_LOG(kSwitchClass, 8, "Switch Vault Job interval was changed (Interval = %d seconds).",
          g_switchInterval);
}

int32_t CNBSDistributedVaultsSwitchVaultJob::GetCurrentInterval() { return g_switchInterval; }

bool CNBSDistributedVaultsSwitchVaultJob::IsTakingIntervalFromVault() {
  return g_takeIntervalFromVault;
}

void CNBSDistributedVaultsSwitchVaultJob::ResetClassState(int32_t interval) {
  g_switchInterval = interval;
  g_takeIntervalFromVault = true;
}

void CNBSDistributedVaultsSwitchVaultJob::Execute() {
  NBS_LOG(kSwitchClass, 8, "Switch Vault Job started loop");
  while (!IsPoolStopped()) {
    NBS_LOG(kSwitchClass, 8, "Switch Vault Job before sleep");
    const int32_t seconds = g_switchInterval > 0 ? g_switchInterval : kSwitchFallbackSeconds;
    const bool stop = WaitForStop(static_cast<int64_t>(seconds) * 1000);
    NBS_LOG(kSwitchClass, 8, "Switch Vault Job after sleep");
    if (stop) {
      NBS_LOG(kSwitchClass, 8, "Switch Vault Job breaking from loop");
      break;
    }
    (void)SwitchAllSessions(this);
  }
  NBS_LOG(kSwitchClass, 8, "Switch Vault Job stopped execution successfully.");
}

int CNBSDistributedVaultsSwitchVaultJob::SwitchAllSessions(
    CNBSDistributedVaultsSwitchVaultJob* job) {
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  CNBSSessionMgr* sessions = agent != nullptr ? agent->GetSessionMgr() : nullptr;
  if (sessions == nullptr) {
    return -1;
  }
  std::vector<CNBGI18NString> all;
  if (const int rc = sessions->GetAllSessions(all); rc != 0) {
    NBS_LOG(kSwitchClass, 9, "Failed get sessions list.");
    return rc;
  }
  return sessions->ForEachSession(job, all, &SwitchSession);
}

int CNBSDistributedVaultsSwitchVaultJob::SwitchSession(CNBSSessionInstance& instance) {
  if (g_takeIntervalFromVault) {
    CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
    CNBSVaultMgr* vaults = agent != nullptr ? agent->GetVaultMgr() : nullptr;
    if (CNBSVault* vault =
            vaults != nullptr ? vaults->FindVault(instance.GetVaultName()) : nullptr) {
      SetInterval(vault->GetFailbackInterval());
    }
    g_takeIntervalFromVault = false;
  }
  const NBSTransactionsLayer& layer = NBSGetTransactionsLayer();
  return layer.FailbackSession != nullptr ? layer.FailbackSession(instance) : 0;
}
