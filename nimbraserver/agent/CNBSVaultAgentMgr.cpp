#include "nimbraserver/agent/CNBSVaultAgentMgr.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <signal.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGException.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogMessageInfo.h"
#include "nimbrageneric/core/CNBGLogger.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/core/CNBGenGplLogger.h"
#include "nimbrageneric/core/CryptoDebugLog.h"
#include "nimbrageneric/core/NBVaultProtocolLogger.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/threads/CNBGCrashHandlerStore.h"
#include "nimbrageneric/threads/CNBGThreadPool.h"
#include "nimbraserver/agent/CNBSAgentJobs.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSTunnelListenerJob.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "nimbraserver/agent/NBSTransactionsLayer.h"
#include "platform/nbos_text.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "qelglbl/transport/Comm_server_block.h"

namespace {

constexpr const char* kClassName = "class CNBSVaultAgentMgr";

// Whether a connection to |host| reaches a listener bound to 127.0.0.1: the host read as a
// vault's connection reads it (a dotted address with its leading zeros dropped, else the name's
// first IPv4 address) is 127.0.0.1, or 0.0.0.0, which a connection takes for this machine.
bool ReachesLoopbackListener(const char* host) {
  if (host == nullptr || host[0] == '\0') {
    return false;
  }
  char text[256];
  nbos_strncpy(text, host, sizeof text);
  in_addr found{};
  if (nbos_normalize_ipv4(text) != 0) {
    if (::inet_pton(AF_INET, text, &found) != 1) {
      return false;
    }
  } else {
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    if (::getaddrinfo(text, nullptr, &hints, &list) != 0 || list == nullptr) {
      return false;
    }
    found = reinterpret_cast<const sockaddr_in*>(list->ai_addr)->sin_addr;
    ::freeaddrinfo(list);
  }
  return found.s_addr == htonl(INADDR_LOOPBACK) || found.s_addr == htonl(INADDR_ANY);
}

// The log manager's settings: the named-file mask, their format, the most named files.
constexpr uint32_t kNamedFileMask = 55;
constexpr uint32_t kNamedFileFormat = 6;
constexpr int32_t kMaxNamedFiles = 300;
// The three log files: line format 31, the old files in "./old".
constexpr uint32_t kLogFormatFlags = 31;
constexpr uint32_t kDebugMask = 0xFFFFFFFFu;
constexpr uint32_t kErrorMask = 65;
constexpr uint32_t kActivityMask = 54;
// The pool: 5 workers, no waiting-jobs thread.
constexpr int kPoolSize = 5;
constexpr int kPoolInterval = 5;
// The wait for the tunnel to listen looks at its flag this often.
constexpr int64_t kTunnelWaitStepMs = 50;
// How long a stop waits for the listener to give its port up.
constexpr int64_t kTunnelStopWaitMs = 5000;

constinit CNBGCriticalSection g_startStopLock;

// Records |code| with the reason of the exception that stopped a step: "<code> <text> (<reason>)"
// becomes the thread's newest error, logged at the error mask. Returns its negative number.
int RecordStepFailure(const char* code, const std::string& reason, int line) {
  std::string text = CNBGMessages::GetInstance().GetText(code).Cstr();
  if (!reason.empty()) {
    text += " (" + reason + ")";
  }
  NBGSetErrorLineInfo("Nimb", kClassName, __FILE__, line);
  CNBGLogsMgr::GetInstance()->SetLineLogMask(1);
  return CNBGError::Current().AddError(code, CNBGMessages::CodeToNumber(code),
                                       MuscleString(text.c_str()), "Nimb", false);
}

// The reason of the exception in flight; inside catch only.
std::string CurrentReason() {
  try {
    throw;
  } catch (const CNBGExceptionAssertion& e) {
    return e.GetReason().Cstr();
  } catch (const CNBGException& e) {
    return e.GetReason();
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "";
  }
}

void ConfigureComponentLogger(CNBGComponentLoggerBase& logger, bool short_map) {
  static const CNBGComponentLoggerBase::MaskMap kFull = {{1, 1},  {2, 1},  {4, 3},  {8, 8},
                                                         {16, 1}, {32, 1}, {64, 3}, {128, 8}};
  static const CNBGComponentLoggerBase::MaskMap kShort = {{1, 1}, {2, 1}, {4, 3}, {8, 8}};
  logger.Configure(&CNBGLogsMgr::LogComponentMessage, short_map ? kShort : kFull, "", "");
}

}  // namespace

std::atomic<CNBSVaultAgentMgr*> CNBSVaultAgentMgr::s_instance = nullptr;

CNBSVaultAgentMgr::CNBSVaultAgentMgr(const SNBGServerInfraGlobal& infra,
                                     NBSVaultStateCallback callback)
    : m_infra(infra), m_vaultStateCallback(callback) {}

CNBSVaultAgentMgr::~CNBSVaultAgentMgr() = default;

CNBSVaultAgentMgr* CNBSVaultAgentMgr::GetInstance() {
  CNBSVaultAgentMgr* agent = s_instance.load();
  if (agent == nullptr) {
    throw CNBGExceptionAssertion("Infra not initialized", -1, 0, "static CNBSVaultAgentMgr", "Nimb",
                                 "CNBSVaultAgentMgr", __LINE__);
  }
  return agent;
}

bool CNBSVaultAgentMgr::IsInitialized() {
  const CNBSVaultAgentMgr* agent = s_instance.load();
  return agent != nullptr && agent->m_initialized.load();
}

CNBGCriticalSection& CNBSVaultAgentMgr::StartStopLock() { return g_startStopLock; }

const SNBGServerInfraGlobal& CNBSVaultAgentMgr::GetServerInfra() const {
  if (!m_initialized.load()) {
    throw CNBGExceptionAssertion("Infrastructure not initialized", -1, 0, kClassName, "Nimb",
                                 "CNBSVaultAgentMgr", __LINE__);
  }
  return m_infra;
}

int CNBSVaultAgentMgr::Initialize(const SNBGServerInfraGlobal& infra,
                                  nbos_signal_handler_t crash_handler,
                                  const NBSVaultStateCallback* callback) {
  std::lock_guard<CNBGCriticalSection> hold(g_startStopLock);
  if (CNBSVaultAgentMgr* agent = s_instance.load()) {
    const uint32_t count = ++agent->m_refCount;
    NBS_LOG(kClassName, 2, "Artificial Init");
    NBS_LOG(kClassName, 2, "Artificial Init, refcount is %d inited %d", static_cast<int>(count),
            agent->m_initialized.load() ? 1 : 0);
    return static_cast<int>(count);
  }
  auto* agent = new CNBSVaultAgentMgr(infra, callback != nullptr ? *callback : nullptr);
  s_instance = agent;
  int rc = 0;
  try {
    rc = agent->Start(crash_handler);
  } catch (...) {
    rc = NBGCatchToStatus();
    if (rc >= 0) {
      rc = -1;
    }
  }
  if (rc != 0) {
    // A half-started agent would only count further starts and serve nobody: everything it
    // started is undone, so that the next start begins afresh.
    agent->Teardown(false);
    s_instance = nullptr;
    delete agent;
    return rc;
  }
  return static_cast<int>(agent->m_refCount);
}

int CNBSVaultAgentMgr::Start(nbos_signal_handler_t crash_handler) {
  if (OpenLogs() != 0) {
    throw CNBGExceptionAssertion("Init Logs has failed", -1, 0, kClassName, "Nimb",
                                 "CNBSVaultAgentMgr", __LINE__);
  }
  m_stage = Stage::kLogs;
  NBS_LOG(kClassName, 8, "NIMBRA Server is starting...");

  m_crashHandler = crash_handler;
  const std::string component(
      m_infra.CrashReportFolder.Cstr(),
      std::min<size_t>(m_infra.CrashReportFolder.Length(), kNbosCrashNameMax));
  if (crash_handler != nullptr) {
    nbos_init_crash_reporter(0, nullptr, component.c_str());
    // Every pool worker installs the handler for itself when it starts.
    CNBGCrashHandlerStore::Set(crash_handler);
    nbos_set_signal_handlers(1, crash_handler);
  } else {
    nbos_init_crash_reporter(kNbosCrashNoStackFunctions, nullptr, component.c_str());
  }
  m_stage = Stage::kCrashReporter;

  ConfigureComponentLoggers();
  m_stage = Stage::kComponentLoggers;

  if (const int rc = StartUnicode(); rc != 0) {
    return rc;
  }
  m_stage = Stage::kUnicode;

  if (const int rc = StartCrypto(); rc != 0) {
    return rc;
  }
  // StartCrypto leaves the stage at kTransactions once the transactions layer runs.
  CreateManagersAndJobs();
  m_stage = Stage::kManagers;
  if (!m_infra.NoBackgroundJobs) {
    StartPool();
    m_stage = Stage::kPool;
  }
  m_initialized = true;
  NBS_LOG(kClassName, 2, "%s", CNBGMessages::GetInstance().GetText("NBSAG001I").Cstr());
  return 0;
}

int CNBSVaultAgentMgr::OpenLogger(const CNBGWinFSFileName& name, uint32_t mask, uint32_t sub_level,
                                  std::unique_ptr<CNBGLogger>& out_logger) {
  const CNBGWinFSFileName folder =
      m_infra.LogsFolder.Length() != 0 ? m_infra.LogsFolder : CNBGWinFSFileName("Logs");
  auto logger = std::make_unique<CNBGLogger>(m_infra.LogRetention, nullptr, folder, name,
                                             CNBGWinFSFileName("./old"), kLogFormatFlags,
                                             m_infra.LogFieldSeparator, 0);
  if (!logger->IsUsable()) {
    const int32_t number = CNBGError::Current().GetLastErrorNumber();
    return number != 0 ? number : -1;
  }
  if (const int rc = CNBGLogsMgr::GetInstance()->AddLogger(logger.get(), mask, sub_level);
      rc != 0) {
    CNBGLogsMgr::GetInstance()->RemoveLogger(logger.get());
    return rc;
  }
  out_logger = std::move(logger);
  return 0;
}

int CNBSVaultAgentMgr::OpenLogs() {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->Configure(kNamedFileMask, kNamedFileFormat, m_infra.LogRetention, m_infra.LogsFolder,
                  m_infra.LogFieldSeparator, false, kMaxNamedFiles);
  if (m_infra.DebugLogEnabled != 0 && m_infra.DebugLogFileName.Length() != 0) {
    if (const int rc = OpenLogger(m_infra.DebugLogFileName, kDebugMask, 2, m_debugLog); rc != 0) {
      CloseLogs();
      return rc;
    }
  }
  if (m_infra.ErrorLogFileName.Length() != 0) {
    if (const int rc = OpenLogger(m_infra.ErrorLogFileName, kErrorMask, 1, m_errorLog); rc != 0) {
      CloseLogs();
      return rc;
    }
  }
  if (m_infra.ActivityLogFileName.Length() != 0) {
    if (const int rc = OpenLogger(m_infra.ActivityLogFileName, kActivityMask, 3, m_activityLog);
        rc != 0) {
      CloseLogs();
      return rc;
    }
  }
  if (OpenCryptoDebugLog(&m_cryptoLog, m_infra.LogRetention) != 0) {
    NBS_LOG(kClassName, 1, "Failed to register Crypto Log");
  }
  NBS_LOG(kClassName, 2, "Logs initialized");
  return 0;
}

void CNBSVaultAgentMgr::CloseLogs() {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  NBS_LOG(kClassName, 8, "before unregister activity log.");
  if (m_activityLog) {
    logs->RemoveLogger(m_activityLog.get());
  }
  NBS_LOG(kClassName, 8, "after unregister activity log.");
  if (m_errorLog) {
    logs->RemoveLogger(m_errorLog.get());
  }
  NBS_LOG(kClassName, 8, "after unregister error log.");
  if (m_debugLog) {
    logs->RemoveLogger(m_debugLog.get());
  }
  m_activityLog.reset();
  m_errorLog.reset();
  m_debugLog.reset();
  CloseCryptoDebugLog(&m_cryptoLog);
}

void CNBSVaultAgentMgr::ConfigureComponentLoggers() {
  try {
    ConfigureComponentLogger(*CNBGenGplLogger::GetInstance(), false);
    ConfigureComponentLogger(*NBVaultProtocolLogger::GetInstance(), false);
    ConfigureComponentLogger(*GetCMLTLogger(), true);
    CNBGLogMessageInfo message(0, 8);
    message.SetTextByCode("GXRPT008I");
    message.SetLocation(kClassName, __FILE__, __LINE__);
    CNBGenGplLogger::GetInstance()->Log(message);
  } catch (const CNBGExceptionAssertion& e) {
    NBS_LOG(kClassName, 1, "Error during component loggers initialization. Reason: %s\n",
            e.GetReason().Cstr());
    throw;
  }
}

int CNBSVaultAgentMgr::StartUnicode() {
  SNBGI18NGlobal settings;
  settings.sDataDirectory = m_infra.ICUDataFolder;
  settings.sCodepageName = m_infra.OperativeCodePage;
  std::string reason;
  try {
    SNBGI18NGlobal::Start(settings);
  } catch (...) {
    reason = CurrentReason();
    // The layer keeps its started flag after a failed initialisation: stop it again.
    try {
      CNBGI18NString::StopI18N();
    } catch (...) {
    }
    return RecordStepFailure("NBS8N012E", reason, __LINE__);
  }
  if (!SNBGI18NGlobal::IsStarted()) {
    return RecordStepFailure("NBS8N012E", reason, __LINE__);
  }
  return 0;
}

int CNBSVaultAgentMgr::StartCrypto() {
  std::string reason;
  try {
    CNBGCryptoSvcs::SetFIPSMode(m_infra.FIPSMode);
    if (CNBGCryptoSvcs::GetInstance() == nullptr) {
      reason = "the crypto library refused its key lengths";
    }
  } catch (...) {
    reason = CurrentReason();
    if (reason.empty()) {
      reason = "the crypto library did not start";
    }
  }
  if (!reason.empty()) {
    // A start that failed part-way may leave the library initialised.
    CNBGCryptoSvcs::Shutdown();
    return RecordStepFailure("GXRPT011E", reason, __LINE__);
  }
  m_stage = Stage::kCrypto;
  NBS_LOG(kClassName, 2, "Initialized cryptographic library (%d)",
          CNBGCryptoSvcs::IsFIPSMode() ? 1 : 0);
  SetProtocolRandomGenerator(CNBGCryptoSvcs::GetRandomGenerator());
  // The Windows-authentication ticket goes through the protocol client's pipe client.
  CNBGCryptoSvcs::SetNTAuthPipeFunction(&NTAuthenticateThroughPipe);
  const NBSTransactionsLayer& layer = NBSGetTransactionsLayer();
  if (layer.StartUp != nullptr && layer.StartUp() != 0) {
    throw CNBGExceptionAssertion("Init Sessions transactions has failed", -1, 0, kClassName, "Nimb",
                                 "CNBSVaultAgentMgr", __LINE__);
  }
  m_stage = Stage::kTransactions;
  return 0;
}

void CNBSVaultAgentMgr::CreateManagersAndJobs() {
  m_vaultMgr = std::make_unique<CNBSVaultMgr>();
  m_sessionMgr = std::make_unique<CNBSSessionMgr>();
  m_vaultTransactionsMgr = std::make_unique<CNBSVaultTransactionsMgr>();
  if (m_infra.NoBackgroundJobs) {
    return;
  }
  m_threadPool = std::make_unique<CNBGThreadPool>();
  const int32_t keep_alive = CNBSKeepAliveJob::CheckInterval(m_infra.ImAliveInterval);
  const int32_t collector =
      CNBSSessionGarbageCollectorJob::CheckInterval(m_infra.GarbageCollectorInterval);
  const int32_t password_change =
      CNBSPeriodicPasswordChangeJob::CheckInterval(m_infra.PeriodicPasswordChangeInterval);
  m_keepAliveJob = std::make_unique<CNBSKeepAliveJob>(keep_alive);
  m_collectorJob = std::make_unique<CNBSSessionGarbageCollectorJob>(collector);
  m_passwordChangeJob = std::make_unique<CNBSPeriodicPasswordChangeJob>(password_change);
  m_switchVaultJob =
      std::make_unique<CNBSDistributedVaultsSwitchVaultJob>(m_infra.SwitchVaultInterval);
}

void CNBSVaultAgentMgr::StartPool() {
  m_threadPool->Initialize(kPoolSize, false, kPoolInterval, false);
  m_threadPool->Submit(m_keepAliveJob.get());
  if (m_infra.RunGarbageCollectorJob) {
    m_threadPool->Submit(m_collectorJob.get());
  }
  if (m_infra.RunPeriodicPasswordChangeJob) {
    m_threadPool->Submit(m_passwordChangeJob.get());
  }
  if (m_infra.RunSwitchVaultJob) {
    m_threadPool->Submit(m_switchVaultJob.get());
  }
}

int CNBSVaultAgentMgr::Terminate() {
  std::lock_guard<CNBGCriticalSection> hold(g_startStopLock);
  if (!m_initialized.load()) {
    return NBG_RECORD(kClassName, "NBSSR001E");
  }
  if (m_refCount >= 2) {
    return static_cast<int>(m_refCount--);
  }
  NBS_LOG(kClassName, 2, "%s", CNBGMessages::GetInstance().GetText("NBSAG002I").Cstr());
  const int rc = Teardown(true);
  s_instance = nullptr;
  delete this;
  return rc;
}

int CNBSVaultAgentMgr::Teardown(bool final) {
  int rc = 0;
  if (m_tunnelJob) {
    CNBSTunnelListenerJob::StopTunnel();
  }
  if (m_threadPool) {
    if (m_stage >= Stage::kPool) {
      m_threadPool->Stop(true);
      m_threadPool->WaitForJobs(-1);
    }
    m_threadPool->End();
  }
  m_initialized = false;
  m_collectorJob.reset();
  m_passwordChangeJob.reset();
  m_keepAliveJob.reset();
  m_threadPool.reset();
  m_vaultTransactionsMgr.reset();
  m_sessionMgr.reset();
  m_vaultMgr.reset();
  m_switchVaultJob.reset();
  m_tunnelJob.reset();
  m_endedTunnelJobs.clear();
  if (m_stage >= Stage::kCrypto) {
    NBS_LOG(kClassName, 8, "Terminating MultiplatClient Components...");
    if (m_stage >= Stage::kTransactions) {
      if (const NBSTransactionsLayer& layer = NBSGetTransactionsLayer();
          layer.ShutDown != nullptr) {
        layer.ShutDown();
      }
    }
    SetProtocolRandomGenerator(nullptr);
    CNBGCryptoSvcs::SetNTAuthPipeFunction(nullptr);
    CNBGCryptoSvcs::Shutdown();
    NBS_LOG(kClassName, 8, "MultiplatClient components terminated successfully.");
  }
  if (m_stage >= Stage::kCrashReporter) {
    nbos_end_crash_reporter();
    if (m_crashHandler != nullptr) {
      // Workers started from now on install nothing; the signals get their default.
      CNBGCrashHandlerStore::Set(nullptr);
      for (int signal_number : {SIGSEGV, SIGINT, SIGTERM, SIGABRT}) {
        signal(signal_number, SIG_DFL);
      }
    }
  }
  if (m_stage >= Stage::kUnicode) {
    try {
      CNBGI18NString::StopI18N();
    } catch (...) {
      // The rest of the teardown still runs: the loggers must not outlive the agent.
      rc = RecordStepFailure("NBS8N016E", CurrentReason(), __LINE__);
    }
  }
  if (final) {
    NBS_LOG(kClassName, 2, "%s", CNBGMessages::GetInstance().GetText("NBSAG003I").Cstr());
  }
  if (m_stage >= Stage::kComponentLoggers) {
    CNBGenGplLogger::GetInstance()->Reset();
    NBVaultProtocolLogger::GetInstance()->Reset();
  }
  if (m_stage >= Stage::kLogs) {
    CloseLogs();
  }
  m_stage = Stage::kNothing;
  return rc;
}

void CNBSVaultAgentMgr::CreateTlsTunnel(CNBSVault& vault) {
  CNBSTunnelListenerJob* job = nullptr;
  {
    std::lock_guard<CNBGCriticalSection> hold(m_agentLock);
    if (m_threadPool == nullptr) {
      NBS_LOG(kClassName, 1, "TLS Tunnel needs the agent's thread pool; none runs.");
      return;
    }
    if (m_tunnelJob != nullptr) {
      NBS_LOG(kClassName, 1, "TLS Tunnel creation was called twice");
      CNBGIP address;
      vault.GetConnectAddress(address);
      if (IsTunnelOfAnotherVaultLocked(vault.GetName(), vault.GetDetails(), address)) {
        NBS_LOG(kClassName, 1,
                "Vault [%s] has the local port 127.0.0.1:%u of the TLS tunnel of vault [%s]: its "
                "connections are refused.",
                vault.GetDetails().VaultName.Cstr(),
                static_cast<unsigned>(vault.GetDetails().Port & 0xFFFF),
                m_tunnelJob->Vault().VaultName.Cstr());
      }
      return;
    }
    CNBGIP address;
    vault.GetConnectAddress(address);
    m_tunnelJob =
        std::make_unique<CNBSTunnelListenerJob>(vault.GetName(), vault.GetDetails(), address);
    job = m_tunnelJob.get();
    m_threadPool->Submit(job);
  }
  const int64_t limit_ms = static_cast<int64_t>(vault.GetDetails().Timeout) * 1000;
  for (int64_t waited = 0; waited < limit_ms; waited += kTunnelWaitStepMs) {
    if (CNBSTunnelListenerJob::IsListening() || job->HasEnded()) {
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(kTunnelWaitStepMs));
  }
}

void CNBSVaultAgentMgr::RetryTlsTunnel(const Stringic& vault_name) {
  {
    std::lock_guard<CNBGCriticalSection> hold(m_agentLock);
    if (m_tunnelJob == nullptr || !m_tunnelJob->HasEnded() ||
        CNBSTunnelListenerJob::IsStopRequested() ||
        Stringic::CompareNoCase(m_tunnelJob->RegisteredName(), vault_name) != 0) {
      return;
    }
    m_endedTunnelJobs.push_back(std::move(m_tunnelJob));
  }
  if (m_vaultMgr == nullptr) {
    return;
  }
  if (CNBSVault* vault = m_vaultMgr->FindVault(vault_name); vault != nullptr) {
    NBS_LOG(kClassName, 8, "TLS Tunnel of vault [%s] is started again.", vault_name.Cstr());
    CreateTlsTunnel(*vault);
  }
}

void CNBSVaultAgentMgr::StopTlsTunnel() {
  {
    std::lock_guard<CNBGCriticalSection> hold(m_agentLock);
    if (m_tunnelJob == nullptr) {
      return;
    }
  }
  CNBSTunnelListenerJob::StopTunnel();
  for (int64_t waited = 0;
       CNBSTunnelListenerJob::IsListening() && waited < kTunnelStopWaitMs;
       waited += kTunnelWaitStepMs / 10) {
    std::this_thread::sleep_for(std::chrono::milliseconds(kTunnelWaitStepMs / 10));
  }
}

bool CNBSVaultAgentMgr::IsTunnelOfAnotherVault(const Stringic& vault_name,
                                               const SNBGVaultDetails& vault,
                                               const CNBGIP& address) {
  std::lock_guard<CNBGCriticalSection> hold(m_agentLock);
  return IsTunnelOfAnotherVaultLocked(vault_name, vault, address);
}

bool CNBSVaultAgentMgr::IsTunnelOfAnotherVaultLocked(const Stringic& vault_name,
                                                     const SNBGVaultDetails& vault,
                                                     const CNBGIP& address) const {
  if (m_tunnelJob == nullptr || vault.TLSPort == 0) {
    return false;
  }
  const SNBGVaultDetails& own = m_tunnelJob->Vault();
  if ((own.Port & 0xFFFF) != (vault.Port & 0xFFFF)) {
    return false;
  }
  // The tunnel's own vault, by the name it is registered under (the name its definition or its
  // file gives decides nothing: the bytes go where the tunnel was made to send them).
  if (Stringic::CompareNoCase(m_tunnelJob->RegisteredName(), vault_name) == 0) {
    return false;
  }
  // Another name for the same vault reaches what it was defined for, with its own checks.
  const bool same_target =
      (own.TLSPort & 0xFFFF) == (vault.TLSPort & 0xFFFF) &&
      std::strcmp(own.CTLFileName.Cstr(), vault.CTLFileName.Cstr()) == 0 &&
      Stringic::CompareNoCase(m_tunnelJob->Address().GetAddress(), address.GetAddress()) == 0;
  return !same_target;
}

int CNBSVaultAgentMgr::RefusePlainVaultOnTunnelPort(const Stringic& vault_name) {
  if (m_vaultMgr == nullptr) {
    return 0;
  }
  SNBGGetVaultDetailsParms which;
  which.VaultName = vault_name;
  SNBGVaultDetails details;
  SNBGIpAddressesList addresses;
  if (m_vaultMgr->GetVaultDetails(which, details) != 0 || details.TLSPort != 0 ||
      m_vaultMgr->GetVaultAddresses(which, addresses) != 0) {
    return 0;
  }
  Stringic tunnel_vault;
  {
    std::lock_guard<CNBGCriticalSection> hold(m_agentLock);
    // Only a tunnel that listens takes the connections; a port another process holds is that
    // process's, which may well be this vault.
    if (m_tunnelJob == nullptr || m_tunnelJob->HasEnded() ||
        !CNBSTunnelListenerJob::IsListening() ||
        (m_tunnelJob->Vault().Port & 0xFFFF) != (details.Port & 0xFFFF) ||
        Stringic::CompareNoCase(m_tunnelJob->RegisteredName(), vault_name) == 0) {
      return 0;
    }
    tunnel_vault = m_tunnelJob->RegisteredName();
  }
  // Every address that the vault's logon may walk to, read as its connection reads it (the
  // look-up of a name is made outside the agent's lock).
  for (const CNBGIP* address : addresses.IPs) {
    if (address != nullptr && ReachesLoopbackListener(address->GetAddress().Cstr())) {
      return NBG_RECORD(kClassName, "NBSVM045E", vault_name.Cstr(),
                        static_cast<int>(details.Port & 0xFFFF), tunnel_vault.Cstr());
    }
  }
  return 0;
}

bool CNBSVaultAgentMgr::IsTunnelPortTaken(const Stringic& vault_name) {
  std::lock_guard<CNBGCriticalSection> hold(m_agentLock);
  return m_tunnelJob != nullptr && m_tunnelJob->HasEnded() &&
         m_tunnelJob->ListenError() == EADDRINUSE &&
         Stringic::CompareNoCase(m_tunnelJob->RegisteredName(), vault_name) == 0;
}
