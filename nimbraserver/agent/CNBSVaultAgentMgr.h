// CNBSVaultAgentMgr: the one process-wide object through which the session layer reaches the
// shared managers of the infrastructure (the vault registry), the infrastructure settings
// (SNBGServerInfraGlobal) and the agent-wide switches.
//
//   CNBSVaultMgr* vaults = CNBSVaultAgentMgr::GetInstance()->GetVaultMgr();
//   uint32_t size = CNBSVaultAgentMgr::GetInstance()->GetServerInfra().SocketsPoolSize;
//
// Start-up makes the agent, fills its members and sets the initialised flag; the final
// teardown clears the flag, empties the members and deletes the agent. GetInstance and the
// getters take no lock: the agent and its members exist for the whole time between a completed
// start-up and the final teardown, during which the background jobs and the session layer use
// them. Start-up and teardown are serialised by the process-wide StartStopLock.
#ifndef NIMBRASERVER_AGENT_CNBSVAULTAGENTMGR_H_
#define NIMBRASERVER_AGENT_CNBSVAULTAGENTMGR_H_

#include <atomic>
#include <cstdint>
#include <memory>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/util/CNBGIP.h"
#include "records/SNBGInfraRecords.h"

class CNBSVault;
class CNBSVaultMgr;

// What the vault-state callback is told when a vault's communication-error state changes.
struct SNBSVaultStateNotice {
  uint8_t CommErrorState = 0;
  uint8_t Reserved = 0;
  // Left empty.
  CNBGIP Address;
};
using NBSVaultStateCallback = void (*)(const SNBSVaultStateNotice& notice);

class CNBSVaultAgentMgr {
 public:
  CNBSVaultAgentMgr(const CNBSVaultAgentMgr&) = delete;
  CNBSVaultAgentMgr& operator=(const CNBSVaultAgentMgr&) = delete;
  virtual ~CNBSVaultAgentMgr();

  // The agent. Throws CNBGExceptionAssertion "Infra not initialized" when none exists.
  static CNBSVaultAgentMgr* GetInstance();
  // True when the agent exists and its start-up has completed (and teardown not begun).
  static bool IsInitialized();
  // Serialises start-up and teardown; created at program start.
  static CNBGCriticalSection& StartStopLock();

  // The agent's copy of the settings given at start-up. Throws CNBGExceptionAssertion
  // "Infrastructure not initialized" while the initialised flag is clear.
  const SNBGServerInfraGlobal& GetServerInfra() const;
  // Unchecked: null until start-up has made it.
  CNBSVaultMgr* GetVaultMgr() const { return m_vaultMgr.get(); }
  // Never set: the recovery pass of the operation executers always runs.
  bool IsGlobalRecoveryDisabled() const { return m_globalRecoveryDisabled; }
  NBSVaultStateCallback GetVaultStateCallback() const { return m_vaultStateCallback; }
  // Makes sure that the local TLS tunnel of |vault| runs; the registry asks for it when it
  // registers a vault with a TLS port while the agent runs background jobs. There is at most one
  // tunnel per process: a second call only logs "TLS Tunnel creation was called twice".
  void CreateTlsTunnel(CNBSVault& vault);

 private:
  friend class CNBSAgentTestScope;

  CNBSVaultAgentMgr(const SNBGServerInfraGlobal& infra, NBSVaultStateCallback callback);

  uint32_t m_refCount = 1;
  std::atomic<bool> m_initialized = false;
  bool m_globalRecoveryDisabled = false;
  SNBGServerInfraGlobal m_infra;
  NBSVaultStateCallback m_vaultStateCallback;
  // Guards the creation of the single tunnel.
  CNBGCriticalSection m_agentLock;
  std::unique_ptr<CNBSVaultMgr> m_vaultMgr;
  // The vault whose tunnel was asked for; null until the first request.
  CNBSVault* m_tunnelVault = nullptr;

  static std::atomic<CNBSVaultAgentMgr*> s_instance;
};

#endif  // NIMBRASERVER_AGENT_CNBSVAULTAGENTMGR_H_
