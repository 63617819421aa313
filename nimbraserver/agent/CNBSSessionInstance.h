// CNBSSessionInstance: one caller's handle on a vault session (CNBSSession). The session holds
// what its instances share (the connection state of its blocks, caches, session key, logon);
// each instance has its own pair of communication blocks, routing choice, logged-on flag,
// characteristics, exclusive-use lock, bundle of operations, ignored message codes and
// once-only cache switches.
//
//   std::shared_ptr<CNBSSessionInstance> instance = sessions->FindInstanceByToken(token);
//   if (instance == nullptr || instance->Lock() != 0) { ...NBSSM005E / NBSSI001E... }
//   instance->SyncWithSession(false);
//   CNBSCommServerBlock& block = instance->GetCommServerBlock();   // direct or routed
//   block.GetSocketsFromPool();  ...request...  block.ReturnSocketsToPool();
//   instance->PublishToSession();
//   instance->Unlock();
//
// Made by its session for the session manager, which registers it under a token. Callers reach
// an instance only through the session manager and keep the std::shared_ptr it returns for the
// length of one transaction; that keeps the instance and its session alive even when idle
// collection ends the session meanwhile, and the next look-up by token then fails.
//
// The instance lock is a try-lock: a second holder fails at once (NBSSI001E) instead of
// waiting. The instance's own members are used by the thread that holds it.
#ifndef NIMBRASERVER_AGENT_CNBSSESSIONINSTANCE_H_
#define NIMBRASERVER_AGENT_CNBSSESSIONINSTANCE_H_

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrageneric/core/CNBGInterLockedLong.h"
#include "nimbrageneric/crypto/CNBGToken.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "records/SNBGSessionRecords.h"

class CNBSSession;
class CNBSTSSVC;
class INBSFilesMetaDataCache;
class INBSMDCSafes;
class INBSMDCSafesUserPersonal;
class INBSMetaDataCacheDirty;

// The SessionInstanceOptions bits that the session layer reads.
enum : uint32_t {
  kNBSInstanceUsesSocketPool = 0x1,
  kNBSInstanceRecoverUserUnlock = 0x8,
  kNBSInstanceRecoverSafe = 0x10,
  kNBSInstanceRouteWhenRouted = 0x400,
};

class CNBSSessionInstance {
 public:
  enum RoutingState : int { kDecide = 0, kDirect = 1, kRouted = 2 };
  using ServerReplyCallback = int (*)(void* context);

  // An instance of |session| with a copy of |characters| (applied to the blocks only by
  // SetCharacters). Logs "New Session-Instance created.".
  CNBSSessionInstance(std::shared_ptr<CNBSSession> session,
                      const SNBGSessionInstanceCharacters& characters);
  CNBSSessionInstance(const CNBSSessionInstance&) = delete;
  CNBSSessionInstance& operator=(const CNBSSessionInstance&) = delete;
  virtual ~CNBSSessionInstance();

  // Live instances in the process.
  static int32_t LiveCount();

  // --- Session and identity ---
  CNBSSession* GetSession() const { return m_session.get(); }
  const std::shared_ptr<CNBSSession>& GetSessionPtr() const { return m_session; }
  const CNBGI18NString& GetUserName() const;
  const Stringic& GetVaultName() const;
  const MuscleString& GetRequestId() const { return m_requestId; }
  void SetRequestId(const MuscleString& request_id) { m_requestId = request_id; }
  static const Stringic& GetLogSafeName();
  const CNBGToken& GetToken() const { return m_token; }
  void SetToken(const CNBGToken& token) { m_token = token; }
  const CNBGToken& GetOriginToken() const { return m_originToken; }
  void SetOriginToken(const CNBGToken& token) { m_originToken = token; }
  const std::shared_ptr<CNBSSessionInstance>& GetAgentInstance() const { return m_agentInstance; }
  const MuscleString& GetRadiusChallengeState() const { return m_radiusState; }
  void SetRadiusChallengeState(const MuscleString& state) { m_radiusState = state; }
  int32_t GetSyncCount() const { return m_syncCount; }
  void SetSyncCount(int32_t count) { m_syncCount = count; }
  int SetServerReplyCallback(ServerReplyCallback callback) {
    m_serverReplyCallback = callback;
    return 0;
  }
  ServerReplyCallback GetServerReplyCallback() const { return m_serverReplyCallback; }
  void SetInstanceContext(void* context) { m_context = context; }
  void* GetInstanceContext() const { return m_context; }

  // --- Routing and blocks ---
  void SetRoutingState(int state) { m_routingState = state; }
  int GetRoutingState() const { return m_routingState; }
  // State 1: direct; 2: routed; otherwise routed only when the session is routed and the
  // option 0x400 is set. Evaluated on every call.
  bool IsRouted();
  CNBSCommServerBlock& GetCommServerBlock() { return IsRouted() ? m_routedBlock : m_directBlock; }
  CNBSCommServerBlock& GetCommServerBlockOfKind(bool routed) {
    return routed ? m_routedBlock : m_directBlock;
  }
  bool SwitchToRoutedIfMasterAvailable();

  // --- Characteristics and options ---
  void GetCharacters(SNBGSessionInstanceCharacters& out_characters) const {
    out_characters = m_characters;
  }
  // Stores them; the direct block uses the pool with option 0x1 (the routed block never), and
  // both take the maximum service duration.
  void SetCharacters(const SNBGSessionInstanceCharacters& characters);
  // The other's characteristics and logged-on flag (not applied to the blocks).
  void CopyStateFrom(const CNBSSessionInstance& other);
  // |characters|, and logged on as the session is.
  void AdoptSessionState(const SNBGSessionInstanceCharacters& characters);
  bool UsesSocketPool() const {
    return (m_characters.SessionInstanceOptions & kNBSInstanceUsesSocketPool) != 0;
  }
  bool IsRecoverUserUnlockEnabled() const {
    return (m_characters.SessionInstanceOptions & kNBSInstanceRecoverUserUnlock) != 0;
  }
  bool IsRecoverSafeEnabled() const {
    return (m_characters.SessionInstanceOptions & kNBSInstanceRecoverSafe) != 0;
  }
  // The options of the agent companion's session when there is one, else of the own session.
  bool UseMetaDataCache() const;
  bool DontUseFilesMetaDataCache() const;

  // --- Logon state and synchronisation ---
  bool IsLoggedOn() const { return m_loggedOn.load(); }
  void SetLoggedOn(bool logged_on) { m_loggedOn = logged_on; }
  // The companion's flag; true without a companion.
  bool IsAgentLoggedOn() const;
  // With |force| or when logged on: the session's blocks when the instance is behind, 0.
  // Otherwise -1 with a trace line. SyncWithSessionLocked is for callers holding the session.
  int SyncWithSession(bool force);
  int SyncWithSessionLocked(bool force);
  int PublishToSession();

  // --- Exclusive use ---
  // 0, or NBSSI001E when another holder (this thread included) has it.
  int Lock();
  int Unlock();
  // Held by some thread now.
  bool IsInUse() const { return m_lockCounter.GetValue() > 0; }

  // --- Bundle ---
  void AddBundledOperation(CNBSTSSVC* operation) { m_bundle.push_back(operation); }
  CNBSTSSVC* GetBundledOperation(int index) const;
  int GetBundledOperationCount() const { return static_cast<int>(m_bundle.size()); }
  void ClearBundledOperations() { m_bundle.clear(); }

  // --- Ignored messages ---
  void AddIgnoredMessage(const MuscleString& code) { m_ignored.push_back(code); }
  // True when some entry contains |code|.
  bool IsMessageIgnored(const MuscleString& code) const;
  void ClearIgnoredMessages() { m_ignored.clear(); }

  // --- Once-only cache switches ---
  void DisableFilesMDCOnce(bool flag) { m_filesCacheDisabledOnce = flag; }
  bool IsFilesMDCDisabledOnce() const { return m_filesCacheDisabledOnce; }
  void DisableMDCOnce(bool flag) { m_cachesDisabledOnce = flag; }
  bool IsMDCDisabledOnce() const { return m_cachesDisabledOnce; }

  // --- Session key and connection (on the current block) ---
  // Generates a key into |inout_key| when it holds none or only zeros, then installs the current
  // block's session key in the session under it. The result of either.
  int MakeSessionKeyReady(std::unique_ptr<CNBGCryptoKeyGen>& inout_key);
  void RefreshCommBlock();
  int ApplySessionKey(const CNBGDestructableBuffer* key, bool& out_restored);

  // --- Agent companion and caches ---
  // Stores the companion, takes the caches and links the blocks to the companion's as parents.
  void SetAgentInstance(const std::shared_ptr<CNBSSessionInstance>& agent_instance);
  // Takes the safes cache again (the companion's session's, else the own) and the own session's
  // personal safes list; true when there is a safes cache.
  bool AttachSafesCache();
  bool HasSafesCaches() const { return m_safesCache != nullptr && m_personalCache != nullptr; }
  INBSMDCSafes* GetSafesCache() const { return m_safesCache; }
  INBSMDCSafesUserPersonal* GetPersonalSafesCache() const { return m_personalCache; }
  // The companion's session's files cache, else the own; none (with a trace line) when the user
  // is not logged on.
  INBSFilesMetaDataCache* GetFlatMetaDataCache();
  INBSMetaDataCacheDirty* GetMetaDataCacheDirty();

  // The logoff of the whole vault session, through the transactions layer; used by the session
  // manager when the last instance of a logged-on session goes.
  void LogoffSession();

 private:
  CNBSSession& CacheSession() const;

  uint32_t m_lockOwner = 0;
  CNBGToken m_originToken;
  INBSMDCSafes* m_safesCache = nullptr;
  INBSMDCSafesUserPersonal* m_personalCache = nullptr;
  void* m_context = nullptr;
  CNBSCommServerBlock m_directBlock;
  CNBSCommServerBlock m_routedBlock;
  int32_t m_syncCount = 0;
  std::shared_ptr<CNBSSession> m_session;
  CNBGToken m_token;
  std::shared_ptr<CNBSSessionInstance> m_agentInstance;
  CNBGInterLockedLong m_lockCounter;
  std::atomic<bool> m_loggedOn = false;
  MuscleString m_radiusState;
  bool m_filesCacheDisabledOnce = false;
  bool m_cachesDisabledOnce = false;
  MuscleString m_requestId;
  int m_routingState = kDecide;
  SNBGSessionInstanceCharacters m_characters;
  ServerReplyCallback m_serverReplyCallback = nullptr;
  std::vector<CNBSTSSVC*> m_bundle;
  std::vector<MuscleString> m_ignored;
};

// The adapter through which a session transactions manager logs on and runs request functions.
class IMultiplatClient {
 public:
  virtual ~IMultiplatClient() = default;
  virtual int Logon(Comm_server_block* block, const char* vault_name, void* owner,
                    LogonCredentials* credentials, SNBGLogonInfo* logon_info,
                    int keep_other_sessions, const char* client_id) = 0;
  using RequestFunction = int (*)(void* first, void* second);
  virtual int RunRequest(RequestFunction request, void* first, void* second) = 0;
};

class CNBSMultiplatClient : public IMultiplatClient {
 public:
  // UXRSLogon with the same arguments.
  int Logon(Comm_server_block* block, const char* vault_name, void* owner,
            LogonCredentials* credentials, SNBGLogonInfo* logon_info, int keep_other_sessions,
            const char* client_id) override;
  int RunRequest(RequestFunction request, void* first, void* second) override {
    return request(first, second);
  }
};

#endif  // NIMBRASERVER_AGENT_CNBSSESSIONINSTANCE_H_
