// CNBSSession: what one user's logon to one vault keeps for all the session instances that work
// on it: the two communication blocks (direct and routed) whose connection state every new
// instance copies, the logon state and names, the saved session key, the metadata cache slots,
// the table of open files, the routing state on distributed vaults and the generation counter
// by which instances notice that another one changed the shared state.
//
//   auto session = std::make_shared<CNBSSession>(vault, nullptr, user, CNBGI18NString(),
//                                                characters, 0);   // throws for a bad vault
//   session->LockSession();
//   std::shared_ptr<CNBSSessionInstance> instance =
//       session->CreateSessionInstance(instance_characters, nullptr, result);
//   session->UnlockSession();
//
// Three kinds: a regular session (GetSessionType 0), an agent session (CNBSAgentSession, 2)
// and a child session of another user under an agent session (CNBSChildSession, 3).
//
// The session manager (CNBSSessionMgr) owns sessions and instances; a session is always held by
// a std::shared_ptr, and each instance holds its session, so a session outlives every instance
// that a caller still holds. The instance list holds plain pointers.
//
// Locks: the session lock (readers-writer) guards the members; LockSession/UnlockSession is the
// session manager's bracket around instance creation and removal. The handle table has its own
// lock. The transaction lock and the re-logon lock are for the transactions layer. Lock order:
// the session manager's lock, then an agent session's, then any other session's.
#ifndef NIMBRASERVER_AGENT_CNBSSESSION_H_
#define NIMBRASERVER_AGENT_CNBSSESSION_H_

#include <atomic>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/CNBGInterLockedLong.h"
#include "nimbrageneric/core/CNBGRWLock.h"
#include "nimbrageneric/core/CNBGTimeStamp.h"
#include "nimbrageneric/crypto/CNBGCryptoKeyGen.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "nimbraserver/agent/CNBSSessionStructs.h"
#include "nimbraserver/agent/INBSSessionCaches.h"
#include "nimbraserver/agent/SNBGFileHandle.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGSessionRecords.h"

class CNBSSessionInstance;

// The SessionOptions bits of SNBGSessionCharacters that the session layer reads.
enum : uint32_t {
  kNBSUseMetaDataCache = 0x8,
  kNBSDontUseFilesMetaDataCache = 0x10,
  kNBSUseSocketPool = 0x20,
  kNBSClientKeepsSessionKey = 0x40,
  kNBSCollectWhenIdle = 0x80,
  kNBSFlatFilesCache = 0x100,
  kNBSKeepAlive = 0x200,
  kNBSProtocolSwitch1 = 0x400,
  kNBSProtocolSwitch2 = 0x800,
  kNBSSwitchAddressAtLogon = 0x2000,
  kNBSPeriodicPasswordChange = 0x4000,
};

class CNBSSession : public std::enable_shared_from_this<CNBSSession> {
 public:
  enum Type : int { kRegular = 0, kAgent = 2, kChild = 3 };
  // The clock of the session layer's idle tests and time stamps: CNBGTimeStamp::Now unless a
  // test sets another (null restores it).
  using Clock = CNBGTimeStamp (*)();
  static void SetClock(Clock clock);
  static CNBGTimeStamp Now();
  // Live sessions in the process.
  static int32_t LiveCount();

  // Initialises both blocks from the vault (see CNBSCommServerBlock::InitFromVault, whose
  // exception leaves the constructor: no session exists then). |creation_file| may be null. A
  // session id of -1 draws a random 64-bit token that keeps the session apart from every other.
  CNBSSession(const Stringic& vault_name, const CNBGWinFSFileName* creation_file,
              const CNBGI18NString& user_identifier, const CNBGI18NString& agent_user_identifier,
              const SNBGSessionCharacters& characters, int32_t session_id);
  CNBSSession(const CNBSSession&) = delete;
  CNBSSession& operator=(const CNBSSession&) = delete;
  virtual ~CNBSSession();

  virtual int GetSessionType() const { return kRegular; }
  // Logged on, and the direct block is logged on or holds a saved session key.
  virtual bool IsLoggedOn();
  bool IsSessionLoggedOn();

  // --- The session manager's bracket ---
  // 0 with the session write-locked, or -1 (not locked) once the session has ended.
  int LockSession();
  void UnlockSession();
  bool HasEnded() const { return m_ended.load(); }

  // --- Instances (the caller holds the session locked) ---
  // A new instance of this session: its blocks are initialised like the session's and take over
  // their vault version; with |agent_instance| its blocks name the agent's as parents. Fills
  // |out_result|'s names, characteristics and bLoggedOn. The session's last access is now,
  // unless |for_job|: the temporary instances of the background jobs are no caller's use.
  std::shared_ptr<CNBSSessionInstance> CreateSessionInstance(
      const SNBGSessionInstanceCharacters& characters,
      const std::shared_ptr<CNBSSessionInstance>& agent_instance,
      SNBGSessionFactoryResult& out_result, bool for_job = false);
  // Takes |instance| off the list. |out_last|: it was the last one (the session has ended now);
  // |out_logoff|: the last one was logged on and the client does not keep the session key.
  void RemoveInstance(CNBSSessionInstance* instance, bool& out_last, bool& out_logoff);
  // When the session may be collected (option 0x80) and both its last activity and its last
  // access lie more than the agent's maximal idle life ago: takes every instance off the list,
  // hands each to |forget| (the session manager drops its token) and returns true.
  template <typename Forget>
  bool CollectIfIdle(int32_t max_idle_seconds, Forget&& forget);
  size_t InstanceCount() const { return static_cast<size_t>(m_instanceCount.GetValue()); }
  int CountLoggedOnInstances();
  // Another instance than |except| is held for a transaction or collects a bundle, or the
  // session has a file open on the vault: a new logon now would pull the vault session from
  // under it.
  bool HasBusyInstance(const CNBSSessionInstance* except);

  // --- Logon state ---
  // Both take the write lock, give the session's options in |out_options| and end with the
  // instance's sync count at the generation. Applying a logon: user name, a copy of
  // |logged_on_block| into the session's block of its kind, generation + 1, logged on, the
  // personal safes cache told, session state := |logon_kind|, and for a direct block the logon
  // info and server id.
  int RecordLogon(int logon_kind, const MuscleString& credential_file, const SNBGLogonInfo& info,
                  const CNBGI18NString& user_name, CNBSCommServerBlock& logged_on_block,
                  CNBSSessionInstance& instance, uint32_t& out_options);
  int RecordCredFileLogon(int logon_kind, const MuscleString& credential_file,
                          const SNBGLogonInfo& info, const CNBGI18NString& user_name,
                          bool skip_apply, CNBSCommServerBlock& logged_on_block,
                          CNBSSessionInstance& instance, uint32_t& out_options,
                          bool holds_two_passwords);
  // Copies the instance's blocks in, clears every instance's logged-on flag and the safes caches.
  int RecordLogoff(CNBSSessionInstance& instance);
  void SetLoggedOn(bool logged_on) { m_loggedOn = logged_on; }
  int GetSessionState() const { return m_sessionState; }
  // A copy of what the session's last direct logon returned (empty before one).
  SNBGLogonInfo GetLogonInfo() {
    std::shared_lock<CNBGRWLock> hold(m_sessionLock);
    return m_logonInfo;
  }
  void SetCredFileHoldsTwoPasswords(bool value) { m_credFileHoldsTwoPasswords = value; }
  bool GetCredFileHoldsTwoPasswords() const { return m_credFileHoldsTwoPasswords; }
  void SetRelogonPassword(const CNBGI18NDestructibleString& password);
  // A copy of the secret a token logon-as stored, for its relogon (empty: none).
  CNBGI18NDestructibleString GetRelogonPassword();
  // The creation credential file, or null.
  const CNBGWinFSFileName* GetCredentialFileName() const { return m_creationFile.get(); }
  bool CopyCredentialFileName(CNBGWinFSFileName& out_file) const;
  const Stringic& GetLogonCredentialFile() const { return m_logonCredentialFile; }
  // The client id of the session's last credential-file logon, which a relogon from the file
  // sends again (a file may be bound to its application).
  void SetLogonClientId(const Stringic& client_id) { m_logonClientId = client_id; }
  const Stringic& GetLogonClientId() const { return m_logonClientId; }
  int GetServerId();
  void SetServerId(int server_id);
  // With |composed|: -1 stays -1; otherwise (100000 + server id mod 100000) * 10^d + session id
  // mod 10^d, d the number of decimal digits of the session id (at most 4).
  int GetSessionId(bool composed = false);
  int32_t GetRawSessionId() const { return m_sessionId; }
  uint64_t GetDynamicNumber() const { return m_sessionToken; }

  // --- Names ---
  const Stringic& GetVaultName() const { return m_vaultName; }
  const CNBGI18NString& GetUserIdentifier() const { return m_userIdentifier; }
  const CNBGI18NString& GetUserName() const { return m_userName; }
  const CNBGI18NString& GetAgentUserIdentifier() const { return m_agentUserIdentifier; }
  // The user identifier and vault name of the session's log lines.
  const Stringic& LogUser() const { return m_logUser; }

  // --- Blocks, session key, synchronisation ---
  CNBSCommServerBlock& GetCommServerBlockOfKind(bool routed) {
    return routed ? m_routedBlock : m_directBlock;
  }
  // The instance block's key goes out, encrypted with |key|, into the session's block of its
  // kind (write lock). The block's result.
  int InstallSessionKey(CNBSCommServerBlock& instance_block, CNBGCryptoKeyGen& key);
  // Only with option 0x40: restores the saved key into |instance_block| with |key| (NBSTM032E
  // without one, NBSTM045E when the import fails). |out_restored| says whether it did.
  int ApplySessionKey(const CNBGDestructableBuffer* key, CNBSCommServerBlock& instance_block,
                      bool& out_restored);
  void RefreshCommBlock(CNBSCommServerBlock& instance_block);
  // When the instance is behind the generation: the session's blocks are copied into it and its
  // characteristics applied again. SyncInstanceLocked is for callers that hold the session lock.
  int SyncInstance(CNBSSessionInstance& instance);
  int SyncInstanceLocked(CNBSSessionInstance& instance);
  // When the instance is current: its blocks become the session's and the generation rises.
  int PublishInstance(CNBSSessionInstance& instance);
  int32_t GetGeneration() const { return m_generation; }
  void Touch(bool routed);
  void TouchLastAccess();
  void FillFactoryResult(SNBGSessionFactoryResult& out_result);

  // --- Characteristics and caches ---
  SNBGSessionCharacters SetSessionCharacters(const SNBGSessionCharacters& characters);
  // Stores them and creates, re-periods or deletes the caches (no lock of its own).
  void SetCharacters(const SNBGSessionCharacters& characters);
  const SNBGSessionCharacters& GetCharacters() const { return m_characters; }
  bool UseMetaDataCache() const {
    return (m_characters.SessionOptions & kNBSUseMetaDataCache) != 0;
  }
  bool DontUseFilesMetaDataCache() const {
    return (m_characters.SessionOptions & kNBSDontUseFilesMetaDataCache) != 0;
  }
  INBSMDCSafes* GetSafesCache() { return m_safesCache.get(); }
  INBSMDCSafesUserPersonal* GetPersonalSafesCache() { return m_personalCache.get(); }
  // Not logged on: NBSTM006E and CNBGExceptionAssertion.
  INBSFilesMetaDataCache* GetFilesMetaDataCache();
  // None for a flat files cache; throws as GetFilesMetaDataCache.
  INBSMetaDataCacheDirty* GetMetaDataCacheDirty();
  void ClearSafesCaches();
  // The flat cache's collection result, -1 for a tree cache, 0 without one; throws as
  // GetFilesMetaDataCache.
  int CollectFilesCache();
  // Files |entry| (owned from now on; deleted when the session keeps no result cache) under its
  // key, under the write lock, with the session's TSSVCCacheTime.
  void AddCachedResult(CNBSCachedTSSVC* entry);
  // Looks |key| and |request| up under the read lock with the session's TSSVCCacheTime; on a
  // hit |copy| runs with the entry's result while the lock is still held, and the answer is true.
  bool FindCachedResult(const MuscleString& key, SNBGBase& request,
                        const std::function<void(SNBGBase& result)>& copy);

  // --- Handles ---
  int32_t AddHandle(std::unique_ptr<SNBGFileHandle> record) {
    return m_handles.Add(std::move(record));
  }
  void RemoveHandle(int32_t& inout_key) { m_handles.Remove(inout_key); }
  SNBGFileHandle& GetHandle(int32_t key) { return m_handles.Get(key); }
  Stringic GetHandleSafeName(int32_t key) { return m_handles.Get(key).SafeName; }
  CNBGVaultFileName GetHandleFilePath(int32_t key) { return m_handles.Get(key).StoredFilePath; }

  // --- Routing and master vault ---
  bool IsRoutedSession();
  bool GetRoutedFlag();
  void SetRoutedFlag(bool routed);
  int GetSatelliteMasterAvailabilityState();
  void SetSatelliteMasterAvailabilityState(int state);
  bool IsMasterAvailableForRouting();
  void SetMasterSessionOpened(bool opened);
  bool IsMasterSessionOpened();
  void SetMasterStartupTime(int64_t seconds);
  int64_t GetMasterStartupTime() {
    std::shared_lock<CNBGRWLock> hold(m_sessionLock);
    return m_lastMasterStartup;
  }
  bool IsMasterRestarted();

  // --- Tests of the background jobs (read lock) ---
  bool IsKeepAliveDue(int32_t interval_seconds);
  bool IsPeriodicPasswordChangeDue();
  bool IsFilesCacheCollectable();
  bool GetRoutedKeepAliveEntry(int32_t interval_seconds, CNBGI18NString& out_user,
                               int32_t& out_user_id);

  // --- Locks of the transactions layer ---
  // Re-entrant: the holding thread may enter again and leaves once per entry.
  void EnterTransactionLock();
  void LeaveTransactionLock();
  // How often the calling thread holds the transaction lock (0: not at all).
  int GetTransactionLockDepth() const;
  CNBGCriticalSection& GetRelogonLock() { return m_relogonLock; }

 protected:
  void ApplyLogon(int logon_kind, const SNBGLogonInfo& info, const CNBGI18NString& user_name,
                  CNBSCommServerBlock& logged_on_block);
  // REQUIRES: the session lock held (either way).
  void SyncInstanceHeld(CNBSSessionInstance& instance);
  // Deletes every cache (no lock of its own).
  void DeleteCaches();
  void Log(uint32_t mask, const char* text);

  // The members, in their order of use.
  uint32_t m_kindMarker = 0;
  int m_sessionState = 0;
  CNBGI18NString m_userIdentifier;
  CNBGI18NString m_userName;
  Stringic m_vaultName;
  CNBGI18NString m_agentUserIdentifier;
  Stringic m_logUser;
  Stringic m_logonCredentialFile;
  Stringic m_logonClientId;
  int32_t m_sessionId;
  SNBGSessionCharacters m_characters;
  SNBGLogonInfo m_logonInfo;
  CNBSCommServerBlock m_directBlock;
  CNBSCommServerBlock m_routedBlock;
  // The three times are written by look-ups that hold the manager lock only shared.
  std::mutex m_timeLock;
  CNBGTimeStamp m_lastActivity;
  CNBGTimeStamp m_lastAccess;
  CNBGTimeStamp m_lastRoutedRefresh;
  int32_t m_generation = 0;
  CNBGInterLockedLong m_instanceCount;
  CNBGRWLock m_sessionLock;
  CNBGCriticalSection m_relogonLock;
  CNBGCriticalSection m_handleLock;
  CNBGCriticalSection m_transactionLock;
  // REQUIRES: m_transactionLock held, for the depth.
  int m_transactionLockDepth = 0;
  std::atomic<std::thread::id> m_transactionLockOwner;
  std::atomic<bool> m_ended = false;
  std::atomic<bool> m_sessionWriteLocked = false;
  std::unique_ptr<CNBGWinFSFileName> m_creationFile;
  uint64_t m_sessionToken = 0;
  bool m_loggedOn = false;
  bool m_credFileHoldsTwoPasswords = false;
  bool m_routed = false;
  bool m_masterSessionOpened = true;
  int m_availabilityState = 1;
  int m_serverId = 0;
  int64_t m_masterStartupAtOpening = 0;
  int64_t m_lastMasterStartup = 0;
  CNBGI18NDestructibleString m_relogonPassword;
  std::unique_ptr<INBSMDCSafes> m_safesCache;
  std::unique_ptr<INBSMDCSafesUserPersonal> m_personalCache;
  std::unique_ptr<INBSFilesMetaDataCache> m_filesCache;
  std::unique_ptr<INBSMetaDataCacheDirty> m_dirtyMarks;
  CNBSSessionStructs<SNBGFileHandle> m_handles{m_handleLock};
  std::unique_ptr<INBSCachedTSSVCContainer> m_resultCache;
  std::list<CNBSSessionInstance*> m_instances;
};

// An agent session: a regular session that child sessions of other users may lean on.
class CNBSAgentSession : public CNBSSession {
 public:
  CNBSAgentSession(const Stringic& vault_name, const CNBGWinFSFileName* creation_file,
                   const CNBGI18NString& user_identifier, const SNBGSessionCharacters& characters,
                   int32_t session_id)
      : CNBSSession(vault_name, creation_file, user_identifier, CNBGI18NString(), characters,
                    session_id) {}
  int GetSessionType() const override { return kAgent; }
};

// The session of another user under an agent session, on the agent's vault.
class CNBSChildSession : public CNBSSession {
 public:
  CNBSChildSession(const std::shared_ptr<CNBSSession>& agent,
                   const CNBGWinFSFileName* creation_file, const CNBGI18NString& user_identifier,
                   const SNBGSessionCharacters& characters, int32_t session_id)
      : CNBSSession(agent->GetVaultName(), creation_file, user_identifier,
                    agent->GetUserIdentifier(), characters, session_id),
        m_agent(agent) {}
  int GetSessionType() const override { return kChild; }
  std::shared_ptr<CNBSSession> GetAgentSession() const { return m_agent.lock(); }

 private:
  std::weak_ptr<CNBSSession> m_agent;
};

template <typename Forget>
bool CNBSSession::CollectIfIdle(int32_t max_idle_seconds, Forget&& forget) {
  if ((m_characters.SessionOptions & kNBSCollectWhenIdle) == 0) {
    return false;
  }
  {
    std::lock_guard<std::mutex> times(m_timeLock);
    const CNBGTimeStamp never;
    if (!m_lastActivity.IsDifferent(never) || !m_lastAccess.IsDifferent(never)) {
      return false;
    }
    const CNBGTimeStamp now = Now();
    if (now.SecondsSince(m_lastActivity) <= max_idle_seconds ||
        now.SecondsSince(m_lastAccess) <= max_idle_seconds) {
      return false;
    }
  }
  while (!m_instances.empty()) {
    CNBSSessionInstance* instance = m_instances.front();
    m_instances.pop_front();
    m_instanceCount.Decrement();
    forget(instance);
  }
  return true;
}

#endif  // NIMBRASERVER_AGENT_CNBSSESSION_H_
