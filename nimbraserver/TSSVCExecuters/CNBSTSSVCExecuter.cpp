#include "nimbraserver/TSSVCExecuters/CNBSTSSVCExecuter.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <string_view>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/core/CNBGTimeStamp.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "qelglbl/requests/uxrsProcessEndBlock.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"

namespace {

constexpr const char* kClassName = "class CNBSTSSVCExecuter";

// The instance context of the thread's current run (the progress and cancel forwarders read
// it), and the manager whose operation the reply-record callback serves.
thread_local INBSInstanceContext* t_instanceContext = nullptr;
thread_local INBSExecuterHost* t_runHost = nullptr;

// The recovery walk starts no further behaviour after this long.
constexpr std::chrono::seconds kRecoveryWalkLimit{120};

// SessionOptions bit: refresh the vault address before each transaction.
constexpr uint32_t kRefreshAddressOption = 0x2000;
// SessionInstanceOptions bit: reply records go to the operation one by one.
constexpr uint32_t kRecordByRecordOption = 0x80;

int32_t Number(const char* code) { return CNBGMessages::CodeToNumber(code); }

MuscleString FirstNine(const char* text) { return MuscleString(text, 9); }

bool IsFileExistsInStagingAreaError(const char* text) {
  return std::strncmp(text, "QELPE278E", 9) == 0 && std::strstr(text, "code = 1") != nullptr;
}

// The stub as the manager's client calls request functions.
struct StubCall {
  NBSRequestStub stub;
  void* args;
};
int CallStub(void* context, void* call) {
  const auto* c = static_cast<const StubCall*>(call);
  return c->stub(static_cast<UXRSServiceContext*>(context), c->args);
}

int ProgressForwarder(int percent) {
  if (t_instanceContext == nullptr) {
    return 0;
  }
  INBSCallbackObject* callback = t_instanceContext->FindCallback("NIMBRAProgressUpdate");
  if (callback == nullptr) {
    return 0;
  }
  int32_t record[2] = {8, percent};
  return callback->Run(record);
}

int CancelForwarder() {
  if (t_instanceContext == nullptr) {
    return 0;
  }
  INBSCallbackObject* callback = t_instanceContext->FindCallback("NIMBRAIsProcessStopped");
  return callback != nullptr ? callback->Run(nullptr) : 0;
}

// Each reply record to the current operation (the bundled one at |index| while a bundle is
// open), when the instance asks for records one by one or the operation takes them so itself;
// 1 leaves it to ProcessOutput.
// The reply processing hands over the record's flat bytes and their length, with the reply's
// record count in the type slot; the record's own type id, which the operation matches records
// by, comes from the reply processing while it hands the record over (the query without data
// passes the count, -1, on).
int ProcessReplyRecordCallback(int index, int count, const void* data, int64_t size, void*) {
  CNBSTSSVC* operation = CNBSTSSVC::GetCurrentOperation();
  if (t_runHost == nullptr || operation == nullptr) {
    return 1;
  }
  CNBSSessionInstance& instance = t_runHost->GetSessionInstance();
  if (t_runHost->IsBundleOpen()) {
    operation = instance.GetBundledOperation(index);
    if (operation == nullptr) {
      return 1;
    }
  }
  if (!operation->TakesRecordsOneByOne()) {
    SNBGSessionInstanceCharacters characters;
    instance.GetCharacters(characters);
    if ((characters.SessionInstanceOptions & kRecordByRecordOption) == 0) {
      return 1;
    }
  }
  if (size < 0 || size > UINT32_MAX) {
    return 1;
  }
  const int32_t type = data != nullptr ? UXRSFinalizingRecordType() : count;
  return operation->ProcessReplyRecord(static_cast<uint32_t>(index), static_cast<uint32_t>(type),
                                       data, static_cast<uint32_t>(size));
}

// The vault's virus-safe file suffixes for the block's vault, from the vault manager's cache
// (fetched once per vault); null with the count 0 when the vault has none, null with -1 when
// they cannot be had.
char* VirusSafeSuffixesCallback(void* owner, Comm_server_block* block, int* out_count) {
  if (out_count != nullptr) {
    *out_count = -1;
  }
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  if (t_runHost == nullptr || agent == nullptr || agent->GetVaultMgr() == nullptr) {
    return nullptr;
  }
  const SNBSVirusSafeSuffix* entries = nullptr;
  int32_t count = -1;
  if (agent->GetVaultMgr()->GetVirusSafeSuffixes(t_runHost->GetSessionInstance().GetVaultName(),
                                                 owner, block, entries, count) != 0) {
    return nullptr;
  }
  if (out_count != nullptr) {
    *out_count = count;
  }
  return const_cast<char*>(reinterpret_cast<const char*>(entries));
}

UICallbacks DefaultCallbacks() {
  UICallbacks table{};
  FillDefaultUICallbacks(&table);
  return table;
}

}  // namespace

// --- The host's defaults ---

bool INBSExecuterHost::IsVaultDistributed() {
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  if (agent == nullptr || agent->GetVaultMgr() == nullptr) {
    return false;
  }
  CNBSVault* vault = agent->GetVaultMgr()->FindVault(GetSessionInstance().GetVaultName());
  return vault != nullptr && vault->IsDistributedVaults();
}

int INBSExecuterHost::RefreshVaultAddress(const MuscleString&) { return -1; }

int INBSExecuterHost::ApplySessionKey(uint8_t& out_check_pending) {
  out_check_pending = 0;
  return 0;
}

int INBSExecuterHost::CheckSessionKey() { return 0; }

int INBSExecuterHost::SetErrorFromReply(Comm_server_block* block, bool no_log) {
  return NBSSetErrorFromReply(block, no_log);
}

Comm_server_block* INBSExecuterHost::GetSessionBlock() {
  CNBSSessionInstance& instance = GetSessionInstance();
  instance.SyncWithSession(false);
  return instance.GetCommServerBlock().GetLegacyBlock();
}

int INBSExecuterHost::MapRoutingFailure(Comm_server_block*, int rc) { return rc; }

bool NBSIsCommError(int32_t code) {
  static const char* const kCodes[] = {"QELCM020S", "QELTS134I", "QELCM040S",
                                       "QELCM024S", "QELCM062S", "QELTS098I",
                                       "QELCM012S", "QELCM022S", "QELCM087E"};
  for (const char* c : kCodes) {
    if (code == Number(c)) {
      NBS_LOG(kClassName, 8, "Error (code = %d) is a comm error.", code);
      return true;
    }
  }
  return false;
}

bool NBSIsCommSessionError(int32_t code) {
  static const char* const kCodes[] = {"QELTS134I", "QELCM040S", "QELTS098I"};
  for (const char* c : kCodes) {
    if (code == Number(c)) {
      NBS_LOG(kClassName, 8, "Error (code = %d) is a comm session error.", code);
      return true;
    }
  }
  return false;
}

bool NBSIsSocketResetError(int32_t code) {
  if (code == Number("QELCM027S")) {
    NBS_LOG(kClassName, 8, "Error (code = %d) is a an error that requires reseting the socket.",
            code);
    return true;
  }
  return false;
}

// --- The reply-record callback of a run without an executer ---

CNBSReplyRecordScope::CNBSReplyRecordScope(INBSExecuterHost& host, CNBSTSSVC& operation)
    : m_savedHost(t_runHost),
      m_savedOperation(CNBSTSSVC::GetCurrentOperation()),
      m_savedCallback(GetUICallbacks()->pfnUIOutputFinalizeOneItem) {
  t_runHost = &host;
  CNBSTSSVC::SetCurrentOperation(&operation);
  GetUICallbacks()->pfnUIOutputFinalizeOneItem = &ProcessReplyRecordCallback;
}

CNBSReplyRecordScope::~CNBSReplyRecordScope() {
  GetUICallbacks()->pfnUIOutputFinalizeOneItem = m_savedCallback;
  CNBSTSSVC::SetCurrentOperation(m_savedOperation);
  t_runHost = m_savedHost;
}

// --- The scope of one run ---

// Whatever way Run ends: the thread's current operation cleared, its callback table as Run
// found it, the sockets the run still leases given back (closed first when the run did not end
// normally: a request cut short by an exception leaves the connection in an unknown state).
class CNBSTSSVCExecuter::RunScope {
 public:
  explicit RunScope(CNBSTSSVCExecuter& executer)
      : m_executer(executer),
        m_saved(*GetUICallbacks()),
        m_savedHost(t_runHost),
        m_savedContext(t_instanceContext) {}
  RunScope(const RunScope&) = delete;
  RunScope& operator=(const RunScope&) = delete;
  ~RunScope() {
    if (CNBSTSSVC::GetCurrentOperation() == &m_executer.m_operation) {
      CNBSTSSVC::SetCurrentOperation(nullptr);
    }
    *GetUICallbacks() = m_saved;
    t_runHost = m_savedHost;
    t_instanceContext = m_savedContext;
    if (m_executer.m_socketsLeased) {
      try {
        CNBSCommServerBlock& block = m_executer.SocketsBlock();
        if (!m_done) {
          block.CloseSockets();
        }
        block.ReturnSocketsToPool();
      } catch (...) {
      }
      m_executer.m_socketsLeased = false;
    }
  }
  void Done() { m_done = true; }

 private:
  CNBSTSSVCExecuter& m_executer;
  UICallbacks m_saved;
  INBSExecuterHost* m_savedHost;
  INBSInstanceContext* m_savedContext;
  bool m_done = false;
};

// --- The executer ---

CNBSTSSVCExecuter::CNBSTSSVCExecuter(INBSExecuterHost& host, CNBSTSSVC& operation)
    : m_safeName(operation.GetSafeName()),
      m_host(host),
      m_operationBlock(operation.GetCommBlock()),
      m_operationName(operation.GetOperationName()),
      m_stub(operation.GetRequestStub()),
      m_requestContext(&operation.GetServiceContext()),
      m_requestArgs(operation.GetServiceArgs()),
      m_operation(operation) {
  CNBSSessionInstance& instance = host.GetSessionInstance();
  m_context.transactions_mgr = &host;
  m_context.session = instance.GetSession();
  m_context.operation_name = m_operationName;
  if (m_operationBlock != nullptr) {
    ClearCommBlockError(m_operationBlock);
  }
  m_instanceBlock = instance.GetCommServerBlock().GetLegacyBlock();
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  if (agent != nullptr && agent->GetVaultMgr() != nullptr) {
    m_vault = agent->GetVaultMgr()->FindVault(instance.GetVaultName());
  }
}

CNBSTSSVCExecuter::~CNBSTSSVCExecuter() = default;

void CNBSTSSVCExecuter::AddBehavior(std::unique_ptr<CNBSRecoveryBehavior> behavior) {
  m_behaviors.push_back(std::move(behavior));
}

void CNBSTSSVCExecuter::AppendBehavior(NBSRecoveryKind kind) {
  AddBehavior(NBSCreateRecoveryBehavior(kind, m_host, m_context, m_safeName));
}

void CNBSTSSVCExecuter::MoveLastBehaviorToFront() {
  if (m_behaviors.size() > 1) {
    std::rotate(m_behaviors.begin(), m_behaviors.end() - 1, m_behaviors.end());
  }
}

uint32_t CNBSTSSVCExecuter::GetSessionOptions() {
  return m_context.session != nullptr ? m_context.session->GetCharacters().SessionOptions : 0;
}

bool CNBSTSSVCExecuter::IsImpersonation() const {
  return m_operationName.Equals(MuscleString("TSSVCFullImpersonateEx")) ||
         m_operationName.Equals(MuscleString("TSSVCPartImpersonate")) ||
         m_operationName.Equals(MuscleString("TSSVCTokenPartImpersonate"));
}

bool CNBSTSSVCExecuter::IsWaitForNotification() const {
  return m_operationName.Equals(MuscleString("TSSVCWaitForNotification"));
}

bool CNBSTSSVCExecuter::IsStartTunnel() const {
  return m_operationName.Equals(MuscleString("TSSVCStartTunnel"));
}

CNBSCommServerBlock& CNBSTSSVCExecuter::SocketsBlock() {
  CNBSSessionInstance& instance = m_host.GetSessionInstance();
  if (IsImpersonation() && instance.GetAgentInstance() != nullptr) {
    return instance.GetAgentInstance()->GetCommServerBlock();
  }
  return instance.GetCommServerBlock();
}

int CNBSTSSVCExecuter::Run() {
  RunScope scope(*this);
  m_safeSuffix = MuscleString();
  if (m_safeName.NotEqualsNoCase(MuscleString(""))) {
    m_safeSuffix = MuscleString(" on Safe [");
    m_safeSuffix += m_safeName;
    m_safeSuffix += MuscleString("]. ");
  }
  if (Prepare() != 0) {
    if (IsRoutedDisconnect()) {
      RunRecoveryProcedure();
    }
  } else {
    RunRequest();
    if (m_resultCode == 0) {
      ReleaseSockets();
      if (m_vault != nullptr) {
        m_vault->SetCommErrorState(0);
      }
    } else {
      MarkCommError();
      if (m_host.IsBundleOpen()) {
        HandleBundleFailure();
      } else {
        ReleaseSockets();
        ClassifyError();
        RunRecoveryProcedure();
      }
    }
  }
  Finish();
  scope.Done();
  return m_resultCode;
}

int CNBSTSSVCExecuter::Prepare() {
  CNBSSessionInstance& instance = m_host.GetSessionInstance();
  CNBSSession* session = instance.GetSession();
  if ((session->GetCharacters().SessionOptions & kRefreshAddressOption) != 0 &&
      m_host.IsVaultDistributed()) {
    m_host.RefreshVaultAddress(MuscleString());
  }
  if (!IsImpersonation()) {
    if (!instance.IsLoggedOn()) {
      m_resultCode = CNBGError::Current().SetErrorWithMask(1, "NBSTM006E");
      return -1;
    }
    instance.SyncWithSession(false);
    m_resultCode = m_host.ApplySessionKey(m_checkSessionKey);
    if (m_resultCode != 0) {
      return -1;
    }
  }
  m_requestContext->pOpenBundle = m_host.GetOpenBundle();
  if (m_context.take_pooled_sockets && (IsImpersonation() || !m_host.IsBundleOpen())) {
    // A partial lease (the control socket without the data socket) is given back too.
    m_socketsLeased = true;
    if (const int rc = SocketsBlock().GetSocketsFromPool(); rc != 0) {
      m_resultCode = rc;
      return -1;
    }
  }
  UICallbacks* callbacks = GetUICallbacks();
  callbacks->pfnUIGetSafeFileTypes = &VirusSafeSuffixesCallback;
  CNBSVaultMgr::SetVirusSafeSuffixesFetch(&CNBSTSSVC::GetVirusSafeFileSuffixes);
  t_instanceContext = static_cast<INBSInstanceContext*>(instance.GetInstanceContext());
  t_runHost = &m_host;
  if (t_instanceContext != nullptr) {
    callbacks->pfnUISetProgressPercent = &ProgressForwarder;
    callbacks->pfnUICancelRequested = &CancelForwarder;
  }
  m_context.comm_error = false;
  m_context.comm_session_error = false;
  m_context.comm_block_replaced = false;
  m_context.take_pooled_sockets = true;
  m_socketResetError = false;
  CNBSTSSVC::SetCurrentOperation(&m_operation);
  callbacks->pfnUIOutputFinalizeOneItem = &ProcessReplyRecordCallback;
  return 0;
}

void CNBSTSSVCExecuter::RunRequest() {
  CNBSSessionInstance& instance = m_host.GetSessionInstance();
  const bool routed = instance.IsRouted();
  const Comm_server_block* current = instance.GetCommServerBlock().GetLegacyBlock();
  NBS_LOG(kClassName, 4, "Running TSSVC [%s] (control socket [%d]) data socket [%d], IP [%s%s]",
          m_operationName.Cstr(),
          m_instanceBlock != nullptr ? static_cast<int>(m_instanceBlock->hControlSocket) : 0,
          m_instanceBlock != nullptr ? static_cast<int>(m_instanceBlock->hDataSocket) : 0,
          current != nullptr ? current->szVaultAddress : "", routed ? ",Routed" : "");
  const CNBGTimeStamp start = CNBGTimeStamp::Now();
  try {
    if (m_stub != nullptr) {
      StubCall call{m_stub, m_requestArgs};
      m_resultCode = m_host.GetMultiplatClient().RunRequest(&CallStub, m_requestContext, &call);
    } else {
      m_resultCode = m_operation.RunOwnRequest();
    }
  } catch (const CNBGI18NBaseException& e) {
    m_resultCode = e.GetCode();
  }
  const CNBGTimeStamp end = CNBGTimeStamp::Now();
  GetUICallbacks()->pfnUIOutputFinalizeOneItem = DefaultCallbacks().pfnUIOutputFinalizeOneItem;
  CNBSTSSVC::SetCurrentOperation(nullptr);
  if (m_checkSessionKey != 0) {
    m_host.CheckSessionKey();
    m_checkSessionKey = 0;
  }
  NBS_LOG(kClassName, 4, "Done TSSVC [%s]%s Rc = %d (Duration=%d ms).", m_operationName.Cstr(),
          m_safeSuffix.Cstr(), m_resultCode, end.MillisecondsSince(start));
  instance.GetSession()->Touch(routed);
  if (m_vault == nullptr) {
    NBS_LOG(kClassName, 9,
            "Could not find Vault [%s]. Cannot update if there was a communication error.",
            instance.GetVaultName().Cstr());
  }
}

void CNBSTSSVCExecuter::MarkCommError() {
  const int32_t code =
      ConvertClientMessageCode(m_operationBlock != nullptr ? m_operationBlock->szErrorText : "",
                               nullptr);
  if (NBSIsCommError(code)) {
    m_context.comm_error = true;
  } else if (IsWaitForNotification() && code == Number("QELCM027S")) {
    NBS_LOG(kClassName, 8, "WaitForNotification set: bCommError = true.");
    m_context.comm_error = true;
  }
  if (NBSIsCommSessionError(code)) {
    m_context.comm_session_error = true;
  }
  if (NBSIsSocketResetError(code)) {
    m_socketResetError = true;
  }
  if (IsWaitForNotification() && (m_context.comm_error || m_context.comm_session_error)) {
    m_notificationCommError = true;
  }
  if (m_vault != nullptr) {
    const bool set = (m_context.comm_error || m_context.comm_session_error) &&
                     !m_host.GetSessionInstance().IsRouted();
    m_vault->SetCommErrorState(set ? 1 : 0);
  }
}

void CNBSTSSVCExecuter::ReleaseSockets() {
  CNBSCommServerBlock& block = SocketsBlock();
  if (m_resultCode != 0 && (m_context.comm_error || m_socketResetError) &&
      !m_host.GetSessionInstance().IsRouted()) {
    NBS_LOG(kClassName, 8,
            "close and zero sockets before SaveSocketsIntoPool because failed on comm error");
    block.CloseSockets();
  }
  m_socketsLeased = false;
  if (!IsImpersonation() && m_resultCode == 0 && IsStartTunnel()) {
    // The data socket goes back to the pool; the control socket stays with the block for the
    // tunnel.
    Comm_server_block* legacy = block.GetLegacyBlock();
    const QelSocket control = legacy != nullptr ? legacy->hControlSocket : 0;
    block.ReturnSocketsToPoolControlClosed();
    if (legacy != nullptr) {
      legacy->hControlSocket = control;
    }
    return;
  }
  block.ReturnSocketsToPool();
  if (m_instanceBlock != nullptr) {
    if (m_instanceBlock->hControlSocket != 0) {
      NBS_LOG(kClassName, 8, "closing control socket [%d]",
              static_cast<int>(m_instanceBlock->hControlSocket));
      ExternalCloseSocket(m_instanceBlock->hControlSocket);
    }
    if (m_instanceBlock->hDataSocket != 0) {
      NBS_LOG(kClassName, 8, "closing data socket [%d]",
              static_cast<int>(m_instanceBlock->hDataSocket));
      ExternalCloseSocket(m_instanceBlock->hDataSocket);
    }
    m_instanceBlock->hControlSocket = 0;
    m_instanceBlock->hDataSocket = 0;
  }
}

void CNBSTSSVCExecuter::SetResultFromReply(bool ignored, const char* text) {
  if (ignored) {
    NBS_LOG(kClassName, 8, "Message [%s] is ignored", text);
  }
  m_resultCode = m_host.SetErrorFromReply(m_operationBlock, ignored);
}

void CNBSTSSVCExecuter::ClassifyError() {
  CNBSSessionInstance& instance = m_host.GetSessionInstance();
  CNBSCommServerBlock& current = instance.GetCommServerBlock();
  const Comm_server_block* legacy = current.GetLegacyBlock();
  m_savedErrorText = MuscleString(legacy != nullptr ? legacy->szErrorText : "");
  if (legacy != nullptr) {
    m_savedErrorTextI18N = legacy->ErrorTextI18N;
  }
  const char* text = m_savedErrorText.Cstr();
  const bool has_text = text[0] != '\0';
  if (m_resultCode == 1) {
    static const char* const kBackupOperations[] = {"TSSVCSafeBackup", "TSSVCSafeRestore",
                                                    "TSSVCSafeBackupGet", "TSSVCSafeRestorePut"};
    bool backup = false;
    for (const char* name : kBackupOperations) {
      backup = backup || m_operationName.Equals(MuscleString(name));
    }
    if (!backup) {
      NBS_LOG(kClassName, 8, "Got Rc = 1 from TSSVC [%s]", m_operationName.Cstr());
      return;
    }
    bool ignored = false;
    if (has_text) {
      m_savedMessageCode = FirstNine(text);
      ignored = instance.IsMessageIgnored(m_savedMessageCode);
    }
    SetResultFromReply(ignored, text);
    return;
  }
  if (m_operationName.Equals(MuscleString("TSSVCFileStore")) && has_text &&
      IsFileExistsInStagingAreaError(text)) {
    NBS_LOG(kClassName, 8, "Got FileExistsInStagingArea from TSSVC [%s]", text);
    char code[10] = {};
    const int32_t number = ConvertClientMessageCode(text, code);
    CNBGError::Current().AddError(code, number, m_savedErrorText, "QEL", false);
    return;
  }
  if (has_text) {
    m_savedMessageCode = FirstNine(text);
    SetResultFromReply(instance.IsMessageIgnored(m_savedMessageCode) || m_notificationCommError,
                       text);
    return;
  }
  if (current.GetKind() == CNBSCommServerBlock::kRouted) {
    return;
  }
  SetResultFromReply(false, text);
}

void CNBSTSSVCExecuter::HandleBundleFailure() {
  const int32_t code =
      ConvertClientMessageCode(m_operationBlock != nullptr ? m_operationBlock->szErrorText : "",
                               nullptr);
  if (code == Number("QELCM061W")) {
    m_resultCode = 0;
    m_host.GetSessionInstance().AddBundledOperation(&m_operation);
    return;
  }
  m_host.SetErrorFromReply(m_operationBlock, false);
}

bool CNBSTSSVCExecuter::IsRoutedDisconnect() {
  CNBSSessionInstance& instance = m_host.GetSessionInstance();
  return instance.GetSession()->IsRoutedSession() && instance.IsRouted() &&
         m_resultCode == Number("NBSTM045E");
}

bool CNBSTSSVCExecuter::CanRestoreOriginalError() {
  CNBSSessionInstance& instance = m_host.GetSessionInstance();
  return !instance.GetSession()->IsRoutedSession() || !instance.IsRouted() ||
         instance.GetCommServerBlockOfKind(true).IsLoggedOn() ||
         (m_operationBlock != nullptr && m_operationBlock->szErrorText[0] != '\0');
}

void CNBSTSSVCExecuter::RunRecoveryProcedure() {
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  if (agent != nullptr && agent->IsGlobalRecoveryDisabled()) {
    NBS_LOG(kClassName, 8, "Stopping Recovery procedure, because Global Recovery is Disabled.");
    return;
  }
  if (m_host.IsInRecovery()) {
    return;
  }
  m_host.SetInRecovery(true);
  struct ClearFlag {
    INBSExecuterHost& host;
    ~ClearFlag() { host.SetInRecovery(false); }
  } clear{m_host};
  // Each behaviour recovers at most once, and no behaviour starts once the walk has run this
  // long: relogons and repeats each wait for the vault's time-out at most, so the walk as a
  // whole is bounded.
  const auto deadline = std::chrono::steady_clock::now() + kRecoveryWalkLimit;
  for (std::unique_ptr<CNBSRecoveryBehavior>& behavior : m_behaviors) {
    if (std::chrono::steady_clock::now() >= deadline) {
      NBS_LOG(kClassName, 8, "Recovery procedure stopped: it ran longer than %d seconds.",
              static_cast<int>(kRecoveryWalkLimit.count()));
      break;
    }
    if (!behavior->IsApplicable()) {
      continue;
    }
    if (!behavior->IsRecoverableOnce()) {
      continue;
    }
    m_recoveryAttempted = true;
    behavior->RunRecovery();
    if (behavior->ShouldStopRecovery()) {
      break;
    }
    if (!behavior->ShouldRepeatTransaction()) {
      continue;
    }
    NBS_LOG(kClassName, 8, "Recovery procedure ended successfully.");
    CNBGError::Current().Clear();
    if (m_context.comm_block_replaced) {
      m_requestContext->pBlock = m_host.GetSessionBlock();
    }
    if (m_context.agent_session_restored &&
        m_operationName.Equals(MuscleString("TSSVCFullImpersonateEx"))) {
      // The agent's session is a new one: the impersonation proves the new seal.
      m_operation.RefreshSeal();
    }
    if (Prepare() != 0) {
      continue;
    }
    RunRequest();
    if (m_resultCode != 0) {
      MarkCommError();
    }
    ReleaseSockets();
    if (m_resultCode == 0) {
      break;
    }
    ClassifyError();
  }
}

void CNBSTSSVCExecuter::Finish() {
  // The callback table goes back as Run found it when the run scope ends.
  if (m_resultCode == 0) {
    if (!m_host.IsBundleOpen()) {
      m_host.UpdateVaultRoleFromReply();
    }
    return;
  }
  if (!m_recoveryAttempted || m_host.IsInRecovery()) {
    return;
  }
  if (m_instanceBlock != nullptr) {
    std::strncpy(m_instanceBlock->szErrorText, m_savedErrorText.Cstr(),
                 sizeof(m_instanceBlock->szErrorText) - 1);
    m_instanceBlock->ErrorTextI18N = m_savedErrorTextI18N;
  }
  if (CanRestoreOriginalError()) {
    SetResultFromReply(m_host.GetSessionInstance().IsMessageIgnored(m_savedMessageCode),
                       m_savedErrorText.Cstr());
  }
  m_resultCode = m_host.MapRoutingFailure(m_operationBlock, m_resultCode);
}

// --- The kinds ---

CNBSActivePassiveExecuter::CNBSActivePassiveExecuter(INBSExecuterHost& host, CNBSTSSVC& operation)
    : CNBSTSSVCExecuter(host, operation) {
  AppendBehavior(NBSRecoveryKind::kZeroSockets);
  AppendBehavior(NBSRecoveryKind::kSession);
  AppendBehavior(NBSRecoveryKind::kSafe);
  AppendBehavior(NBSRecoveryKind::kUserUnlock);
}

CNBSActiveActiveExecuter::CNBSActiveActiveExecuter(INBSExecuterHost& host, CNBSTSSVC& operation)
    : CNBSTSSVCExecuter(host, operation) {
  Context().active_active = true;
  AppendBehavior(NBSRecoveryKind::kSession);
  AppendBehavior(NBSRecoveryKind::kSafe);
  AppendBehavior(NBSRecoveryKind::kUserUnlock);
}

CNBSDirectSessionExecuter::CNBSDirectSessionExecuter(INBSExecuterHost& host, CNBSTSSVC& operation)
    : CNBSActiveActiveExecuter(host, operation) {
  AppendBehavior(NBSRecoveryKind::kZeroSockets);
  MoveLastBehaviorToFront();
}

CNBSRoutedSessionExecuter::CNBSRoutedSessionExecuter(INBSExecuterHost& host, CNBSTSSVC& operation)
    : CNBSActiveActiveExecuter(host, operation) {
  if ((GetSessionOptions() & kNBSSessionNoRoutedRecovery) != 0) {
    DeleteBehaviors();
    return;
  }
  AppendBehavior(NBSRecoveryKind::kVaultMovedToSatellite);
  AppendBehavior(NBSRecoveryKind::kVaultPromoted);
  MoveLastBehaviorToFront();
}

CNBSTSSVCExecuter::Kind ChooseExecuterKind(INBSExecuterHost& host) {
  CNBSSessionInstance& instance = host.GetSessionInstance();
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  CNBSVault* vault = agent != nullptr && agent->GetVaultMgr() != nullptr
                         ? agent->GetVaultMgr()->FindVault(instance.GetVaultName())
                         : nullptr;
  if (vault == nullptr || !vault->IsDistributedVaults()) {
    return CNBSTSSVCExecuter::Kind::kActivePassive;
  }
  return instance.IsRouted() ? CNBSTSSVCExecuter::Kind::kRoutedSession
                             : CNBSTSSVCExecuter::Kind::kDirectSession;
}

std::unique_ptr<CNBSTSSVCExecuter> CreateExecuter(INBSExecuterHost& host, CNBSTSSVC& operation) {
  switch (ChooseExecuterKind(host)) {
    case CNBSTSSVCExecuter::Kind::kActivePassive:
      return std::unique_ptr<CNBSTSSVCExecuter>(new (std::nothrow)
                                                    CNBSActivePassiveExecuter(host, operation));
    case CNBSTSSVCExecuter::Kind::kRoutedSession:
      return std::unique_ptr<CNBSTSSVCExecuter>(new (std::nothrow)
                                                    CNBSRoutedSessionExecuter(host, operation));
    case CNBSTSSVCExecuter::Kind::kDirectSession:
      break;
  }
  return std::unique_ptr<CNBSTSSVCExecuter>(new (std::nothrow)
                                                CNBSDirectSessionExecuter(host, operation));
}
