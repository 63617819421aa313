#include "nimbraserver/agent/CNBSSession.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <thread>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/crypto/CNBGTokenGen.h"
#include "nimbraserver/agent/CNBSFileEncryptionInfo.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"

namespace {

constexpr const char* kClassName = "class CNBSSession";

std::atomic<CNBSSession::Clock> g_clock = nullptr;
std::atomic<INBSSessionCacheFactory*> g_cacheFactory = nullptr;
CNBGInterLockedLong g_liveSessions;

Stringic AsciiOf(const CNBGI18NString& text) {
  CNBGI18NString copy(text);
  const char* ascii = copy.GetAscii();
  return Stringic(ascii != nullptr ? ascii : "");
}

// The vault version area that the logon filled: copied whole into every new instance block.
void CopyVersionArea(Comm_server_block* target, const Comm_server_block* source) {
  if (target == nullptr || source == nullptr) {
    return;
  }
  std::memcpy(target->VaultInfo, source->VaultInfo, sizeof target->VaultInfo);
  std::memcpy(target->VaultInfoExtra, source->VaultInfoExtra, sizeof target->VaultInfoExtra);
}

}  // namespace

void NBSSetSessionCacheFactory(INBSSessionCacheFactory* factory) { g_cacheFactory = factory; }

INBSSessionCacheFactory* NBSGetSessionCacheFactory() { return g_cacheFactory.load(); }

void CNBSSession::SetClock(Clock clock) { g_clock = clock; }

CNBGTimeStamp CNBSSession::Now() {
  const Clock clock = g_clock.load();
  return clock != nullptr ? clock() : CNBGTimeStamp::Now();
}

int32_t CNBSSession::LiveCount() { return g_liveSessions.GetValue(); }

CNBSSession::CNBSSession(const Stringic& vault_name, const CNBGWinFSFileName* creation_file,
                         const CNBGI18NString& user_identifier,
                         const CNBGI18NString& agent_user_identifier,
                         const SNBGSessionCharacters& characters, int32_t session_id)
    : m_userIdentifier(user_identifier),
      m_vaultName(vault_name),
      m_agentUserIdentifier(agent_user_identifier),
      m_logUser(AsciiOf(user_identifier)),
      m_sessionId(session_id) {
  if (creation_file != nullptr) {
    m_creationFile = std::make_unique<CNBGWinFSFileName>(*creation_file);
  }
  if (INBSSessionCacheFactory* factory = NBSGetSessionCacheFactory()) {
    m_resultCache = factory->CreateResultCache();
  }
  CNBGI18NString agent(agent_user_identifier);
  if (agent.IsEmpty()) {
    Log(8, "New Session created.");
  } else {
    NBS_LOG_FOR(kClassName, m_logUser, m_vaultName, 8,
                "New Child Session created for Agent Session [%s].", AsciiOf(agent).Cstr());
    m_kindMarker = 3;
  }
  // The files cache is made at construction only when 0x10 leaves it on; SetCharacters later
  // ignores that bit.
  m_characters = characters;
  if (UseMetaDataCache()) {
    SNBGSessionCharacters initial(characters);
    if (DontUseFilesMetaDataCache()) {
      initial.MetaDataCacheTime = 0;
    }
    SetCharacters(initial);
    m_characters = characters;
  }
  const uint32_t options = characters.SessionOptions;
  for (CNBSCommServerBlock* block : {&m_directBlock, &m_routedBlock}) {
    block->InitFromVault(
        vault_name, user_identifier, (options & kNBSUseSocketPool) != 0,
        (options & kNBSProtocolSwitch1) != 0, (options & kNBSProtocolSwitch2) != 0, -1,
        block == &m_directBlock ? CNBSCommServerBlock::kDirect : CNBSCommServerBlock::kRouted);
  }
  TouchLastAccess();
  if (session_id == -1) {
    CNBGTokenGen token(sizeof m_sessionToken);
    const int rc = token.Generate();
    std::memcpy(&m_sessionToken, token.GetData(), sizeof m_sessionToken);
    if (rc != 0 || m_sessionToken == 0) {
      NBS_LOG_FOR(kClassName, m_logUser, m_vaultName, 8,
                  "!!!WARNING!!! Session token generation failed (rc = %d)", rc);
    }
  }
  g_liveSessions.Increment();
}

CNBSSession::~CNBSSession() {
  // The encryption records of this session's vault-to-vault retrieves hold key material of
  // files it no longer can store: they go (wiped) with it.
  DropSessionEncryptionInfos(this);
  m_creationFile.reset();
  Log(8, "Session ended 0.");
  m_safesCache.reset();
  m_personalCache.reset();
  m_filesCache.reset();
  Log(8, "Session ended 1.");
  m_dirtyMarks.reset();
  Log(8, "Session ended 2.");
  Log(8, "Session ended 3.");
  Log(8, "Session ended 4.");
  m_resultCache.reset();
  Log(8, "Session ended 5.");
  Log(8, "Session ended.");
  g_liveSessions.Decrement();
  m_relogonPassword.Clear();
  m_instances.clear();
}

void CNBSSession::Log(uint32_t mask, const char* text) {
  NBS_LOG_FOR(kClassName, m_logUser, m_vaultName, mask, "%s", text);
}

bool CNBSSession::IsLoggedOn() {
  return m_loggedOn && (m_directBlock.IsLoggedOn() || m_directBlock.SavedKey().GetLength() != 0);
}

bool CNBSSession::IsSessionLoggedOn() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  return IsLoggedOn();
}

int CNBSSession::LockSession() {
  m_sessionLock.WriteLock();
  if (m_ended.load()) {
    m_sessionLock.Unlock();
    return -1;
  }
  m_sessionWriteLocked = true;
  return 0;
}

void CNBSSession::UnlockSession() {
  if (m_sessionWriteLocked.exchange(false)) {
    m_sessionLock.Unlock();
  }
}

std::shared_ptr<CNBSSessionInstance> CNBSSession::CreateSessionInstance(
    const SNBGSessionInstanceCharacters& characters,
    const std::shared_ptr<CNBSSessionInstance>& agent_instance,
    SNBGSessionFactoryResult& out_result, bool for_job) {
  auto instance = std::make_shared<CNBSSessionInstance>(shared_from_this(), characters);
  const uint32_t options = m_characters.SessionOptions;
  for (bool routed : {false, true}) {
    CNBSCommServerBlock& own = GetCommServerBlockOfKind(routed);
    CNBSCommServerBlock& block = instance->GetCommServerBlockOfKind(routed);
    block.InitFromVault(m_vaultName, m_userIdentifier, (options & kNBSUseSocketPool) != 0,
                        (options & kNBSProtocolSwitch1) != 0, (options & kNBSProtocolSwitch2) != 0,
                        own.GetMaxServiceDuration(),
                        routed ? CNBSCommServerBlock::kRouted : CNBSCommServerBlock::kDirect);
    CopyVersionArea(block.GetLegacyBlock(), own.GetLegacyBlock());
  }
  instance->SetAgentInstance(agent_instance);
  instance->SetCharacters(characters);
  m_instanceCount.Increment();
  m_instances.push_back(instance.get());
  if (!for_job) {
    TouchLastAccess();
  }
  out_result.SessionCharacters = m_characters;
  out_result.VaultName = m_vaultName;
  out_result.UserIdentifier = m_userIdentifier;
  out_result.UserName = m_userName;
  out_result.bLoggedOn = instance->IsLoggedOn();
  if (agent_instance != nullptr && m_logonCredentialFile.Length() == 0) {
    m_logonCredentialFile = agent_instance->GetSession()->GetLogonCredentialFile();
  }
  return instance;
}

void CNBSSession::RemoveInstance(CNBSSessionInstance* instance, bool& out_last, bool& out_logoff) {
  out_last = false;
  out_logoff = false;
  auto it = std::find(m_instances.begin(), m_instances.end(), instance);
  // An instance that has left already (collected with its idle session) counts no more.
  if (it == m_instances.end()) {
    return;
  }
  m_instances.erase(it);
  if (m_instanceCount.Decrement() == 0) {
    m_ended = true;
    out_last = true;
    out_logoff =
        instance->IsLoggedOn() && (m_characters.SessionOptions & kNBSClientKeepsSessionKey) == 0;
  }
}

bool CNBSSession::HasBusyInstance(const CNBSSessionInstance* except) {
  if (m_handles.Count() != 0) {
    return true;
  }
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  for (CNBSSessionInstance* instance : m_instances) {
    if (instance != except &&
        (instance->IsInUse() || instance->GetBundledOperationCount() != 0)) {
      return true;
    }
  }
  return false;
}

int CNBSSession::CountLoggedOnInstances() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  int count = 0;
  for (CNBSSessionInstance* instance : m_instances) {
    count += instance->IsLoggedOn() ? 1 : 0;
  }
  return count;
}

void CNBSSession::ApplyLogon(int logon_kind, const SNBGLogonInfo& info,
                             const CNBGI18NString& user_name,
                             CNBSCommServerBlock& logged_on_block) {
  m_userName = user_name;
  const bool routed = logged_on_block.GetKind() == CNBSCommServerBlock::kRouted;
  GetCommServerBlockOfKind(routed).CopyCommServerBlock(logged_on_block);
  ++m_generation;
  m_loggedOn = true;
  if (m_personalCache) {
    m_personalCache->OnLogon();
  }
  m_sessionState = logon_kind;
  if (!routed) {
    m_logonInfo = info;
    m_serverId = info.ServerId;
  }
}

int CNBSSession::RecordLogon(int logon_kind, const MuscleString& credential_file,
                             const SNBGLogonInfo& info, const CNBGI18NString& user_name,
                             CNBSCommServerBlock& logged_on_block, CNBSSessionInstance& instance,
                             uint32_t& out_options) {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  out_options = m_characters.SessionOptions;
  ApplyLogon(logon_kind, info, user_name, logged_on_block);
  if (logon_kind == 4) {
    // Only the instances of child sessions log on as their agent; they have a companion.
    const std::shared_ptr<CNBSSessionInstance>& agent = instance.GetAgentInstance();
    if (agent == nullptr) {
      throw CNBGExceptionAssertion("Logon as the agent needs an agent instance.", -1, 0, kClassName,
                                   "Nimb", "CNBSSession", __LINE__);
    }
    m_logonCredentialFile = agent->GetSession()->GetLogonCredentialFile();
  } else if (credential_file.Length() != 0) {
    m_logonCredentialFile = credential_file;
  }
  if (const Comm_server_block* block = logged_on_block.GetLegacyBlock()) {
    m_userName = block->UserNameI18N;
  }
  instance.SetSyncCount(m_generation);
  return 0;
}

int CNBSSession::RecordCredFileLogon(int logon_kind, const MuscleString& credential_file,
                                     const SNBGLogonInfo& info, const CNBGI18NString& user_name,
                                     bool skip_apply, CNBSCommServerBlock& logged_on_block,
                                     CNBSSessionInstance& instance, uint32_t& out_options,
                                     bool holds_two_passwords) {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  out_options = m_characters.SessionOptions;
  if (!skip_apply) {
    ApplyLogon(logon_kind, info, user_name, logged_on_block);
  }
  m_logonCredentialFile = credential_file;
  m_credFileHoldsTwoPasswords = holds_two_passwords;
  instance.SetSyncCount(m_generation);
  return 0;
}

int CNBSSession::RecordLogoff(CNBSSessionInstance& instance) {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  m_routedBlock.CopyCommServerBlock(instance.GetCommServerBlockOfKind(true));
  m_directBlock.CopyCommServerBlock(instance.GetCommServerBlockOfKind(false));
  m_loggedOn = false;
  for (CNBSSessionInstance* each : m_instances) {
    if (each->IsLoggedOn()) {
      each->SetLoggedOn(false);
    }
  }
  ClearSafesCaches();
  return 0;
}

void CNBSSession::SetRelogonPassword(const CNBGI18NDestructibleString& password) {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  m_relogonPassword.Clear();
  m_relogonPassword.Assign(password);
}

CNBGI18NDestructibleString CNBSSession::GetRelogonPassword() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  return m_relogonPassword;
}

bool CNBSSession::CopyCredentialFileName(CNBGWinFSFileName& out_file) const {
  if (!m_creationFile) {
    return false;
  }
  out_file = *m_creationFile;
  return true;
}

int CNBSSession::GetServerId() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  return m_serverId;
}

void CNBSSession::SetServerId(int server_id) {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  m_serverId = server_id;
}

int CNBSSession::GetSessionId(bool composed) {
  if (!composed || m_sessionId == -1) {
    return m_sessionId;
  }
  int digits = 1;
  for (int64_t rest = m_sessionId < 0 ? -static_cast<int64_t>(m_sessionId) : m_sessionId;
       rest >= 10 && digits < 4; rest /= 10) {
    ++digits;
  }
  int32_t power = 1;
  for (int i = 0; i < digits; ++i) {
    power *= 10;
  }
  const int32_t server = m_serverId < 0 ? 0 : m_serverId % 100000;
  const int64_t result = (100000 + static_cast<int64_t>(server)) * power + m_sessionId % power;
  return static_cast<int>(result);
}

int CNBSSession::InstallSessionKey(CNBSCommServerBlock& instance_block, CNBGCryptoKeyGen& key) {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  CNBGBuffer encrypted;
  ISymmetricSeal* seal = nullptr;
  const int rc = instance_block.ExportEncryptedSessionKey(key, encrypted, seal);
  if (rc != 0) {
    tscrypto_symseal_free(&seal);
    return rc;
  }
  CNBSCommServerBlock& own =
      GetCommServerBlockOfKind(instance_block.GetKind() == CNBSCommServerBlock::kRouted);
  own.SavedKey() = encrypted;
  tscrypto_symseal_free(&own.SavedSeal());
  own.SavedSeal() = seal;
  return 0;
}

int CNBSSession::ApplySessionKey(const CNBGDestructableBuffer* key,
                                 CNBSCommServerBlock& instance_block, bool& out_restored) {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  out_restored = false;
  if ((m_characters.SessionOptions & kNBSClientKeepsSessionKey) == 0) {
    return 0;
  }
  if (key == nullptr) {
    return NBG_RECORD(kClassName, "NBSTM032E");
  }
  CNBGCryptoKeyGen generator(*key);
  CNBSCommServerBlock& own =
      GetCommServerBlockOfKind(instance_block.GetKind() == CNBSCommServerBlock::kRouted);
  if (instance_block.ImportEncryptedSessionKey(generator, own.SavedKey(), own.SavedSeal()) != 0) {
    return NBG_RECORD(kClassName, "NBSTM045E");
  }
  out_restored = true;
  return 0;
}

void CNBSSession::RefreshCommBlock(CNBSCommServerBlock& instance_block) {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  instance_block.CopyCommServerBlock(
      GetCommServerBlockOfKind(instance_block.GetKind() == CNBSCommServerBlock::kRouted));
}

void CNBSSession::SyncInstanceHeld(CNBSSessionInstance& instance) {
  if (instance.GetSyncCount() >= m_generation) {
    return;
  }
  Log(8, "Synchronizing with session.");
  instance.GetCommServerBlockOfKind(false).CopyCommServerBlock(m_directBlock);
  instance.GetCommServerBlockOfKind(true).CopyCommServerBlock(m_routedBlock);
  instance.SetSyncCount(m_generation);
  SNBGSessionInstanceCharacters characters;
  instance.GetCharacters(characters);
  instance.SetCharacters(characters);
}

int CNBSSession::SyncInstance(CNBSSessionInstance& instance) {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  SyncInstanceHeld(instance);
  return 0;
}

int CNBSSession::SyncInstanceLocked(CNBSSessionInstance& instance) {
  SyncInstanceHeld(instance);
  return 0;
}

int CNBSSession::PublishInstance(CNBSSessionInstance& instance) {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  if (instance.GetSyncCount() != m_generation) {
    return 0;
  }
  m_directBlock.CopyCommServerBlock(instance.GetCommServerBlockOfKind(false));
  m_routedBlock.CopyCommServerBlock(instance.GetCommServerBlockOfKind(true));
  ++m_generation;
  instance.SetSyncCount(m_generation);
  return 0;
}

void CNBSSession::Touch(bool routed) {
  std::lock_guard<std::mutex> times(m_timeLock);
  m_lastActivity = Now();
  if (routed) {
    m_lastRoutedRefresh = m_lastActivity;
  }
}

void CNBSSession::TouchLastAccess() {
  std::lock_guard<std::mutex> times(m_timeLock);
  m_lastAccess = Now();
}

void CNBSSession::FillFactoryResult(SNBGSessionFactoryResult& out_result) {
  TouchLastAccess();
  out_result.VaultName = m_vaultName;
  out_result.UserIdentifier = m_userIdentifier;
  out_result.UserName = m_userName;
}

SNBGSessionCharacters CNBSSession::SetSessionCharacters(const SNBGSessionCharacters& characters) {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  m_directBlock.SetPoolUse((characters.SessionOptions & kNBSUseSocketPool) != 0);
  m_routedBlock.SetPoolUse(false);
  SetCharacters(characters);
  return m_characters;
}

void CNBSSession::DeleteCaches() {
  m_dirtyMarks.reset();
  m_filesCache.reset();
  m_personalCache.reset();
  m_safesCache.reset();
}

void CNBSSession::SetCharacters(const SNBGSessionCharacters& characters) {
  m_characters = characters;
  if (!UseMetaDataCache()) {
    DeleteCaches();
    return;
  }
  INBSSessionCacheFactory* factory = NBSGetSessionCacheFactory();
  const bool child = m_kindMarker == 3;
  if (characters.MDCSafesEntriesExpirationPeriod != 0 &&
      characters.MDCSafesUserPersonalEntriesExpirationPeriod != 0) {
    if (m_safesCache) {
      if (!child) {
        m_safesCache->SetExpirationPeriod(characters.MDCSafesEntriesExpirationPeriod);
      }
    } else if (!child && factory != nullptr) {
      m_safesCache = factory->CreateSafesCache(characters.MDCSafesEntriesExpirationPeriod, *this);
    }
    if (m_personalCache) {
      m_personalCache->SetExpirationPeriod(characters.MDCSafesUserPersonalEntriesExpirationPeriod);
    } else if (factory != nullptr) {
      m_personalCache = factory->CreatePersonalSafesCache(
          characters.MDCSafesUserPersonalEntriesExpirationPeriod, *this);
    }
  } else {
    m_personalCache.reset();
    m_safesCache.reset();
  }
  const bool flat = (characters.SessionOptions & kNBSFlatFilesCache) != 0;
  if (m_personalCache && characters.MetaDataCacheTime != 0) {
    if (m_filesCache) {
      m_filesCache->SetExpiryTime(characters.MetaDataCacheTime);
    } else if (factory != nullptr) {
      m_filesCache = factory->CreateFilesCache(flat, characters.MetaDataCacheTime, *this);
      m_dirtyMarks = factory->CreateDirtyMarks();
    }
  } else {
    m_dirtyMarks.reset();
    m_filesCache.reset();
  }
}

INBSFilesMetaDataCache* CNBSSession::GetFilesMetaDataCache() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  if (!IsLoggedOn()) {
    hold.unlock();
    NBG_THROW(kClassName, "NBSTM006E");
  }
  return m_filesCache.get();
}

INBSMetaDataCacheDirty* CNBSSession::GetMetaDataCacheDirty() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  if (!IsLoggedOn()) {
    hold.unlock();
    NBG_THROW(kClassName, "NBSTM006E");
  }
  if ((m_characters.SessionOptions & kNBSFlatFilesCache) != 0) {
    return nullptr;
  }
  return m_dirtyMarks.get();
}

void CNBSSession::ClearSafesCaches() {
  if (m_safesCache) {
    m_safesCache->Clear();
  }
  if (m_personalCache) {
    m_personalCache->Clear();
  }
}

int CNBSSession::CollectFilesCache() {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  NBS_LOG_FOR(kClassName, m_logUser, m_vaultName, 32, "Start GC MDCFilsFlat for session [%s]",
              m_logUser.Cstr());
  if (!IsLoggedOn()) {
    hold.unlock();
    NBG_THROW(kClassName, "NBSTM006E");
  }
  const int result = m_filesCache ? m_filesCache->Collect() : 0;
  NBS_LOG_FOR(kClassName, m_logUser, m_vaultName, 32, "Done GC MDCFilsFlat for session [%s]",
              m_logUser.Cstr());
  return result;
}

void CNBSSession::AddCachedResult(CNBSCachedTSSVC* entry) {
  std::unique_ptr<CNBSCachedTSSVC> owned(entry);
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  if (m_resultCache && owned) {
    const MuscleString key = owned->GetName();
    SNBGBase& request = owned->GetRequest();
    m_resultCache->Add(owned.release(), key, m_characters.TSSVCCacheTime, request);
  }
}

bool CNBSSession::FindCachedResult(const MuscleString& key, SNBGBase& request,
                                   const std::function<void(SNBGBase& result)>& copy) {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  CNBSCachedTSSVC* entry = nullptr;
  if (!m_resultCache ||
      !m_resultCache->Find(key, request, m_characters.TSSVCCacheTime, entry) ||
      entry == nullptr) {
    return false;
  }
  copy(entry->GetResult());
  return true;
}

bool CNBSSession::IsRoutedSession() {
  CNBSVaultMgr* vaults = CNBSVaultAgentMgr::GetInstance()->GetVaultMgr();
  CNBSVault* vault = vaults != nullptr ? vaults->FindVault(m_vaultName) : nullptr;
  // A vault that has left the registry is not routed to.
  return vault != nullptr && vault->IsDistributedVaults() && GetRoutedFlag();
}

bool CNBSSession::GetRoutedFlag() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  return m_routed;
}

void CNBSSession::SetRoutedFlag(bool routed) {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  m_routed = routed;
}

int CNBSSession::GetSatelliteMasterAvailabilityState() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  return m_availabilityState;
}

void CNBSSession::SetSatelliteMasterAvailabilityState(int state) {
  if (state == 0) {
    return;
  }
  NBS_LOG_FOR(kClassName, m_logUser, m_vaultName, 8,
              "SetSatelliteMasterAvailabilityState | Updating SatelliteMasterAvailability state "
              "to [%d]",
              state);
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  m_availabilityState = state;
}

bool CNBSSession::IsMasterAvailableForRouting() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  return (m_availabilityState & 0xC) == 0xC;
}

void CNBSSession::SetMasterSessionOpened(bool opened) {
  std::unique_lock<CNBGRWLock> hold(m_sessionLock);
  m_masterSessionOpened = opened;
  if (opened) {
    m_masterStartupAtOpening = m_lastMasterStartup;
    NBS_LOG_FOR(kClassName, m_logUser, m_vaultName, 8,
                "Session with master is opened. Master startup time [%lld]. write operations are "
                "available",
                static_cast<long long>(m_masterStartupAtOpening));
  }
}

bool CNBSSession::IsMasterSessionOpened() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  return m_masterSessionOpened;
}

void CNBSSession::SetMasterStartupTime(int64_t seconds) {
  if (seconds > m_lastMasterStartup) {
    if (m_lastMasterStartup == 0) {
      NBS_LOG_FOR(kClassName, m_logUser, m_vaultName, 8, "Master startup time [%lld]",
                  static_cast<long long>(seconds));
    } else {
      NBS_LOG_FOR(kClassName, m_logUser, m_vaultName, 8,
                  "Master startup time was changed [%lld --> %lld]",
                  static_cast<long long>(m_lastMasterStartup), static_cast<long long>(seconds));
    }
  }
  m_lastMasterStartup = seconds;
}

bool CNBSSession::IsMasterRestarted() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  return m_masterStartupAtOpening < m_lastMasterStartup;
}

bool CNBSSession::IsKeepAliveDue(int32_t interval_seconds) {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  const uint32_t options = m_characters.SessionOptions;
  if ((options & kNBSClientKeepsSessionKey) != 0 || (options & kNBSKeepAlive) == 0 ||
      !IsLoggedOn()) {
    return false;
  }
  std::lock_guard<std::mutex> times(m_timeLock);
  return Now().SecondsSince(m_lastActivity) > interval_seconds;
}

bool CNBSSession::IsPeriodicPasswordChangeDue() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  const uint32_t options = m_characters.SessionOptions;
  return (options & kNBSClientKeepsSessionKey) == 0 &&
         (options & kNBSPeriodicPasswordChange) != 0 && IsLoggedOn();
}

bool CNBSSession::IsFilesCacheCollectable() {
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  return GetSessionType() != kChild && IsLoggedOn();
}

bool CNBSSession::GetRoutedKeepAliveEntry(int32_t interval_seconds, CNBGI18NString& out_user,
                                          int32_t& out_user_id) {
  if (!IsRoutedSession()) {
    return false;
  }
  std::shared_lock<CNBGRWLock> hold(m_sessionLock);
  if (!IsLoggedOn() || !m_masterSessionOpened) {
    return false;
  }
  {
    std::lock_guard<std::mutex> times(m_timeLock);
    const CNBGTimeStamp now = Now();
    if (now.SecondsSince(m_lastRoutedRefresh) <= interval_seconds ||
        now.SecondsSince(m_lastActivity) >= interval_seconds) {
      return false;
    }
  }
  const Comm_server_block* routed = m_routedBlock.GetLegacyBlock();
  if (routed == nullptr || routed->iUserIndex < 0) {
    return false;
  }
  out_user = m_userIdentifier;
  out_user_id = routed->iUserIndex;
  return true;
}

void CNBSSession::EnterTransactionLock() {
  m_transactionLock.Enter();
  // Counted under the lock: only its holder changes the depth.
  ++m_transactionLockDepth;
  m_transactionLockOwner = std::this_thread::get_id();
}

void CNBSSession::LeaveTransactionLock() {
  // The lock is re-entrant: a recovery that logs on again inside a locked logon enters it a
  // second time, and each leave gives back one entry, so the outer holder still holds it. A
  // thread that does not hold it gives back nothing.
  if (m_transactionLockOwner.load() != std::this_thread::get_id() || m_transactionLockDepth == 0) {
    return;
  }
  if (--m_transactionLockDepth == 0) {
    m_transactionLockOwner = std::thread::id();
  }
  m_transactionLock.Leave();
}

int CNBSSession::GetTransactionLockDepth() const {
  return m_transactionLockOwner.load() == std::this_thread::get_id() ? m_transactionLockDepth : 0;
}
