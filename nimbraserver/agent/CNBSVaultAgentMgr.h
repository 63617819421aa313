// CNBSVaultAgentMgr: the process-wide owner of the session layer's infrastructure, and the one
// object through which the session layer reaches the shared managers (the vault registry, the
// session manager, the vault transactions manager), the infrastructure settings
// (SNBGServerInfraGlobal) and the agent-wide switches.
//
//   int count = CNBSVaultAgentMgr::Initialize(infra, nullptr, nullptr);   // 1, or negative
//   CNBSVaultMgr* vaults = CNBSVaultAgentMgr::GetInstance()->GetVaultMgr();
//   ...
//   CNBSVaultAgentMgr::GetInstance()->Terminate();                        // 0: all ended
//
// Start-up runs in a fixed order: the log files, the crash reporter, the component loggers, the
// Unicode layer, the crypto library (with the protocol layer's random generator and the session
// transactions layer), the vault registry, the session manager and the vault transactions
// manager, then, unless the settings switch background jobs off, a thread pool of 5 threads and
// its jobs. The final teardown undoes it: the pool and its jobs first, the loggers last. A start
// that fails part-way undoes what it did and leaves no agent, so that a later start begins
// afresh. Initialisation is counted: a further Initialize while the agent runs only counts up,
// and only the Terminate that brings the count down from 1 tears down.
//
// GetInstance and the getters take no lock: the agent and its members exist for the whole time
// between a completed start-up and the final teardown, during which the background jobs and the
// session layer use them. Start-up and teardown are serialised by the process-wide
// StartStopLock.
#ifndef NIMBRASERVER_AGENT_CNBSVAULTAGENTMGR_H_
#define NIMBRASERVER_AGENT_CNBSVAULTAGENTMGR_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/threads/NBGCrashReporter.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/util/CNBGIP.h"
#include "records/SNBGInfraRecords.h"
#include "records/SNBGVaultRecords.h"
#include "records/VaultStateNotice.h"

class CNBGLogger;
class CNBGThreadPool;
class CNBSDistributedVaultsSwitchVaultJob;
class CNBSKeepAliveJob;
class CNBSPeriodicPasswordChangeJob;
class CNBSSessionGarbageCollectorJob;
class CNBSSessionMgr;
class CNBSTunnelListenerJob;
class CNBSVault;
class CNBSVaultMgr;
class CNBSVaultTransactionsMgr;

// The vault-state callback: told of each change of a vault's communication-error state (the
// notice's CommError) and of a session's switch to another vault address (AddressSwitched and
// the address now in use).
using NBSVaultStateCallback = void (*)(const VaultStateNotice& notice);

class CNBSVaultAgentMgr {
 public:
  CNBSVaultAgentMgr(const CNBSVaultAgentMgr&) = delete;
  CNBSVaultAgentMgr& operator=(const CNBSVaultAgentMgr&) = delete;
  virtual ~CNBSVaultAgentMgr();

  // Starts the infrastructure from a copy of |infra|, or only counts up when the agent runs
  // (the settings are then ignored). |crash_handler| (may be null) is installed for the
  // process's fatal signals and for every pool worker; |callback| (may be null) points to the
  // vault-state callback. Returns the count after the call (1 after a first start), or the
  // negative number of the coded message of the step that failed: NBS8N012E (Unicode layer),
  // GXRPT011E (crypto library), or the failure of the log files ("Init Logs has failed") or of
  // the session transactions layer ("Init Sessions transactions has failed"). Never throws.
  static int Initialize(const SNBGServerInfraGlobal& infra, nbos_signal_handler_t crash_handler,
                        const NBSVaultStateCallback* callback);
  // Counts down, or at 1 ends everything and deletes the agent. 0 after the final teardown, the
  // count before the call when it only counts down, or NBSSR001E's negative number when the
  // agent has not completed its start. After 0 the agent is gone.
  int Terminate();

  // The agent. Throws CNBGExceptionAssertion "Infra not initialized" when none exists.
  static CNBSVaultAgentMgr* GetInstance();
  // True when the agent exists and its start-up has completed (and teardown not begun).
  static bool IsInitialized();
  // Serialises start-up and teardown; created at program start.
  static CNBGCriticalSection& StartStopLock();

  // The agent's copy of the settings given at start-up. Throws CNBGExceptionAssertion
  // "Infrastructure not initialized" while the initialised flag is clear.
  const SNBGServerInfraGlobal& GetServerInfra() const;
  // Unchecked: null until start-up has made them.
  CNBSVaultMgr* GetVaultMgr() const { return m_vaultMgr.get(); }
  CNBSSessionMgr* GetSessionMgr() const { return m_sessionMgr.get(); }
  CNBSVaultTransactionsMgr* GetVaultTransactionsMgr() const { return m_vaultTransactionsMgr.get(); }
  // Null when the settings switch background jobs off.
  CNBGThreadPool* GetThreadPool() const { return m_threadPool.get(); }
  uint32_t GetRefCount() const { return m_refCount; }
  // Never set: the recovery pass of the operation executers always runs.
  bool IsGlobalRecoveryDisabled() const { return m_globalRecoveryDisabled; }
  NBSVaultStateCallback GetVaultStateCallback() const { return m_vaultStateCallback; }
  // Makes sure that the local TLS tunnel of |vault| runs; the registry asks for it when it
  // registers a vault with a TLS port while the agent runs background jobs. There is at most one
  // tunnel per process: a second call only logs "TLS Tunnel creation was called twice" (and, when
  // that vault has the tunnel's local port but is another vault, that its connections are
  // refused; see IsTunnelOfAnotherVault). The first
  // submits the tunnel's listener job and waits until it listens, in 50 ms steps for at most the
  // vault's Timeout, or until the job has ended (its port was taken). Running out of time is not
  // reported here: the vault's blocks then refuse to connect.
  void CreateTlsTunnel(CNBSVault& vault);
  // At a logon to the vault registered as |vault_name|: when the tunnel was made for that vault
  // and its listener has ended without a stop (it could not listen, its port being held by
  // another process, or its accept loop failed), it is started again as CreateTlsTunnel does.
  void RetryTlsTunnel(const Stringic& vault_name);
  // Stops the tunnel, if one runs, and waits (at most a few seconds) until its listener has
  // given its port up: TERM answers only then, so that another session may listen there at
  // once.
  void StopTlsTunnel();
  // The tunnel's job; null until the first CreateTlsTunnel.
  CNBSTunnelListenerJob* GetTunnelJob() const { return m_tunnelJob.get(); }
  // True when the vault registered as |vault_name| (its definition and connect address) has a
  // TLS port and its Port is the local port of the tunnel made for another registered vault
  // whose address, TLS port or trust list differs: what decides where the tunnel's bytes go.
  // Its blocks must not connect there, or they would reach that vault.
  bool IsTunnelOfAnotherVault(const Stringic& vault_name, const SNBGVaultDetails& vault,
                              const CNBGIP& address);
  // At a logon to the vault registered as |vault_name|: when that vault has no TLS port and an
  // address of it leads to 127.0.0.1 (a name or a spelling of the address that resolves there,
  // or 0.0.0.0) at the local port where the tunnel of another vault listens, its connections
  // would reach that other vault through the tunnel. Then NBSVM045E
  // (naming both vaults and the port) is recorded and its negative number returned; else 0.
  int RefusePlainVaultOnTunnelPort(const Stringic& vault_name);
  // True when the tunnel of the vault registered as |vault_name| could not listen because
  // another process holds its port.
  bool IsTunnelPortTaken(const Stringic& vault_name);

 private:
  friend class CNBSAgentTestScope;

  // What start-up has done so far, in its order.
  enum class Stage {
    kNothing,
    kLogs,
    kCrashReporter,
    kComponentLoggers,
    kUnicode,
    kCrypto,
    kTransactions,
    kManagers,
    kPool,
  };

  CNBSVaultAgentMgr(const SNBGServerInfraGlobal& infra, NBSVaultStateCallback callback);

  // IsTunnelOfAnotherVault with the agent's lock held.
  bool IsTunnelOfAnotherVaultLocked(const Stringic& vault_name, const SNBGVaultDetails& vault,
                                    const CNBGIP& address) const;

  // The start after the agent exists; 0 or the negative status of the step that failed.
  int Start(nbos_signal_handler_t crash_handler);
  int OpenLogs();
  int OpenLogger(const CNBGWinFSFileName& name, uint32_t mask, uint32_t sub_level,
                 std::unique_ptr<CNBGLogger>& out_logger);
  void ConfigureComponentLoggers();
  int StartUnicode();
  int StartCrypto();
  void CreateManagersAndJobs();
  void StartPool();
  // Undoes what start-up did down to m_stage; |final| writes the lines of a full teardown.
  int Teardown(bool final);
  void CloseLogs();

  uint32_t m_refCount = 1;
  std::atomic<bool> m_initialized = false;
  bool m_globalRecoveryDisabled = false;
  SNBGServerInfraGlobal m_infra;
  NBSVaultStateCallback m_vaultStateCallback;
  // Guards the creation of the single tunnel.
  CNBGCriticalSection m_agentLock;
  std::unique_ptr<CNBSVaultMgr> m_vaultMgr;
  std::unique_ptr<CNBSSessionMgr> m_sessionMgr;
  std::unique_ptr<CNBSVaultTransactionsMgr> m_vaultTransactionsMgr;
  std::unique_ptr<CNBGThreadPool> m_threadPool;
  std::unique_ptr<CNBSKeepAliveJob> m_keepAliveJob;
  std::unique_ptr<CNBSDistributedVaultsSwitchVaultJob> m_switchVaultJob;
  std::unique_ptr<CNBSSessionGarbageCollectorJob> m_collectorJob;
  std::unique_ptr<CNBSPeriodicPasswordChangeJob> m_passwordChangeJob;
  // Deleted last of the jobs, after the pool has ended.
  std::unique_ptr<CNBSTunnelListenerJob> m_tunnelJob;
  // Tunnel jobs that ended and were replaced by a retry; kept until the pool has stopped.
  std::vector<std::unique_ptr<CNBSTunnelListenerJob>> m_endedTunnelJobs;
  std::unique_ptr<CNBGLogger> m_debugLog;
  std::unique_ptr<CNBGLogger> m_activityLog;
  std::unique_ptr<CNBGLogger> m_errorLog;
  CNBGLogger* m_cryptoLog = nullptr;
  Stage m_stage = Stage::kNothing;
  nbos_signal_handler_t m_crashHandler = nullptr;

  static std::atomic<CNBSVaultAgentMgr*> s_instance;
};

#endif  // NIMBRASERVER_AGENT_CNBSVAULTAGENTMGR_H_
