#include "tests/harness/SessionHarness.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/crypto/CNBGSessionToken.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/agent/NBSTransactionsLayer.h"
#include "qelglbl/transport/QelMessages.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "qelglbl/transport/UICallbacks.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "qelglbl/requests/uxrsserv.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGVaultRecords.h"
#include "services/contentcheck/ScanFileContent.h"

namespace {

constexpr const char* kClassName = "class SessionHarness";

std::atomic<int64_t> g_clockOffset = 0;

CNBGTimeStamp HarnessClock() {
  CNBGTimeStamp now = CNBGTimeStamp::Now();
  now.SetSeconds(now.GetSeconds64() + g_clockOffset.load());
  return now;
}

// The protocol layer as the session transactions layer starts it.
int StartProtocolLayer() {
  SessionHarness::Events().push_back("StartUp");
  char error[kQelErrorTextSize] = "";
  // The content checks' scanners are registered by the protocol layer's start.
  InstallContentCheckHooks();
  if (InitProtocolLayer(error) != 0) {
    return -1;
  }
  AllocUICallbacksTls();
  InitDefaultUICallbacks();
  return 0;
}

void ShutDownProtocolLayer() { SessionHarness::Events().push_back("ShutDown"); }

std::string UserOf(CNBSSessionInstance& instance) {
  CNBGI18NString user(instance.GetSession()->GetUserIdentifier());
  const char* ascii = user.GetAscii();
  return ascii != nullptr ? ascii : "";
}

// The logoff of a session's last instance: "Logoff" on a pooled connection, then the session
// forgets the logon.
void LogoffSession(CNBSSessionInstance& instance) {
  SessionHarness::Events().push_back("LogoffSession " + UserOf(instance));
  // A temporary instance takes the session's logon first.
  instance.SyncWithSession(false);
  CNBSCommServerBlock& block = instance.GetCommServerBlock();
  if (block.GetSocketsFromPool() == 0 && block.GetLegacyBlock() != nullptr) {
    if (UXRSLogoff(block.GetLegacyBlock(), nullptr) != 0) {
      block.CloseSockets();
    }
  }
  block.ReturnSocketsToPool();
  instance.GetSession()->RecordLogoff(instance);
}

struct StubData {
  const char* text = nullptr;
  int request_code = 0;
  CallResult* result = nullptr;
};

int SendStub(UXRSRequestContext* context, void* parameters) {
  auto* data = static_cast<StubData*>(parameters);
  UXRSServiceOutput out;
  InitServiceOutput(&out);
  const int rc = UXRSServ(context, &SendStub, data->text, 0, &out, nullptr, nullptr,
                          data->request_code, nullptr);
  data->result->rc = rc;
  data->result->error = context->pBlock->szErrorText;
  data->result->records = out.uRecordCount;
  FreeServiceOutput(&out);
  return rc;
}

}  // namespace

SessionOptions::SessionOptions() {
  // The session server's choice: sockets from the pool, nothing else.
  session.SessionOptions = kNBSUseSocketPool;
  instance.SessionInstanceOptions = kNBSInstanceUsesSocketPool;
}

std::vector<std::string>& SessionHarness::Events() {
  static std::vector<std::string> events;
  return events;
}

void SessionHarness::AdvanceClock(int64_t seconds) { g_clockOffset += seconds; }

void SessionHarness::ResetClock() { g_clockOffset = 0; }

SessionHarness::SessionHarness() {
  std::string pattern = (std::filesystem::temp_directory_path() / "nbsharness-XXXXXX").string();
  if (mkdtemp(pattern.data()) != nullptr) {
    m_logFolder = pattern;
  }
  Events().clear();
  ResetClock();
  m_previousSink = nbos_set_report_event_sink([](int, int, const char*, const char*) {});
}

SessionHarness::~SessionHarness() {
  StopAgent();
  std::error_code ignored;
  if (!m_logFolder.empty()) {
    std::filesystem::remove_all(m_logFolder, ignored);
  }
  nbos_set_report_event_sink(m_previousSink);
}

SNBGServerInfraGlobal SessionHarness::DefaultSettings() const {
  SNBGServerInfraGlobal settings;
  settings.LogsFolder = CNBGWinFSFileName(m_logFolder.c_str());
  settings.TempFolder = CNBGWinFSFileName(m_logFolder.c_str());
  settings.CrashReportFolder = MuscleString(m_logFolder.c_str());
  settings.NoBackgroundJobs = true;
  settings.SocketsPoolSize = 4;
  settings.DefaultSessionCharacters.SessionOptions = kNBSUseSocketPool;
  return settings;
}

int SessionHarness::StartAgent() { return StartAgent(DefaultSettings()); }

int SessionHarness::StartAgent(const SNBGServerInfraGlobal& settings) {
  NBSTransactionsLayer layer;
  layer.StartUp = &StartProtocolLayer;
  layer.ShutDown = &ShutDownProtocolLayer;
  layer.LogoffSession = &LogoffSession;
  layer.KeepAliveSession = KeepAliveStep();
  NBSSetTransactionsLayer(layer);
  CNBSSession::SetClock(&HarnessClock);
  // The tests read the log files while the agent runs.
  CNBGLogsMgr::GetInstance()->SetFlushEveryLine(true);
  const int rc = CNBSVaultAgentMgr::Initialize(settings, nullptr, nullptr);
  m_agentStarted = m_agentStarted || rc > 0;
  return rc;
}

void SessionHarness::StopVaults() {
  for (auto& [name, vault] : m_vaults) {
    vault->Stop();
  }
}

int SessionHarness::StopAgent() {
  if (!m_agentStarted) {
    return 0;
  }
  // The emulators use the crypto library that the agent stops.
  StopVaults();
  // However often it was started, the agent ends now (unless a test ended it already).
  int rc = 0;
  try {
    while ((rc = CNBSVaultAgentMgr::GetInstance()->Terminate()) > 0) {
    }
  } catch (const CNBGExceptionAssertion&) {
    rc = 0;
  }
  m_vaults.clear();
  m_served.clear();
  m_agentStarted = false;
  NBSSetTransactionsLayer(NBSTransactionsLayer());
  CNBSSession::SetClock(nullptr);
  return rc;
}

VaultEmulator& SessionHarness::AddVault(const std::string& name, VaultEmulatorOptions options) {
  auto vault = std::make_unique<VaultEmulator>(std::move(options));
  // A service that answers who the vault took the request for: the user of the session whose
  // seal opened it.
  auto served = std::make_shared<Served>();
  m_served[name] = served;
  vault->services().Add(
      "HarnessWhoAmIServ",
      [served](const ServiceCall& call, ServiceResult& /*result*/) {
        std::lock_guard<std::mutex> hold(served->mutex);
        served->users.push_back(call.session != nullptr ? call.session->user_name() : "");
      },
      true);
  std::string why;
  VaultEmulator& added = *vault;
  m_vaults[name] = std::move(vault);
  if (!added.Start(&why)) {
    CNBGError::Current().AddError("NBSGN999E", -1, MuscleString(why.c_str()), "Nimb", true);
    return added;
  }
  DefineVault(name, "127.0.0.1", added.port());
  return added;
}

int SessionHarness::DefineVault(const std::string& name, const std::string& address, uint16_t port,
                                uint32_t timeout_seconds) {
  SNBGAddVaultParms parms;
  parms.VaultDetails.VaultName = Stringic(name.c_str());
  parms.VaultDetails.Port = port;
  parms.VaultDetails.Timeout = timeout_seconds;
  parms.Address = CNBGIP(Stringic(address.c_str()), true);
  SNBGSessionTransactionGenericResult result;
  return CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->AddVault(parms, result);
}

int SessionHarness::DefineVaultWith(const std::string& name, const std::string& address,
                                    uint16_t port,
                                    const std::function<void(SNBGVaultDetails&)>& adjust) {
  SNBGAddVaultParms parms;
  parms.VaultDetails.VaultName = Stringic(name.c_str());
  parms.VaultDetails.Port = port;
  parms.VaultDetails.Timeout = 10;
  parms.Address = CNBGIP(Stringic(address.c_str()), true);
  adjust(parms.VaultDetails);
  SNBGSessionTransactionGenericResult result;
  return CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->AddVault(parms, result);
}

int SessionHarness::DefinePreAuthenticatedVault(const std::string& name, uint16_t port) {
  return DefineVaultWith(name, "127.0.0.1", port, [](SNBGVaultDetails& details) {
    details.bPreAuthSecuredSession = true;
    details.bTrustSSC = true;
    details.bAllowSSCFor3PartyAuth = true;
  });
}

bool SessionHarness::AddUsersLine(VaultEmulator& vault, const std::string& file_name,
                                  const std::string& users_line, std::string* why) {
  const std::string path = m_logFolder + "/" + file_name;
  {
    std::ofstream out(path);
    out << users_line << "\n";
    if (!out.flush()) {
      *why = "cannot write " + path;
      return false;
    }
  }
  if (chmod(path.c_str(), 0600) != 0) {
    *why = "cannot make " + path + " private";
    return false;
  }
  return vault.users().AddFromUsersFile(path, why);
}

bool SessionHarness::AddUser(const std::string& vault, const std::string& user,
                             const std::string& password) {
  std::string why;
  return m_vaults.at(vault)->users().Add(user, password, false, &why);
}

std::vector<std::string> SessionHarness::ServedUsers(const std::string& vault) {
  const std::shared_ptr<Served>& served = m_served.at(vault);
  std::lock_guard<std::mutex> hold(served->mutex);
  return served->users;
}

SessionHarness::Session SessionHarness::CreateSession(const std::string& vault,
                                                      const std::string& user,
                                                      const SessionOptions& options) {
  SNBGCreateSessionParms parms;
  parms.VaultName = Stringic(vault.c_str());
  parms.i18nUserIdentifier.AssignUTF8(user.c_str());
  parms.InstanceCharacters = options.instance;
  parms.bUseSessionCharacters = true;
  parms.SessionCharacters = options.session;
  parms.SessionId = options.session_id;
  Session session;
  CNBGError::Current().Clear();
  session.rc = CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()->CreateSession(
      parms, session.result);
  session.token = session.result.Token;
  return session;
}

SessionHarness::Session SessionHarness::JoinSession(const CNBGToken& token,
                                                    const SNBGSessionInstanceCharacters& instance) {
  SNBGExistingSession parms;
  parms.SessionToken = CNBGSessionToken(token);
  parms.bReuseInstance = false;
  parms.InstanceCharacters = instance;
  Session session;
  CNBGError::Current().Clear();
  session.rc = CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()->AttachSession(
      parms, session.result);
  session.token = session.result.Token;
  return session;
}

int SessionHarness::EndSession(const CNBGToken& token) {
  SNBGExistingSession parms;
  parms.SessionToken = CNBGSessionToken(token);
  SNBGSessionFactoryResult result;
  CNBGError::Current().Clear();
  return CNBSVaultAgentMgr::GetInstance()->GetVaultTransactionsMgr()->EndSession(parms, result);
}

std::shared_ptr<CNBSSessionInstance> SessionHarness::Instance(const CNBGToken& token) {
  return CNBSVaultAgentMgr::GetInstance()->GetSessionMgr()->FindInstanceByToken(token);
}

template <typename Body>
int SessionHarness::RunTransaction(const CNBGToken& token, Body&& body) {
  CNBGError::Current().Clear();
  std::shared_ptr<CNBSSessionInstance> instance = Instance(token);
  if (instance == nullptr) {
    return NBG_RECORD(kClassName, "NBSSM005E");
  }
  if (const int rc = instance->Lock(); rc != 0) {
    return rc;
  }
  struct Unlock {
    CNBSSessionInstance& instance;
    ~Unlock() { instance.Unlock(); }
  } unlock{*instance};
  if (instance->IsLoggedOn()) {
    instance->SyncWithSession(false);
  }
  // A child instance's frames go under its agent companion's seal too.
  const std::shared_ptr<CNBSSessionInstance>& agent = instance->GetAgentInstance();
  if (agent != nullptr && agent->IsLoggedOn()) {
    agent->SyncWithSession(false);
  }
  CNBSCommServerBlock& block = instance->GetCommServerBlock();
  if (const int rc = block.GetSocketsFromPool(); rc != 0) {
    block.ReturnSocketsToPool();
    return rc;
  }
  const int rc = body(*instance, block);
  if (rc != 0) {
    block.CloseSockets();
  }
  block.ReturnSocketsToPool();
  return rc;
}

int SessionHarness::Logon(const CNBGToken& token, const std::string& password) {
  return RunTransaction(token, [&](CNBSSessionInstance& instance, CNBSCommServerBlock& block) {
    CNBGI18NString user(instance.GetSession()->GetUserIdentifier());
    PasswordCredentials method;
    method.UserName.Assign(user);
    method.Password.AssignUTF8(password.c_str());
    LogonCredentials credentials;
    credentials.UserName.Assign(user);
    credentials.iKind = kAuthKindPassword;
    credentials.pMethodRecord = &method;
    SNBGLogonInfo info;
    CNBSMultiplatClient client;
    const int rc = client.Logon(block.GetLegacyBlock(), instance.GetVaultName().Cstr(), nullptr,
                                &credentials, &info, 0, "DORIX");
    if (rc != 0) {
      CNBGError::Current().AddError(
          "NBSGN999E", -1, MuscleString(block.GetLegacyBlock()->szErrorText), "Nimb", true);
      return rc;
    }
    uint32_t options = 0;
    instance.GetSession()->RecordLogon(0, MuscleString(), info, user, block, instance, options);
    instance.SetLoggedOn(true);
    instance.GetSession()->Touch(block.GetKind() == CNBSCommServerBlock::kRouted);
    return 0;
  });
}

CallResult SessionHarness::Call(const CNBGToken& token, const std::string& request_text,
                                int request_code) {
  CallResult result;
  const int rc =
      RunTransaction(token, [&](CNBSSessionInstance& instance, CNBSCommServerBlock& block) {
        StubData data;
        data.text = request_text.c_str();
        data.request_code = request_code;
        data.result = &result;
        UXRSRequestContext context;
        context.pBlock = block.GetLegacyBlock();
        context.pClientVersion = GetClientVersion();
        context.pStubParameters = &data;
        CNBSMultiplatClient client;
        const int sent = client.RunRequest(
            [](void* first, void* second) {
              return SendStub(static_cast<UXRSRequestContext*>(first), second);
            },
            &context, &data);
        result.control_socket = block.GetLegacyBlock()->hControlSocket;
        instance.GetSession()->Touch(block.GetKind() == CNBSCommServerBlock::kRouted);
        if (sent == 0) {
          // The seal moved on: the session and its other instances follow.
          instance.PublishToSession();
          if (instance.GetAgentInstance() != nullptr && instance.GetAgentInstance()->IsLoggedOn()) {
            instance.GetAgentInstance()->PublishToSession();
          }
        }
        return sent;
      });
  if (rc != 0 && result.rc == 0) {
    result.rc = rc;
    result.error = LastError();
  }
  return result;
}

int SessionHarness::Logoff(const CNBGToken& token) {
  return RunTransaction(token, [&](CNBSSessionInstance& instance, CNBSCommServerBlock& block) {
    const int rc = UXRSLogoff(block.GetLegacyBlock(), nullptr);
    instance.GetSession()->RecordLogoff(instance);
    return rc;
  });
}

std::string SessionHarness::LastError() { return CNBGError::Current().GetLastErrorText().Cstr(); }

std::string SessionHarness::ReadLog(const std::string& file_name) const {
  std::ifstream file(m_logFolder + "/" + file_name);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}
