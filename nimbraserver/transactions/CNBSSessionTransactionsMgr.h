// CNBSSessionTransactionsMgr: the entry of every vault transaction and session-control call of
// one session instance. It copies the caller's request record, builds the operation of the
// vault service (nimbraserver/operations), runs it on the instance's connection, converts the
// reply into the caller's result records, and reports a failure as a coded message in the
// thread's CNBGError with a negative status.
//
//   CNBSSessionTransactionsMgr manager(token);          // the instance registered under |token|
//   if (!manager.HasInstance()) { ...the token is unknown... }
//   if (manager.TryLockSessionInstance() == 0) {      // exclusive use, never waits
//     SNBGSafe safe;
//     int rc = manager.SafeOpen(open_parms, safe);
//     manager.EndTransaction();                        // the one-call switches end here
//     manager.UnlockSessionInstance();
//   }
//
// The client session's local bridge owns one manager per client session and wraps every call
// as above; the background jobs and the recovery steps build a manager on an instance for one
// step and call it without the lock. The manager serves one thread at a time: the instance's
// exclusive use serialises its callers.
//
// The operations come from two tables: INBSessionTransactions.def (189 transactions, in the
// interface's order) and INBSessionControl.def (18 control operations). A generated row runs
// its operation class; a row whose class or hand-written code is not in this build answers
// NBSTM095E ("not available in this build"), never success.
#ifndef NIMBRASERVER_TRANSACTIONS_CNBSSESSIONTRANSACTIONSMGR_H_
#define NIMBRASERVER_TRANSACTIONS_CNBSSESSIONTRANSACTIONSMGR_H_

#include <cstdint>
#include <memory>

#include "nimbrageneric/crypto/CNBGCryptoKeyGen.h"
#include "nimbrageneric/crypto/CNBGToken.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/TSSVCExecuters/INBSExecuterHost.h"
#include "nimbraserver/operations/CNBSTSSVC.h"
#include "nimbraserver/transactions/INBSessionTransactions.h"

class CNBGCriticalSection;
class CNBSCommServerBlock;
class PasswordSecretFile;

class CNBSSessionTransactionsMgr : public INBSessionControl,
                                   public INBSessionTransactions,
                                   public INBSOperationHost,
                                   public INBSExecuterHost {
 public:
  // The instance registered under |token| with the session manager (its session's last use is
  // now); an unknown token leaves the manager without instance (HasInstance false). Raises the
  // agent's "Infra not initialized" assertion when the agent has not started.
  explicit CNBSSessionTransactionsMgr(const CNBGToken& token);
  // A manager of |instance| for one step (jobs, recovery, the session manager).
  explicit CNBSSessionTransactionsMgr(std::shared_ptr<CNBSSessionInstance> instance);
  CNBSSessionTransactionsMgr(const CNBSSessionTransactionsMgr&) = delete;
  CNBSSessionTransactionsMgr& operator=(const CNBSSessionTransactionsMgr&) = delete;
  // Deletes the session key it holds; the instance and an open bundle are not touched.
  virtual ~CNBSSessionTransactionsMgr();

  // --- The manager's own virtual operations ---
  // A new manager of |instance| (the caller owns it); null when memory fails.
  virtual CNBSSessionTransactionsMgr* CreateForInstance(
      std::shared_ptr<CNBSSessionInstance> instance);
  IMultiplatClient& GetMultiplatClient() override { return *m_multiplatClient; }
  virtual void SetFailbackRelogon(bool relogon) { m_failbackRelogon = relogon; }
  virtual bool IsFailbackRelogon() const { return m_failbackRelogon; }
  // NBSTM066E or the vault's QELTS372E.
  virtual bool IsMasterRoutingError(int number) const;

  // --- INBSessionTransactions and INBSessionControl ---
#include "nimbraserver/transactions/INBSessionOverrides.inc"

  // --- INBSOperationHost ---
  bool IsBundleOpen() const override { return m_openBundle != nullptr; }
  void CountLiveOperation(int delta) override;
  // Runs |operation| with the executer that fits the vault (nimbraserver/TSSVCExecuters).
  int RunExecuter(CNBSTSSVC& operation) override;
  // The legacy block of the instance's current communication block.
  Comm_server_block* GetOperationBlock() override;

  // --- INBSExecuterHost ---
  CNBSSessionInstance& GetSessionInstance() override { return *m_instance; }
  BUNDLEINFO* GetOpenBundle() override { return m_openBundle; }
  bool IsInRecovery() const override { return m_recoveryInProgress; }
  void SetInRecovery(bool in_recovery) override { m_recoveryInProgress = in_recovery; }
  // The session key into the instance (ApplySessionKey below); nothing left pending.
  int ApplySessionKey(uint8_t& out_check_pending) override;

  // --- INBSRecoveryHost (CNBSSessionTransactionsMgrRecovery.cpp) ---
  // With the instance's recovery-relogon option (0x4): adopts the session's newer logon when
  // another instance logged on again, else logs on again from the session's credential file or
  // as its full impersonation. 0 when the instance has a usable vault session again; a failed
  // logon leaves NBSTM001E or NBSTM002E on top of its messages; -1 without a message when
  // the option is off or the session's logon cannot be repeated.
  int RecoveryRelogon() override;
  std::unique_ptr<INBSRecoveryHost> CreateRecoveryHost(
      const std::shared_ptr<CNBSSessionInstance>& instance) override;
  int SendIAmAlive() override;
  int RecoverySafeOpen(const SNBGSafeOpenParms& request, SNBGSafe& out_safe,
                       bool bypass_cache) override;
  int RecoveryUserUnlock() override;

  // --- Exclusive use of the instance (the bridge's bracket) ---
  // 0, or NBSSI001E's number when another holder (this thread included) has it.
  int TryLockSessionInstance();
  // Always 0.
  int UnlockSessionInstance();
  // Ends the one-call settings: the ignored message codes, both metadata-cache once-switches
  // and the log safe name.
  void EndTransaction();

  bool HasInstance() const { return m_instance != nullptr; }

  // --- Accessors ---
  // The legacy block of the instance's current communication block, the instance brought up
  // to date with its session first.
  Comm_server_block* GetSessionBlock() override;
  // The vault's distributed-vaults flag; false for a vault that is not registered.
  bool IsVaultDistributed() override;
  bool GetSessionRoutedFlag();
  bool IsMasterAvailableForRouting();
  // On the instance and on the agent instance it was created under, when there is one.
  void SetRoutingState(int state);
  const CNBGI18NString& GetUserName() const;
  const CNBGI18NString& GetLoggedOnUserName() const;
  const Stringic& GetVaultName() const;
  const MuscleString& GetLogSafeName() const { return m_logSafeName; }
  void SetLogSafeName(const MuscleString& safe_name) { m_logSafeName = safe_name; }
  const MuscleString& GetRequestIdText() const;
  // 0 with the first safe of |list| named |name| (ignoring case) in |out_safe|; -1 for none.
  static int FindSafeInList(const SNBGSafesList& list, const Stringic& name, SNBGSafe& out_safe);
  // The calling thread's slot of the running logon's challenge buffer.
  static uint64_t* GetThreadLogonBufferSlot();
  void SetRecoveryInProgress(bool in_progress) { m_recoveryInProgress = in_progress; }
  bool IsRecoveryInProgress() const { return m_recoveryInProgress; }

  // --- Session key and sockets ---
  // Makes the session key ready and writes it as upper-case hexadecimal into |out_text|; the
  // preparation's nonzero result is returned unchanged and nothing is written.
  int PrepareSessionKey(MuscleString& out_text);
  // NBSTM032E when the manager holds no key, else the key's preparation.
  int CheckSessionKey() override;
  // The session re-keys the current block with the manager's key when its option 0x40 asks for
  // it (|out_applied| says whether it did); 0 without the option.
  int ApplySessionKey(bool& out_applied);
  // -1 when already held; else the pool's code (0 with the sockets held).
  int TakeSessionSockets();
  // 1 when none are held; else the pool's code.
  int ReleaseSessionSockets();

  // --- Running one operation ---
  // Runs |operation| for the instance: the earlier-callback exit, the bundle consistency, the
  // automatic safe open, the run, the reply's conversion. The caller keeps the operation.
  int RunOperation(CNBSTSSVC& operation);
  // The operation's name without its leading "TSSVC".
  static void GetTransactionName(const CNBSTSSVC& operation, MuscleString& out_name);
  // The failure text of |block|'s last reply as the thread's error (logged unless |no_log|),
  // followed by NBSTM003E; the code's number, or -1 (null block, or an empty failure text).
  int SetErrorFromReply(Comm_server_block* block, bool no_log) override;
  // The classifications of a message number.
  static bool IsCommError(int number);
  static bool RequiresSocketReset(int number);
  static bool IsCommSessionError(int number);
  static bool IsListedVaultError(int number);
  static bool IsUI429Code(int number);
  bool IsRoutedBlockCommError(const CNBSCommServerBlock& block) const;
  bool IsRoutedClientCommError(int number);
  // |number| 0: the newest "QEL" entry of the thread's error.
  static bool IsDistributedVaultSwitchCode(int number, const Stringic& vault_name);
  // Records whether the vault's last transaction failed for a communication reason.
  void UpdateVaultCommErrorState(int result, int number, const Stringic& vault_name);

  // --- Metadata-cache decisions (the caches come with their own build step) ---
  bool UseSafesMDC();
  bool UseFilesMDC(const Stringic& safe_name);
  bool ShouldUpdateMDC(bool for_bundle);

  // --- Logon and logoff cores ---
  // The password logon of the instance (|file| may be null: no credential file).
  int PasswordLogon(const SNBGLogonParms& parms, PasswordSecretFile* file, SNBGLogonInfo& info);
  // The logon driver: a direct logon (the routed master logon comes with distributed vaults).
  int RoutedLogon(PasswordSecretFile* file, const SNBGLogonParms& parms, SNBGLogonInfo& info);
  // The master connection's logoff, for the satellite logon strategy.
  int LogoffMasterForExecuter();

  // --- Safe helpers ---
  // The id of the category |name| of |safe_name| into |out_id| (|id| given: kept inside a
  // bundle); 0 or a failure; |quiet| returns NBSTM122E's number without recording it.
  int GetCategoryIDByName(const Stringic& safe_name, const CNBGI18NString& name, int32_t id,
                          int32_t& out_id, bool quiet);
  bool IsSafeForceFileCategories(const Stringic& safe_name);
  bool DoesSafeOpenNeedConfirm(const Stringic& safe_name) override;

  // --- The layer ---
  // Started and ended once each by the agent (through NBSTransactionsLayer).
  static int StartUp();
  static void ShutDown();
  // Installs StartUp, ShutDown and the session steps as the agent's transactions layer.
  static void InstallTransactionsLayer();

  // NBSTM095E for the transaction |name|, whose operation is not in this build.
  int NotAvailable(const char* name);
  // NBSTM601E for the transaction |name| when a bundle is open; 0 otherwise.
  int RefuseInBundle(const char* name);
  // Operations alive outside a bundle (for the tests of the entry points' clean-up).
  int GetLiveOperationCount() const { return m_liveOperations; }

 private:
  friend class CNBSTransactionEntry;

  int OpenSafeOnce(const SNBGSafeOpenParms& request, SNBGSafe& out_safe);
  // The common start of a transaction on one category of a safe (|parms|: a private copy of
  // the request): the log's safe name, the bundle refusal, and the category's id looked up
  // by its name when only the name was given. 0, or the failure.
  template <typename Parms>
  int PrepareCategoryRequest(const char* transaction, Parms& parms);
  // The safe's details before the file transaction |transaction|; GetSafeDetails's status.
  int FileSafeDetails(const char* transaction, const Stringic& safe, SNBGSafeDetails& details);
  // FileStoreMem and PutPasswordObject, with their operation class Op.
  template <typename Op, typename Req>
  int StoreObjectMem(const Req& request, SNBGFileHandleResult& result);
  int LogoffMasterAndDirect();
  int LogoffMaster();
  int LogoffCore();
  // The line information of the manager's log lines and errors (component "QEL").
  void SetLineInfo(int line) const;
  // Records |code| with the manager's line information and log mask 1; its number.
  int Record(int line, const char* code, ...);
  // One log line with the manager's line information.
  void Log(int line, uint32_t mask, const char* format, ...) const
      __attribute__((format(printf, 4, 5)));
  static CNBGCriticalSection& GetFailbackLock();

  std::shared_ptr<CNBSSessionInstance> m_instance;
  std::unique_ptr<IMultiplatClient> m_multiplatClient;
  std::unique_ptr<CNBGCryptoKeyGen> m_sessionKey;
  bool m_recoveryInProgress = false;
  BUNDLEINFO* m_openBundle = nullptr;
  bool m_bundleChainPerItem = false;
  MuscleString m_logSafeName;
  bool m_socketsHeld = false;
  bool m_credFileInUse = false;
  bool m_failbackRelogon = false;
  int m_liveOperations = 0;
};

#endif  // NIMBRASERVER_TRANSACTIONS_CNBSSESSIONTRANSACTIONSMGR_H_
