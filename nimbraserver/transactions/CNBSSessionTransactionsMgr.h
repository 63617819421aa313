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
#include <functional>
#include <memory>

#include "nimbrageneric/crypto/CNBGCryptoKeyGen.h"
#include "nimbrageneric/crypto/CNBGToken.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/TSSVCExecuters/INBSExecuterHost.h"
#include "nimbraserver/TSSVCExecuters/TransactionExecuterImp.h"
#include "nimbraserver/operations/CNBSTSSVC.h"
#include "nimbraserver/operations/INBSFilesCacheUpdate.h"
#include "nimbraserver/operations/INBSSafesCacheUpdate.h"
#include "nimbraserver/transactions/INBSessionTransactions.h"
#include "nimbraserver/transactions/NBSMasterReroute.h"

class CNBGCriticalSection;
class CNBSCommServerBlock;
class CNBSVault;
struct LogonCredentials;
class INBSMetaDataCache;
class PasswordSecretFile;
class PKICertificateReference;
class SNBGBase;
struct SNBGFileCategoriesList;
struct SNBGFileEX;

class CNBSTSSVCFileStore;
class CNBSTSSVCUserUnlock;
struct SNBGFileHandle;

// The logon challenge buffer: the RADIUS state in its first 256 bytes, the vault's challenge
// message after them.
inline constexpr size_t kRadiusStateBytes = 256;
inline constexpr size_t kRadiusChallengeBufferSize = 4352;

// The RADIUS challenge entry that a logon puts into its thread's user-interface callbacks: it
// copies the 4352 bytes of state and message (|state_and_reply|) into the challenge buffer
// registered in the thread's logon buffer slot, when there is one, and answers -106, which ends
// the exchange: the logon fails with QELTS542E and its caller reports the challenge.
int CaptureRadiusChallenge(void* owner, char* state_and_reply, void* message);

class CNBSSessionTransactionsMgr : public INBSessionControl,
                                   public INBSessionTransactions,
                                   public INBSOperationHost,
                                   public INBSExecuterHost,
                                   public INBSSafesCacheUpdate,
                                   public INBSFilesCacheUpdate,
                                   public INBSLogonStrategyHost {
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
  // The file's two passwords change places as |parms| holds them: |parms|' password becomes the
  // file's new password and its new password the file's password; both are then read back into
  // |parms| (the file's password into the new password, its new password into the password).
  // The result of the last read.
  virtual int ExchangeCredentialFilePasswords(SNBGLogonParms& parms, PasswordSecretFile& file);

  // --- INBSessionTransactions and INBSessionControl ---
#include "nimbraserver/transactions/INBSessionOverrides.inc"

  // --- INBSOperationHost ---
  bool IsBundleOpen() const override { return m_openBundle != nullptr; }
  void CountLiveOperation(int delta) override;
  // Runs |operation| with the executer that fits the vault (nimbraserver/TSSVCExecuters).
  int RunExecuter(CNBSTSSVC& operation) override;
  // The legacy block of the instance's current communication block.
  Comm_server_block* GetOperationBlock() override;
  // The bundle execution's run: logged on, the session synchronised, its key applied and the
  // pooled sockets taken around the operation's own request, then given back; a failed
  // request's error text becomes the thread's error, and an applied key is checked after it.
  int RunDirect(CNBSTSSVC& operation) override;
  CNBSTSSVC* GetBundledOperation(int index) override;
  uint32_t GetInstanceOptions() override;
  // The instance's one-shot server-reply callback, taken and cleared.
  NBSServerReplyCallback TakeServerReplyCallback() override;
  // The manager itself: its cache routines skip what the session does not keep.
  INBSSafesCacheUpdate* GetSafesCacheUpdate() override { return this; }
  INBSFilesCacheUpdate* GetFilesCacheUpdate() override { return this; }
  // The file category operations' look-up: GetCategoryIDByName, its failure recorded.
  int LookUpFileCategoryId(const Stringic& safe, const CNBGI18NString& name, int32_t id,
                           int32_t& out_id) override {
    return GetCategoryIDByName(safe, name, id, out_id, false);
  }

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
  void SetRoutingState(int state) override;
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
  // Opens the operation's safe through SafeOpen when the instance asks for it (option 0x20) and
  // the user's safes cache does not show it open: 0 to go on (the open succeeded, was not
  // needed, or failed for a communication reason), else QELTS023E's number with its entry added.
  int OpenSafeAutomatically(CNBSTSSVC& operation);
  // The operation's name without its leading "TSSVC".
  static void GetTransactionName(const CNBSTSSVC& operation, MuscleString& out_name);
  // The failure text of |block|'s last reply as the thread's error (logged unless |no_log|),
  // followed by NBSTM003E; the code's number, or -1 (null block, or an empty failure text).
  int SetErrorFromReply(Comm_server_block* block, bool no_log) override;
  // The classifications of a message number.
  static bool IsCommError(int number);
  // The vault's answers that a satellite cannot serve a request the master may serve
  // (QELTS372E, QELPE282E, QELPE281E).
  static bool IsMasterRerouteError(int status);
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

  // --- Metadata-cache decisions ---
  // Whether this transaction may answer from the files cache / the safes caches; each refusal
  // is logged with its reason. ShouldUpdateMDC: whether a successful operation updates the
  // caches (|for_bundle|: called by BundleExecute for the bundle's operations).
  bool UseSafesMDC();
  bool UseFilesMDC(const Stringic& safe_name);
  bool ShouldUpdateMDC(bool for_bundle);
  // True when the user's AccessLevel on the safe has bit 0x400 (from the safes cache, else
  // from a SafesList).
  bool IsUserOwnerSafeForFilesList(const Stringic& safe_name);
  // True when the user's safes cache holds a fresh entry of the safe that shows it open.
  bool IsSafeOpenInCache(const Stringic& safe_name);
  // Runs SafesList against the vault and refills the user's safes list from it.
  int RunSafesListForCache(const SNBGSafesListParms& parms, SNBGSafesList& out_list);
  // The session's files cache for this instance, or null (none, or not logged on).
  INBSMetaDataCache* GetFilesCache();

  // --- Cache reads: true / 0 when the cache answered; otherwise the caller asks the vault ---
  bool GetFileDetailsFromMDC(const Stringic& safe, const CNBGVaultFileName& path,
                             const CNBGVaultFileName& requested_name, SNBGFile& out_file);
  bool GetFileDetailsEXFromMDC(const Stringic& safe, const CNBGVaultFileName& path,
                               const CNBGVaultFileName& requested_name, SNBGFileEX& out_file);
  int GetFileListCategoriesFromMDC(const SNBGFileListCategoriesParms& parms,
                                   SNBGFileCategoriesList& out_list);
  int GetSafeDetailsFromMDC(const SNBGSafeDetailsParms& parms, SNBGSafeDetails& out_details);
  int GetSafeOneListFromMDC(const SNBGSafeOneListParms& parms, SNBGSafe& out_safe);
  int GetSafesListFromMDC(const SNBGSafesListParms& parms, SNBGSafesList& out_list);
  // The reads of the safes-cache entry points (GetSafeDetails, SafeOneList, SafesList).
  int ReadSafesMDC(const SNBGSafeDetailsParms& parms, SNBGSafeDetails& out) {
    return GetSafeDetailsFromMDC(parms, out);
  }
  int ReadSafesMDC(const SNBGSafeOneListParms& parms, SNBGSafe& out) {
    return GetSafeOneListFromMDC(parms, out);
  }
  int ReadSafesMDC(const SNBGSafesListParms& parms, SNBGSafesList& out) {
    return GetSafesListFromMDC(parms, out);
  }
  // 0 when the request's safe is defined with file categories, else the thread's newest error.
  int CheckFileCategoriesSafe(const SNBGFileListCategoriesParms& parms);

  // --- Cache updates the transactions call themselves ---
  // After FileClose, FileCreate, FileOpen, FileFetch, FileStore, FileDetails, FileLock,
  // FileUnlock, FileUndelete, FileSetCIFSAttributes and BundleExecute: result 0 stores |file|;
  // result 1, or the vault's QELTS053E, removes safe\folder\name; anything else changes nothing.
  void UpdateMDCOnFileTransaction(const SNBGFile& file, const Stringic& safe,
                                  const CNBGVaultFileName& folder, const CNBGVaultFileName& name,
                                  int result, uint32_t sequence);
  // FindFilesEX with its result: the extended records into the files cache (result 0 only).
  void UpdateMDCOnFindFilesEX(const SNBGFilesListEX& list, int result, uint32_t sequence);

  // --- Dirty marks around a write on a file or folder ---
  // Sets the mark of |path| when it is a valid path and the caches will be updated after the
  // run; true when it set one (pass it on to the matching release).
  bool SetDirtyMark(const Stringic& safe, const CNBGVaultFileName& path);
  // The same for a write on two paths (a move or a rename): both marks as one, when both paths
  // are valid.
  bool SetDirtyMarks(const Stringic& safe, const CNBGVaultFileName& first,
                     const CNBGVaultFileName& second);
  // Each releases what the transaction set; nothing when |marked| is false or the session has
  // no dirty marks.
  void ReleaseDirtyMark(const Stringic& safe, const CNBGVaultFileName& path, bool marked);
  void ReleaseDirtyMarks(const Stringic& safe, const CNBGVaultFileName& first,
                         const CNBGVaultFileName& second, bool marked);
  void ReleaseDirtyMarkOnFileDelete(const SNBGFileDeleteParms& parms, bool marked);
  void ReleaseDirtyMarkOnFileUndelete(const SNBGFileUndeleteParms& parms, bool marked);
  void ReleaseDirtyMarksOnFileMove(const SNBGFileMoveParms& parms, bool marked);
  void ReleaseDirtyMarkOnFolder(const SNBGFolderAddParms& parms, bool marked);
  void ReleaseDirtyMarkOnFolder(const SNBGFolderDelParms& parms, bool marked);
  void ReleaseDirtyMarksOnFolderMove(const SNBGFolderMoveParms& parms, bool marked);
  void ReleaseDirtyMarksOnFolderRename(const SNBGFolderRenameParms& parms, bool marked);

  // --- INBSSafesCacheUpdate: the safe operations' cache updates ---
  int MDCSetSafe(SNBGSafe& safe) override;
  int MDCSetSafesList(SNBGSafesList& list) override;
  bool MDCTakesSafesList() override;
  bool MDCTakesSafeOwnersList() override;
  int MDCSetSafeDetails(const Stringic& safe_name, SNBGSafeDetails& details) override;
  int MDCSetSafeOwnersList(const Stringic& safe_name, SNBGSafeOwnersList& owners) override;
  int MDCAddSafeOwner(const Stringic& safe_name, SNBGSafeOwner& owner) override;
  int MDCUpdateSafeOwner(const Stringic& safe_name, SNBGSafeOwner& owner) override;
  int MDCDeleteSafeOwner(const Stringic& safe_name, CNBGI18NString& owner_name) override;
  int MDCRemoveSafe(const Stringic& safe_name) override;
  int MDCInvalidateSafesList() override;
  int MDCSetSafeFileCategoriesList(const Stringic& safe_name,
                                   SNBGSafeFileCategoriesList& list) override;

  // --- INBSFilesCacheUpdate: the file and folder operations' cache updates ---
  int MDCFileDeleted(const CNBSTSSVC& operation, const Stringic& safe,
                     const CNBGVaultFileName& folder, const CNBGVaultFileName& name) override;
  int MDCFileMoved(const CNBSTSSVC& operation, const Stringic& safe,
                   const CNBGVaultFileName& folder, const CNBGVaultFileName& name,
                   const SNBGFile& moved) override;
  int MDCFilesListed(const CNBSTSSVC& operation, const SNBGFilesList& list,
                     const CNBGVaultFileName& folder, int32_t subfolders_mode) override;
  int MDCFoldersListed(const CNBSTSSVC& operation, const SNBGFilesList& list, bool preferred,
                       bool hide_deleted_folders) override;
  int MDCFolderAdded(const CNBSTSSVC& operation, const Stringic& safe,
                     const CNBGVaultFileName& folder) override;
  int MDCFolderDeleted(const CNBSTSSVC& operation, const Stringic& safe,
                       const CNBGVaultFileName& folder) override;
  int MDCFolderMoved(const CNBSTSSVC& operation, const Stringic& safe,
                     const CNBGVaultFileName& folder,
                     const CNBGVaultFileName& new_location) override;
  int MDCFolderRenamed(const CNBSTSSVC& operation, const Stringic& safe,
                       const CNBGVaultFileName& folder,
                       const CNBGVaultFileName& new_path) override;
  int MDCFileCategoryAdded(const Stringic& safe, const CNBGVaultFileName& folder,
                           const CNBGVaultFileName& name,
                           const SNBGFileCategory& category) override;
  int MDCFileCategoryUpdated(const Stringic& safe, const CNBGVaultFileName& folder,
                             const CNBGVaultFileName& name,
                             const SNBGFileCategory& category) override;
  int MDCFileCategoryDeleted(const Stringic& safe, const CNBGVaultFileName& folder,
                             const CNBGVaultFileName& name,
                             const SNBGFileCategory& category) override;
  int MDCObjectContentValidated(const CNBSTSSVC& operation, const SNBGFile& record) override;

  // --- The session's result cache (the local bridge's cached forwarding) ---
  // GetCached<NAME>: 0 with the result copied when the request asks for the cache and an equal
  // request of the same key was answered within TSSVCCacheTime, else -1. PutCached<NAME>: stores
  // copies of the request and the result when the request asks for it.
#define NB_CACHED_RESULT(NAME, KEY, REQUEST, RESULT, STORE, USE)      \
  int GetCached##NAME(const REQUEST& request, RESULT& out_result);    \
  void PutCached##NAME(const REQUEST& request, const RESULT& result);
#include "nimbraserver/transactions/NBSResultCacheTransactions.def"

  // --- Logon and logoff cores ---
  // The password logon of the instance (|file| may be null: no credential file).
  int PasswordLogon(const SNBGLogonParms& parms, PasswordSecretFile* file, SNBGLogonInfo& info);
  // The certificate logon of the instance with the certificate and key |certificate| names
  // in the user's store (|pin| null or empty: none); 0, or a failure's number.
  int PkiLogon(const PKICertificateReference& certificate, const char* pin,
               const SNBGLogonParms& parms, SNBGLogonInfo& info);
  // The credential-file logon: the file's lock, its load and the logon its kind asks for.
  int LogonFromCredFileCore(const SNBGLogonFromCredFileParms& request, SNBGLogonInfo& result);
  // Points |password_to_use| at the file's new password when it has one (the vault may already
  // have taken it), and says so in the log.
  void ChooseFirstLogonPassword(CNBGI18NDestructibleString& new_password,
                                CNBGI18NDestructibleString& password_to_use,
                                bool& used_new_password, bool& commit_pending,
                                bool change_password);
  // A logon that shares the vault session the user's session holds already (the vault answered
  // QELTS515E): |info| gets what the session's logon returned (the vault's dates and counts)
  // and, as every logon, the vault's version and the user name of the instance's block. No
  // key is handed out.
  void FillSharedLogonInfo(SNBGLogonInfo& info);
  // After a successful file logon: the password the vault took becomes the file's password,
  // or the pair waits for the DR vault (|commit_pending|); the file is written. Failures of the
  // file are left: the logon stands.
  void CommitFilePasswords(PasswordSecretFile& file, SNBGLogonParms& parms, bool used_new_password,
                           bool new_vault, bool sync_to_dr, bool& commit_pending);
  // The logon driver: the direct logon and, when the vault answered as a satellite of a
  // distributed vault, the logon to the master through the routed block (whose failure fails
  // the whole logon only with session option 0x1000). A routed instance in recovery logs on to
  // the master only.
  int RoutedLogon(PasswordSecretFile* file, const SNBGLogonParms& parms, SNBGLogonInfo& info);
  // --- Impersonation (CNBSSessionTransactionsMgrImpersonate.cpp) ---
  // The agent check of the impersonations: 0 when the agent instance this child instance was
  // made under has a vault session (its registered instance logged on again first when it lost
  // it); -1 when it cannot have one; NBSSM001E's number for an instance without agent.
  // REQUIRES: the session's transaction lock held.
  int ReadyAgentInstance();
  // The logon as the child's user through the agent's session, under the session's
  // transaction lock (CNBSSessionTransactionsMgrLogon.cpp).
  int LogonAsCore(const SNBGLogonAsParms& request, SNBGLogonInfo& result);
  // One full impersonation without routing changes, and the logoff of the direct connection.
  int ImpersonateCore(const SNBGImpersonateParms& request, SNBGLogonInfo& result);
  int LogoffDirect();
  // The relogon of |instance| through a manager of its own; the caller asks the instance's
  // IsLoggedOn afterwards.
  void RecoverInstanceRelogon(const std::shared_ptr<CNBSSessionInstance>& instance);
  // Runs the impersonation |operation|; on success records the logon (|logon_type|,
  // |client_id|) on the session, hands the session key over when the session keeps it, and
  // marks the instance logged on. The vault's refusal becomes the thread's error.
  int FinishImpersonation(CNBSTSSVC& operation, int logon_type, const Stringic& client_id,
                          SNBGLogonInfo& info);
  // A child logon that succeeded (impersonation or logon as, |what| in the log line): records
  // it on the session, hands the session key over when the session keeps it, marks the
  // instance logged on and names the user in |info|; 0.
  int RecordChildLogon(int logon_type, const Stringic& client_id, SNBGLogonInfo& info,
                       const char* what);
  // The common start of the impersonations (|name| in the bundle refusal): outside a bundle,
  // under the session's transaction lock, with the agent instance ready; then |body| with it.
  int RunImpersonation(const char* name, const std::function<int(CNBSSessionInstance&)>& body);
  // The master connection's logoff, for the satellite logon strategy.
  int LogoffMasterForExecuter() override;

  // --- The vault's addresses (CNBSSessionTransactionsMgrAddress.cpp) ---
  // The first logon request of the password logon on |block| (the instance's current block),
  // walking the vault's addresses while each failure is a connect failure (and the session
  // option 0x2000 allows it), the role checks run on every answer. 0, or the failed logon's
  // result with the block's error text holding the failure. A logon that changes the password
  // and times out is not sent to another address.
  int LogonWithAddressSwitch(CNBSCommServerBlock& block, LogonCredentials* credentials,
                             SNBGLogonInfo* info, int keep_other, const char* client_id);
  // One logon request on |block| with sockets of the vault's pool (closed after a failure).
  int SendLogonRequest(CNBSCommServerBlock& block, LogonCredentials* credentials,
                       SNBGLogonInfo* info, int keep_other, const char* client_id);
  // The switch job's step: a session of a distributed vault that is not on its first address
  // logs on again from its credential file, starting from the first address. True when it did.
  // A session with another instance in use (a statement, a bundle, an open file) is left for
  // the next cycle.
  bool FailbackVaultAddress();
  // Session option 0x2000 and a distributed vault.
  bool IsAddressSwitchEnabled();
  // |address| (empty: the vault's connect address, when it differs from the block's) into the
  // instance's current block, and its routed block for a distributed vault. 0 applied, -1 not.
  int ApplyVaultAddress(const CNBGIP& address);
  // The executer's hook before each operation: ApplyVaultAddress.
  int RefreshVaultAddress(const MuscleString& address) override;
  // The next address into |out_address| (and the blocks): the address manager's result (0, 1,
  // -1), or 0 when another session had switched already.
  int SwitchVaultAddress(CNBGIP& out_address);
  // |failed_here|: the walk's previous attempt failed in a way that moves it on (the block's
  // error text from before the walk counts only when it is an address switch error).
  bool ShouldSwitchAddress(bool switch_option, int address_result, Comm_server_block* block,
                           CNBSVault* vault, bool failed_here = false);
  // QELCM012S, QELCM022S, QELCM043S of a distributed vault, QELUI429E.
  bool IsAddressSwitchError(Comm_server_block* block, CNBSVault* vault);
  // |number| 0: the thread's newest "QEL" entry. QELCM012S or QELCM022S.
  static bool IsConnectFailure(int number);
  // A connection to the address that broke before the logon's reply came whole: closed or
  // reset on accept or in the middle of the exchange (QELCM020S), a send that failed
  // (QELCM009S), a tunnel response that broke (QELCM087E), the data connection's exchange
  // broken (QELTS805E, the vault's word for it), a reply that did not come whole or could not
  // be read for want of the data connection's answer (QELCM035E, QELCM028S).
  static bool IsBrokenBeforeReply(int number);
  // Back to the address the walk started from; always 0.
  int RestoreVaultAddress();
  void NotifyAddressSwitched(bool switched, const CNBGIP& address);
  // The transactions layer's failback entry for the switch job: 1 when the session was logged
  // on again at the first address, else 0.
  static int FailbackSessionStep(CNBSSessionInstance& instance);

  // --- The logon strategies (CNBSSessionTransactionsMgrRoles.cpp) ---
  // The strategy that fits the vault: active-passive for a vault that is not distributed, the
  // satellite's when the session of the instance's agent instance (else its own) is routed,
  // else the master's. The caller owns it. Throws CNBGExceptionAssertion "TransactionExecuterImp
  // init failed. LogonAs will fail" when it cannot be made.
  std::unique_ptr<TransactionExecuterImp> CreateLogonStrategy();
  std::unique_ptr<TransactionExecuterImp> CreateLogonExecuter() { return CreateLogonStrategy(); }
  // The LogonAs transaction's logon: the strategy that fits, run on this manager and its
  // instance. 0, or the failure code.
  int LogonThroughStrategy(const SNBGLogonAsParms& request, SNBGLogonInfo& result);
  // INBSLogonStrategyHost. LogonAsForExecuter and ImpersonateNoRouting are the logon and
  // impersonation cores of the LogonAs and impersonation transactions.
  int LogonAsForExecuter(const SNBGLogonAsParms& request, SNBGLogonInfo& result) override;
  int ImpersonateNoRouting(const SNBGImpersonateParms& request, SNBGLogonInfo& result) override;
  void LogForExecuter(uint32_t mask, const char* text) override;
  MuscleString GetReplicationGtid() override;
  int WaitForReplicationOnAgent(const SNBGWaitForReplicationParms& request) override;
  bool IsNewestFailureCommError() override;

  // --- The vault's roles (CNBSSessionTransactionsMgrRoles.cpp) ---
  // A failed routing to the master becomes NBSTM068E (master available and restarted) or
  // NBSTM066E in |inout_result| and the block's error text; the master session counts closed.
  void CheckRoutingFailure(Comm_server_block* block, int& inout_result);
  // A JOHX, WDL or WDLP client that reached a satellite of a vault not defined as distributed is
  // logged off again: -1 with QELUI429E in the block's error text.
  void RejectSatelliteLogon(Comm_server_block* block, int& inout_result, const char* client_id);
  static bool IsJOHXApplication(const char* client_id);
  static bool IsWDLApplication(const char* client_id);
  static bool IsWDLPApplication(const char* client_id);
  // After a successful operation: the routed flag from the answer's satellite mark, the
  // satellite/master availability, the master's start-up time.
  void UpdateVaultRoleState();
  void UpdateVaultRoleFromReply() override { UpdateVaultRoleState(); }
  void SetMasterAvailabilityState(int state);
  // The routed flag |routed| on the session and on the agent instance's session.
  void PromoteSessionsToMaster(bool routed) override;
  // A routed instance whose satellite now answers as master: true (repeat the transaction).
  bool CheckVaultPromoted();
  bool CheckVaultPromotion() override { return CheckVaultPromoted(); }
  bool IsRoutedMasterDisconnected();
  bool IsMasterConnectionLost() override { return IsRoutedMasterDisconnected(); }
  // The routing failure of a failed run (CheckRoutingFailure on the operation's block).
  int MapRoutingFailure(Comm_server_block* block, int rc) override;
  // The master start-up time the satellite reported, into a routed session.
  void UpdateMasterStartupTime();

  // --- Safe helpers ---
  // The id of the category |name| of |safe_name| into |out_id| (|id| given: kept inside a
  // bundle); 0 or a failure; |quiet| returns NBSTM122E's number without recording it.
  int GetCategoryIDByName(const Stringic& safe_name, const CNBGI18NString& name, int32_t id,
                          int32_t& out_id, bool quiet);
  bool IsSafeForceFileCategories(const Stringic& safe_name);
  // The category names |names| (split at |in_separator|) as the ids of |safe_name|'s categories
  // ("System" when empty) into |out_ids|, their values into |out_values|, each list joined by
  // |out_separator|; "Description" and "Keywords" stay names. With |skip_missing| names the
  // safe does not define are left out. 0, or the failure.
  int ConvertFileCategoriesToIDs(const Stringic& safe_name, const CNBGI18NString& names,
                                 CNBGI18NString& out_ids, const CNBGI18NString& values,
                                 CNBGI18NString& out_values, bool skip_missing,
                                 const char* in_separator, const char* out_separator);
  bool DoesSafeOpenNeedConfirm(const Stringic& safe_name) override;

  // --- The layer ---
  // Started and ended once each by the agent (through NBSTransactionsLayer).
  static int StartUp();
  static void ShutDown();
  // Installs StartUp, ShutDown and the session steps as the agent's transactions layer.
  static void InstallTransactionsLayer();
  // The keep-alive job's step on one session (the transactions layer's keep-alive entry).
  static int KeepAliveSessionStep(CNBSSessionInstance& instance);
  // The periodic password change's step on one session (the transactions layer's entry).
  static int ChangePasswordStep(CNBSSessionInstance& instance);

  // NBSTM095E for the transaction |name|, whose operation is not in this build.
  int NotAvailable(const char* name);
  // Where a generated entry point is, for its own log lines and errors: the source of its area
  // ("CNBSSessionTransactionsMgr_ag_<Area>") and its line.
  struct EntryLine {
    const char* source;
    int line;
  };
  // NBSTM601E for the transaction |name| when a bundle is open; 0 otherwise. Recorded with the
  // manager's line information, or with the generated entry point's (|where|, no request id).
  int RefuseInBundle(const char* name, const EntryLine* where = nullptr);
  // The unlock of the session's own user: with |new_password| when it is not empty, then, when
  // there is none or the vault refused it as a wrong password (QELTS004E), with
  // |current_password|. The status of the last run.
  int UnlockUserCore(const CNBGI18NDestructibleString& current_password,
                     const CNBGI18NDestructibleString& new_password,
                     const SNBGUserUnlockParms& request);
  // The NT-authentication agent's ticket for a Windows-authentication unlock, into the
  // operation's own record: 0, or NBSTM063E with the agent's code (nothing is sent then).
  int FetchUnlockTicket(CNBSTSSVCUserUnlock& operation);
  // UserUnlock's passwords from the session's credential file: 0 with them, or the failure.
  int ReadUnlockPasswords(CNBGI18NDestructibleString& current_password,
                          CNBGI18NDestructibleString& new_password);
  // The body of ChangeToRandomPasswordFromFile once the file at |path| is held exclusively.
  int RotateFilePassword(const CNBGWinFSFileName& path);
  // Operations alive outside a bundle (for the tests of the entry points' clean-up).
  int GetLiveOperationCount() const { return m_liveOperations; }

 private:
  friend class CNBSTransactionEntry;
  // The summary log from its private copy (stamped, after the bundle refusal): one request, or
  // with a long identifier list one request per part of it, the parts' records appended to
  // |result| (CNBSSessionTransactionsMgrLogs.cpp).
  int RunSplitList(const char* name, SNBGSumLogParms& copy, SNBGLogOutputList& result);
  // After the execution of the open bundle: the first failed entry's message as the thread's
  // error and its number (not logged when the instance ignores its code); 0 when every entry
  // succeeded or no bundle is open.
  int SetErrorFromBundle();
  // After the execution of the open bundle: the cache update of one held operation whose entry
  // answered |result|.
  void UpdateCacheAfterBundle(CNBSTSSVC& operation, int result);
  // Leaves |operation| to the open bundle when the bundle collected it, else deletes it.
  void HandOverIfHeld(std::unique_ptr<CNBSTSSVC> operation);

  int OpenSafeOnce(const SNBGSafeOpenParms& request, SNBGSafe& out_safe);
  // Makes the user's safes list current, running SafesList when it has expired; false when the
  // session keeps none or the list cannot be had.
  bool PrepareSafesCache();
  // The files cache when an update may go to it (none: the update is skipped).
  int FileCategoryCacheAction(const Stringic& safe, const CNBGVaultFileName& folder,
                              const CNBGVaultFileName& name, int action,
                              const SNBGFileCategory& category);
  INBSMetaDataCache* FilesCacheForUpdate();
  // The session's dirty marks when a write on |first| and |second| (the same path for a write on
  // one) is to be marked: both paths valid and the caches updated after the run; else none.
  INBSMetaDataCacheDirty* DirtyMarksFor(const CNBGVaultFileName& first,
                                        const CNBGVaultFileName& second);
  // The common start of a transaction on one category of a safe (|parms|: a private copy of
  // the request): the log's safe name, the bundle refusal, and the category's id looked up
  // by its name when only the name was given. 0, or the failure.
  template <typename Parms>
  int PrepareCategoryRequest(const char* transaction, Parms& parms);
  // A search's private copy of |request|, its category names turned into ids; 0, or the failure.
  int PrepareSearch(const SNBGFindFilesParms& request, SNBGFindFilesParms& copy);
  // Runs the search Op over |copy| into |result|; with |reroute| a satellite's QELDM119E runs it
  // once more through the master vault; |after| (operation, result) runs before the operation
  // ends.
  template <typename Op, typename Req, typename Res, typename After>
  int RunSearch(const char* log_name, const Req& copy, Res& result, bool reroute, After&& after);
  // FileStore's work inside the file's dirty mark: the safe's details, the store and its cache
  // update, the resumed store or the store without resume.
  int StoreFile(const SNBGFileStoreParms& request, SNBGFileHandleResult& result);
  // The safe's details before the file transaction |transaction|; GetSafeDetails's status.
  int FileSafeDetails(const char* transaction, const Stringic& safe, SNBGSafeDetails& details);
  // NBSPS024E for |operation| after FileSafeDetails failed, its text followed by the failure's
  // own (the vault protocol's text when there is one); the number of NBSPS024E.
  int FileSafeDetailsFailed(int line, const char* operation);
  // Runs |step| routed to the master vault and gives the routing back afterwards; NBSTM067E
  // (|step| not run) when the master is not available.
  int RunOnMaster(const std::function<int()>& step);
  // The record of handle |number| in the session's table; null for an unknown number, whose
  // NBSGN234E is recorded and its number put in |out_status|.
  SNBGFileHandle* FindFileHandle(int32_t number, int* out_status);
  // The start of a transaction on an open file: the log safe name emptied, the bundle refused
  // (NBSTM601E with |name|), the record of handle |number| found (NBSTM008E or the lookup's
  // failure otherwise). Null with the failure in |out_status|.
  SNBGFileHandle* HandleOfTransaction(const char* name, int32_t number, int* out_status);
  // The resume of a failed store through the vault's transfer details; true when the resumed
  // store ran (its status in |rc|).
  template <typename Run>
  bool ResumeStore(const SNBGFileStoreParms& request, CNBSTSSVCFileStore& operation, Run& run,
                   int& rc);
  // The details of the file |request| names, found by a search of its folder; |found| says
  // whether a file matched. The search's status.
  int FileDetailsExInternal(const SNBGFileDetailsParms& request, SNBGFileEX& result, bool& found);
  // The re-route of a satellite's retrieve to the master with |run| as its run (the caller adds
  // the routing step and the log lines).
  NBSMasterReroute MasterReroute(std::function<int()> run);
  // FileStoreMem and PutPasswordObject, with their operation class Op.
  template <typename Op, typename Req>
  int StoreObjectMem(const Req& request, SNBGFileHandleResult& result);
  // Their common start: the log safe name, the bundle refusal and the safe's details (the
  // status of that step; 0 when it went). Their end: a success leaves no handle open; a
  // failure frees the pending handle record (|pending|, may be null). Returns |status|.
  int PrepareStoreObjectMem(const Stringic& safe_name, SNBGSafeDetails& details);
  int CompleteStoreObjectMem(int status, SNBGFileHandle* pending, SNBGFileHandleResult& result);
  int LogoffMasterAndDirect();
  int LogoffMaster();
  int LogoffCore();
  // The line information of the manager's log lines and errors (component "QEL").
  void SetLineInfo(int line) const;
  // The line information of a generated entry point's log lines and errors (component "Nimb",
  // its area's source and its line), with or without the instance's request id.
  void SetEntryLineInfo(const EntryLine& where, bool with_request_id) const;
  void SetLineInfoAs(const char* component, const char* source, int line,
                     bool with_request_id) const;
  // One log line of a generated entry point (|where|, with the request id), or of the manager
  // (|where| null) at |line|.
  void LogAt(const EntryLine* where, int line, uint32_t mask, const char* format, ...) const
      __attribute__((format(printf, 5, 6)));
  // Records |code| with the manager's line information and log mask 1; its number.
  int Record(int line, const char* code, ...);
  // Records NBSTM063E for the failed NT authentication ticket |code|; when the agent key file
  // |key_file| is to blame (no regular file there, or none at all) its text names the file and
  // why. Its number.
  int RecordNTAuthTicketFailure(int line, int code, const char* key_file);
  // One log line with the manager's line information.
  void Log(int line, uint32_t mask, const char* format, ...) const
      __attribute__((format(printf, 4, 5)));
  // One log line of the catalogue's message |code| (its code in front), formatted with the
  // arguments, with the manager's line information.
  void LogMessage(int line, uint32_t mask, const char* code, ...) const;
  static CNBGCriticalSection& GetFailbackLock();

  std::shared_ptr<CNBSSessionInstance> m_instance;
  std::unique_ptr<IMultiplatClient> m_multiplatClient;
  std::unique_ptr<CNBGCryptoKeyGen> m_sessionKey;
  bool m_recoveryInProgress = false;
  BUNDLEINFO* m_openBundle = nullptr;
  bool m_bundleChainPerItem = false;
  MuscleString m_logSafeName;
  bool m_socketsHeld = false;
  bool m_failbackRelogon = false;
  int m_liveOperations = 0;
};

#endif  // NIMBRASERVER_TRANSACTIONS_CNBSSESSIONTRANSACTIONSMGR_H_
