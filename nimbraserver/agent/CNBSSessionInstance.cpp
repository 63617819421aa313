#include "nimbraserver/agent/CNBSSessionInstance.h"

#include <string_view>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "nimbraserver/agent/NBSTransactionsLayer.h"
#include "platform/nbos_sync.h"

namespace {

constexpr const char* kClassName = "class CNBSSessionInstance";

CNBGInterLockedLong g_liveInstances;

}  // namespace

int32_t CNBSSessionInstance::LiveCount() { return g_liveInstances.GetValue(); }

CNBSSessionInstance::CNBSSessionInstance(std::shared_ptr<CNBSSession> session,
                                         const SNBGSessionInstanceCharacters& characters)
    : m_session(std::move(session)), m_characters(characters) {
  g_liveInstances.Increment();
  NBS_LOG_FOR(kClassName, m_session->LogUser(), m_session->GetVaultName(), 8,
              "New Session-Instance created.");
}

CNBSSessionInstance::~CNBSSessionInstance() { g_liveInstances.Decrement(); }

const CNBGI18NString& CNBSSessionInstance::GetUserName() const { return m_session->GetUserName(); }

const Stringic& CNBSSessionInstance::GetVaultName() const { return m_session->GetVaultName(); }

const Stringic& CNBSSessionInstance::GetLogSafeName() {
  static const Stringic empty;
  return empty;
}

bool CNBSSessionInstance::IsRouted() {
  switch (m_routingState) {
    case kDirect:
      return false;
    case kRouted:
      return true;
    default:
      return (m_characters.SessionInstanceOptions & kNBSInstanceRouteWhenRouted) != 0 &&
             m_session->IsRoutedSession();
  }
}

bool CNBSSessionInstance::SwitchToRoutedIfMasterAvailable() {
  if (!m_session->IsMasterAvailableForRouting()) {
    return false;
  }
  m_routingState = kRouted;
  return true;
}

void CNBSSessionInstance::SetCharacters(const SNBGSessionInstanceCharacters& characters) {
  m_characters = characters;
  m_directBlock.SetPoolUse(UsesSocketPool());
  m_routedBlock.SetPoolUse(false);
  m_directBlock.SetMaxServiceDuration(characters.MaxServiceDuration);
  m_routedBlock.SetMaxServiceDuration(characters.MaxServiceDuration);
}

void CNBSSessionInstance::CopyStateFrom(const CNBSSessionInstance& other) {
  m_characters = other.m_characters;
  m_loggedOn = other.m_loggedOn.load();
}

void CNBSSessionInstance::AdoptSessionState(const SNBGSessionInstanceCharacters& characters) {
  m_characters = characters;
  m_loggedOn = m_session->IsLoggedOn();
}

CNBSSession& CNBSSessionInstance::CacheSession() const {
  return m_agentInstance != nullptr ? *m_agentInstance->GetSession() : *m_session;
}

bool CNBSSessionInstance::UseMetaDataCache() const { return CacheSession().UseMetaDataCache(); }

bool CNBSSessionInstance::DontUseFilesMetaDataCache() const {
  return CacheSession().DontUseFilesMetaDataCache();
}

bool CNBSSessionInstance::IsAgentLoggedOn() const {
  return m_agentInstance == nullptr || m_agentInstance->IsLoggedOn();
}

int CNBSSessionInstance::SyncWithSession(bool force) {
  if (force || IsLoggedOn()) {
    return m_session->SyncInstance(*this);
  }
  NBS_LOG_FOR(kClassName, m_session->LogUser(), m_session->GetVaultName(), 8,
              "Will not sync with session, because Logon was not called with this "
              "SessionInstance");
  return -1;
}

int CNBSSessionInstance::SyncWithSessionLocked(bool force) {
  if (force || IsLoggedOn()) {
    return m_session->SyncInstanceLocked(*this);
  }
  NBS_LOG_FOR(kClassName, m_session->LogUser(), m_session->GetVaultName(), 8,
              "Will not sync with session, because Logon was not called with this "
              "SessionInstance");
  return -1;
}

int CNBSSessionInstance::PublishToSession() { return m_session->PublishInstance(*this); }

int CNBSSessionInstance::Lock() {
  if (m_lockCounter.Increment() == 1) {
    m_lockOwner = nbos_get_thread_id();
    return 0;
  }
  m_lockCounter.Decrement();
  return NBG_RECORD(kClassName, "NBSSI001E",
                    static_cast<unsigned>(reinterpret_cast<uintptr_t>(this)),
                    static_cast<unsigned long>(m_lockOwner));
}

int CNBSSessionInstance::Unlock() {
  m_lockCounter.Decrement();
  return 0;
}

CNBSTSSVC* CNBSSessionInstance::GetBundledOperation(int index) const {
  if (index < 0 || index >= static_cast<int>(m_bundle.size())) {
    return nullptr;
  }
  return m_bundle[static_cast<size_t>(index)];
}

bool CNBSSessionInstance::IsMessageIgnored(const MuscleString& code) const {
  for (const MuscleString& entry : m_ignored) {
    if (std::string_view(entry.Cstr()).find(code.Cstr()) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

int CNBSSessionInstance::MakeSessionKeyReady(std::unique_ptr<CNBGCryptoKeyGen>& inout_key) {
  if (inout_key == nullptr || inout_key->GetSize() == 0 || inout_key->IsZero()) {
    auto fresh = std::make_unique<CNBGCryptoKeyGen>();
    if (const int rc = fresh->Generate(); rc != 0) {
      return rc;
    }
    inout_key = std::move(fresh);
    return m_session->InstallSessionKey(GetCommServerBlock(), *inout_key);
  }
  // A copy of the caller's key, so that the installation cannot change it.
  CNBGCryptoKeyGen copy(static_cast<const CNBGDestructableBuffer&>(*inout_key));
  return m_session->InstallSessionKey(GetCommServerBlock(), copy);
}

void CNBSSessionInstance::RefreshCommBlock() { m_session->RefreshCommBlock(GetCommServerBlock()); }

int CNBSSessionInstance::ApplySessionKey(const CNBGDestructableBuffer* key, bool& out_restored) {
  return m_session->ApplySessionKey(key, GetCommServerBlock(), out_restored);
}

void CNBSSessionInstance::SetAgentInstance(
    const std::shared_ptr<CNBSSessionInstance>& agent_instance) {
  m_agentInstance = agent_instance;
  m_safesCache = CacheSession().GetSafesCache();
  m_personalCache = m_session->GetPersonalSafesCache();
  if (agent_instance != nullptr) {
    m_directBlock.SetParentBlock(&agent_instance->m_directBlock);
    m_routedBlock.SetParentBlock(&agent_instance->m_routedBlock);
  }
}

bool CNBSSessionInstance::AttachSafesCache() {
  m_safesCache = CacheSession().GetSafesCache();
  m_personalCache = m_session->GetPersonalSafesCache();
  return m_safesCache != nullptr;
}

INBSFilesMetaDataCache* CNBSSessionInstance::GetFlatMetaDataCache() {
  try {
    return CacheSession().GetFilesMetaDataCache();
  } catch (const CNBGExceptionAssertion& e) {
    if (e.GetCode() != CNBGMessages::CodeToNumber("NBSTM006E")) {
      throw;
    }
    NBS_LOG_FOR(kClassName, m_session->LogUser(), m_session->GetVaultName(), 8,
                "Transaction will not use MDCFiles, because user is not logged on.");
    return nullptr;
  }
}

INBSMetaDataCacheDirty* CNBSSessionInstance::GetMetaDataCacheDirty() {
  if (!IsLoggedOn()) {
    NBS_LOG_FOR(kClassName, m_session->LogUser(), m_session->GetVaultName(), 8,
                "Transaction will not use MetaDataCache, because user is not logged on.");
    return nullptr;
  }
  try {
    return CacheSession().GetMetaDataCacheDirty();
  } catch (const CNBGExceptionAssertion& e) {
    if (e.GetCode() != CNBGMessages::CodeToNumber("NBSTM006E")) {
      throw;
    }
    NBS_LOG_FOR(kClassName, m_session->LogUser(), m_session->GetVaultName(), 8,
                "Transaction will not use MetaDataCache, because user is not logged on.");
    return nullptr;
  }
}

void CNBSSessionInstance::LogoffSession() {
  const NBSTransactionsLayer& layer = NBSGetTransactionsLayer();
  if (layer.LogoffSession != nullptr) {
    layer.LogoffSession(*this);
  }
}

int CNBSMultiplatClient::Logon(Comm_server_block* block, const char* vault_name, void* owner,
                               LogonCredentials* credentials, SNBGLogonInfo* logon_info,
                               int keep_other_sessions, const char* client_id) {
  return UXRSLogon(block, vault_name, owner, credentials, logon_info, keep_other_sessions,
                   client_id);
}
