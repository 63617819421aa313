#include "nimbraserver/agent/CNBSVaultAgentMgr.h"

#include <mutex>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"

namespace {

constexpr const char* kClassName = "class CNBSVaultAgentMgr";

constinit CNBGCriticalSection g_startStopLock;

}  // namespace

std::atomic<CNBSVaultAgentMgr*> CNBSVaultAgentMgr::s_instance = nullptr;

CNBSVaultAgentMgr::CNBSVaultAgentMgr(const SNBGServerInfraGlobal& infra,
                                     NBSVaultStateCallback callback)
    : m_infra(infra), m_vaultStateCallback(callback) {}

CNBSVaultAgentMgr::~CNBSVaultAgentMgr() = default;

CNBSVaultAgentMgr* CNBSVaultAgentMgr::GetInstance() {
  CNBSVaultAgentMgr* agent = s_instance.load();
  if (agent == nullptr) {
    throw CNBGExceptionAssertion("Infra not initialized", -1, 0, "static CNBSVaultAgentMgr", "Nimb",
                                 "CNBSVaultAgentMgr", __LINE__);
  }
  return agent;
}

bool CNBSVaultAgentMgr::IsInitialized() {
  const CNBSVaultAgentMgr* agent = s_instance.load();
  return agent != nullptr && agent->m_initialized.load();
}

CNBGCriticalSection& CNBSVaultAgentMgr::StartStopLock() { return g_startStopLock; }

const SNBGServerInfraGlobal& CNBSVaultAgentMgr::GetServerInfra() const {
  if (!m_initialized.load()) {
    throw CNBGExceptionAssertion("Infrastructure not initialized", -1, 0, kClassName, "Nimb",
                                 "CNBSVaultAgentMgr", __LINE__);
  }
  return m_infra;
}

void CNBSVaultAgentMgr::CreateTlsTunnel(CNBSVault& vault) {
  std::lock_guard<CNBGCriticalSection> hold(m_agentLock);
  if (m_tunnelVault != nullptr) {
    NBS_LOG(kClassName, 1, "TLS Tunnel creation was called twice");
    return;
  }
  m_tunnelVault = &vault;
  NBS_LOG(kClassName, 8, "TLS Tunnel requested for vault [%s] on port %u.", vault.GetName().Cstr(),
          static_cast<unsigned>(vault.GetDetails().TLSPort & 0xFFFF));
}
