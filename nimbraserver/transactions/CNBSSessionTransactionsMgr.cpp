// The manager's life, the instance's exclusive use, its accessors, the session key and sockets,
// and the layer's start and end.
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"

#include <cstdio>
#include <cstring>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/NBSTransactionsLayer.h"
#include "nimbraserver/caches/NBSSessionCaches.h"
#include "nimbraserver/transactions/NBSTransactionsLog.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGSafeResultRecords.h"
#include "records/SNBGSessionRecords.h"
#include "services/contentcheck/ScanFileContent.h"

namespace {

// The address failback of all sessions runs one at a time under this lock (created by StartUp).
constinit CNBGCriticalSection g_failbackLock;

thread_local uint64_t t_logonBufferSlot = 0;

std::shared_ptr<CNBSSessionInstance> FindByToken(const CNBGToken& token) {
  return CNBSVaultAgentMgr::GetInstance()->GetSessionMgr()->FindInstanceByToken(token);
}

}  // namespace

CNBSSessionTransactionsMgr::CNBSSessionTransactionsMgr(const CNBGToken& token)
    : CNBSSessionTransactionsMgr(FindByToken(token)) {}

CNBSSessionTransactionsMgr::CNBSSessionTransactionsMgr(
    std::shared_ptr<CNBSSessionInstance> instance)
    : m_instance(std::move(instance)), m_multiplatClient(std::make_unique<CNBSMultiplatClient>()) {}

CNBSSessionTransactionsMgr::~CNBSSessionTransactionsMgr() {
  // A bundle left open would keep its collected operations and their request copies forever.
  if (IsBundleOpen()) {
    SNBGSessionTransactionGenericParms parms;
    SNBGSessionTransactionGenericResult result;
    (void)BundleEnd(parms, result);
  }
}

CNBSSessionTransactionsMgr* CNBSSessionTransactionsMgr::CreateForInstance(
    std::shared_ptr<CNBSSessionInstance> instance) {
  return new (std::nothrow) CNBSSessionTransactionsMgr(std::move(instance));
}

bool CNBSSessionTransactionsMgr::IsMasterRoutingError(int number) const {
  return number == CNBGMessages::CodeToNumber("NBSTM066E") ||
         number == CNBGMessages::CodeToNumber("QELTS372E");
}

void CNBSSessionTransactionsMgr::CountLiveOperation(int delta) { m_liveOperations += delta; }

// --- Exclusive use ---

int CNBSSessionTransactionsMgr::TryLockSessionInstance() { return m_instance->Lock(); }

int CNBSSessionTransactionsMgr::UnlockSessionInstance() {
  m_instance->Unlock();
  return 0;
}

void CNBSSessionTransactionsMgr::EndTransaction() {
  m_instance->ClearIgnoredMessages();
  m_instance->DisableFilesMDCOnce(false);
  m_instance->DisableMDCOnce(false);
  m_logSafeName = MuscleString();
}

// --- Accessors ---

Comm_server_block* CNBSSessionTransactionsMgr::GetSessionBlock() {
  m_instance->SyncWithSession(false);
  return m_instance->GetCommServerBlock().GetLegacyBlock();
}

bool CNBSSessionTransactionsMgr::IsVaultDistributed() {
  CNBSVault* vault = CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->FindVault(GetVaultName());
  return vault != nullptr && vault->IsDistributedVaults();
}

bool CNBSSessionTransactionsMgr::GetSessionRoutedFlag() {
  return m_instance->GetSession()->GetRoutedFlag();
}

bool CNBSSessionTransactionsMgr::IsMasterAvailableForRouting() {
  return m_instance->GetSession()->IsMasterAvailableForRouting();
}

void CNBSSessionTransactionsMgr::SetRoutingState(int state) {
  m_instance->SetRoutingState(state);
  if (m_instance->GetAgentInstance() != nullptr) {
    m_instance->GetAgentInstance()->SetRoutingState(state);
  }
}

const CNBGI18NString& CNBSSessionTransactionsMgr::GetUserName() const {
  return m_instance->GetSession()->GetUserIdentifier();
}

const CNBGI18NString& CNBSSessionTransactionsMgr::GetLoggedOnUserName() const {
  return m_instance->GetSession()->GetUserName();
}

const Stringic& CNBSSessionTransactionsMgr::GetVaultName() const {
  return m_instance->GetVaultName();
}

const MuscleString& CNBSSessionTransactionsMgr::GetRequestIdText() const {
  return m_instance->GetRequestId();
}

int CNBSSessionTransactionsMgr::FindSafeInList(const SNBGSafesList& list, const Stringic& name,
                                               SNBGSafe& out_safe) {
  for (const SNBGSafe* safe : list.Safes) {
    if (safe != nullptr && safe->SafeName.EqualsNoCase(name)) {
      out_safe = *safe;
      return 0;
    }
  }
  return -1;
}

uint64_t* CNBSSessionTransactionsMgr::GetThreadLogonBufferSlot() { return &t_logonBufferSlot; }

int CaptureRadiusChallenge(void* /*owner*/, char* state_and_reply, void* /*message*/) {
  constexpr int kChallengeCaptured = -106;
  const uint64_t slot = *CNBSSessionTransactionsMgr::GetThreadLogonBufferSlot();
  if (slot != 0 && state_and_reply != nullptr) {
    std::memcpy(reinterpret_cast<char*>(static_cast<uintptr_t>(slot)), state_and_reply,
                kRadiusChallengeBufferSize);
  }
  return kChallengeCaptured;
}

// --- Session key and sockets ---

int CNBSSessionTransactionsMgr::PrepareSessionKey(MuscleString& out_text) {
  if (const int rc = m_instance->MakeSessionKeyReady(m_sessionKey); rc != 0) {
    return rc;
  }
  m_sessionKey->ToHex(out_text, false);
  return 0;
}

int CNBSSessionTransactionsMgr::CheckSessionKey() {
  if (m_sessionKey == nullptr) {
    return Record(__LINE__, "NBSTM032E");
  }
  return m_instance->MakeSessionKeyReady(m_sessionKey);
}

int CNBSSessionTransactionsMgr::ApplySessionKey(bool& out_applied) {
  out_applied = false;
  return m_instance->ApplySessionKey(m_sessionKey.get(), out_applied);
}

int CNBSSessionTransactionsMgr::TakeSessionSockets() {
  if (m_socketsHeld) {
    return -1;
  }
  const int rc = m_instance->GetCommServerBlock().GetSocketsFromPool();
  if (rc == 0) {
    m_socketsHeld = true;
  }
  return rc;
}

int CNBSSessionTransactionsMgr::ReleaseSessionSockets() {
  if (!m_socketsHeld) {
    return 1;
  }
  m_socketsHeld = false;
  return m_instance->GetCommServerBlock().ReturnSocketsToPool();
}

// --- Answers of rows this build does not serve ---

int CNBSSessionTransactionsMgr::NotAvailable(const char* name) {
  SetLineInfo(__LINE__);
  CNBGLogsMgr::GetInstance()->SetLineLogMask(1);
  return CNBGError::Current().SetError("NBSTM095E", name);
}

int CNBSSessionTransactionsMgr::RefuseInBundle(const char* name, const EntryLine* where) {
  if (!IsBundleOpen()) {
    return 0;
  }
  if (where != nullptr) {
    SetEntryLineInfo(*where, false);
  } else {
    SetLineInfo(__LINE__);
  }
  CNBGLogsMgr::GetInstance()->SetLineLogMask(1);
  return CNBGError::Current().SetError("NBSTM601E", name);
}

// --- The layer ---

int CNBSSessionTransactionsMgr::StartUp() {
  NBS_TM_LOG_STATIC(8, "Session Transactions Manager is starting...");
  char reason[kQelErrorTextSize] = "";
  // The protocol layer's start registers the scanners of the text-only safes' content checks
  // (text, log, extension-less and link files) and its end releases the Office scanners: without
  // them a text-only safe would take any content under those extensions.
  InstallContentCheckHooks();
  if (InitProtocolLayer(reason) != 0) {
    char text[1100] = "";
    std::snprintf(text, sizeof(text), "MultiPlatClient Init failed. Transactions will fail (%.1000s)",
                  reason);
    throw CNBGExceptionAssertion(MuscleString(text), -1, 0, "static CNBSSessionTransactionsMgr",
                                 "QEL", "CNBSSessionTransactionsMgr", __LINE__);
  }
  // The protocol layer's per-thread transfer state (time-out, last communication error, cancel
  // marks): its slot is made here, before any session runs.
  if (GetThreadCommState() == nullptr) {
    throw CNBGExceptionAssertion(MuscleString("Tls init failed. Transactions will fail"), -1, 0,
                                 "static CNBSSessionTransactionsMgr", "QEL",
                                 "CNBSSessionTransactionsMgr", __LINE__);
  }
  // The per-thread user-interface callback tables: each thread starts from the default table.
  AllocUICallbacksTls();
  InitDefaultUICallbacks();
  // Sessions whose options ask for metadata caches get them from here on.
  NBSInstallSessionCaches();
  NBS_TM_LOG_STATIC(8, "Session Transactions Manager was started successfully.");
  return 0;
}

void CNBSSessionTransactionsMgr::ShutDown() {
  NBS_TM_LOG_STATIC(8, "Session Transactions Manager is ending...");
  char reason[kQelErrorTextSize] = "";
  TermProtocolLayer(reason);
  NBS_TM_LOG_STATIC(8, "Session Transactions Manager was ended successfully.");
}

namespace {

void LogoffSessionStep(CNBSSessionInstance& instance) {
  // The instance is going: the manager borrows it without owning it.
  std::shared_ptr<CNBSSessionInstance> borrowed(&instance, [](CNBSSessionInstance*) {});
  CNBSSessionTransactionsMgr manager(borrowed);
  SNBGLogoffParms parms;
  parms.bForceLogoff = true;
  SNBGSessionTransactionGenericResult result;
  (void)manager.Logoff(parms, result);
}

}  // namespace

void CNBSSessionTransactionsMgr::InstallTransactionsLayer() {
  NBSTransactionsLayer layer;
  layer.StartUp = &CNBSSessionTransactionsMgr::StartUp;
  layer.ShutDown = &CNBSSessionTransactionsMgr::ShutDown;
  layer.LogoffSession = &LogoffSessionStep;
  layer.KeepAliveSession = &CNBSSessionTransactionsMgr::KeepAliveSessionStep;
  layer.ChangeToRandomPasswordFromFile = &CNBSSessionTransactionsMgr::ChangePasswordStep;
  layer.FailbackSession = &CNBSSessionTransactionsMgr::FailbackSessionStep;
  NBSSetTransactionsLayer(layer);
}

CNBGCriticalSection& CNBSSessionTransactionsMgr::GetFailbackLock() { return g_failbackLock; }
