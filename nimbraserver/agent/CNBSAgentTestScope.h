// Test helper: an agent made without start-up, holding the given settings, a vault registry, a
// session manager and a vault transactions manager, the process's agent for as long as the scope
// lives. The Unicode layer is started
// as start-up starts it (once per process).
//
//   SNBGServerInfraGlobal infra;
//   infra.SocketsPoolSize = 4;
//   CNBSAgentTestScope agent(infra);
//   CNBSVaultMgr& vaults = agent.Vaults();
//
// One scope at a time per process.
#ifndef NIMBRASERVER_AGENT_CNBSAGENTTESTSCOPE_H_
#define NIMBRASERVER_AGENT_CNBSAGENTTESTSCOPE_H_

#include <memory>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/threads/CNBGThreadPool.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSTunnelListenerJob.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"

class CNBSAgentTestScope {
 public:
  explicit CNBSAgentTestScope(const SNBGServerInfraGlobal& infra = SNBGServerInfraGlobal(),
                              NBSVaultStateCallback callback = nullptr)
      : m_agent(new CNBSVaultAgentMgr(infra, callback)) {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
    m_agent->m_vaultMgr = std::make_unique<CNBSVaultMgr>();
    m_agent->m_sessionMgr = std::make_unique<CNBSSessionMgr>();
    m_agent->m_vaultTransactionsMgr = std::make_unique<CNBSVaultTransactionsMgr>();
    m_agent->m_initialized = true;
    CNBSVaultAgentMgr::s_instance = m_agent.get();
  }
  CNBSAgentTestScope(const CNBSAgentTestScope&) = delete;
  CNBSAgentTestScope& operator=(const CNBSAgentTestScope&) = delete;
  // The sessions go before the agent, as in the final teardown; a pool started here ends
  // first, with the tunnel, as the teardown ends them.
  ~CNBSAgentTestScope() {
    if (m_agent->m_threadPool) {
      if (m_agent->m_tunnelJob) {
        CNBSTunnelListenerJob::StopTunnel();
      }
      m_agent->m_threadPool->Stop(true);
      m_agent->m_threadPool->WaitForJobs(-1);
      m_agent->m_threadPool->End();
      m_agent->m_tunnelJob.reset();
      m_agent->m_threadPool.reset();
    }
    m_agent->m_sessionMgr.reset();
    CNBSVaultAgentMgr::s_instance = nullptr;
  }

  CNBSVaultAgentMgr& Agent() { return *m_agent; }
  CNBSVaultMgr& Vaults() { return *m_agent->m_vaultMgr; }
  CNBSSessionMgr& Sessions() { return *m_agent->m_sessionMgr; }
  CNBSVaultTransactionsMgr& Factory() { return *m_agent->m_vaultTransactionsMgr; }
  // A thread pool as start-up makes it, without its periodic jobs: the one the TLS tunnel runs on.
  void StartPool() {
    m_agent->m_threadPool = std::make_unique<CNBGThreadPool>();
    m_agent->m_threadPool->Initialize(5, false, 5, false);
  }
  // As at the start of the final teardown.
  void SetInitialized(bool flag) { m_agent->m_initialized = flag; }

 private:
  std::unique_ptr<CNBSVaultAgentMgr> m_agent;
};

#endif  // NIMBRASERVER_AGENT_CNBSAGENTTESTSCOPE_H_
