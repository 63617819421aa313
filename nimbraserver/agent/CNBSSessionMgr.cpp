#include "nimbraserver/agent/CNBSSessionMgr.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbrageneric/threads/CNBGJob.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "nimbraserver/agent/NBSTransactionsLayer.h"

namespace {

constexpr const char* kClassName = "class CNBSSessionMgr";
// The manager lock's room for waiting threads.
constexpr int kLockMaxCount = 99999;

std::atomic<CNBSSessionMgr::TokenSource> g_tokenSource = nullptr;

int DrawToken(CNBGTokenGen& token) {
  const CNBSSessionMgr::TokenSource source = g_tokenSource.load();
  return source != nullptr ? source(token) : token.Generate();
}

// Releases the session lock it holds when it goes.
class SessionHold {
 public:
  SessionHold() = default;
  explicit SessionHold(std::shared_ptr<CNBSSession> session) : m_session(std::move(session)) {}
  SessionHold(const SessionHold&) = delete;
  SessionHold& operator=(const SessionHold&) = delete;
  ~SessionHold() { Release(); }
  void Hold(std::shared_ptr<CNBSSession> session) {
    Release();
    m_session = std::move(session);
  }
  void Release() {
    if (m_session) {
      m_session->UnlockSession();
      m_session.reset();
    }
  }
  // The caller takes over the unlocking.
  void Forget() { m_session.reset(); }

 private:
  std::shared_ptr<CNBSSession> m_session;
};

CNBGI18NString Text(const char* text) {
  CNBGI18NString value;
  value.AssignUTF8(text);
  return value;
}

std::string Ascii(const CNBGI18NString& text) {
  CNBGI18NString copy(text);
  const char* ascii = copy.GetAscii();
  return ascii != nullptr ? ascii : "";
}

const SNBGServerInfraGlobal& Infra() { return CNBSVaultAgentMgr::GetInstance()->GetServerInfra(); }

void Report(const char* head) {
  NBS_LOG(kClassName, 32, "GC report: %s with Session=%d ; SessionInstances=%d", head,
          CNBSSession::LiveCount(), CNBSSessionInstance::LiveCount());
}

}  // namespace

void CNBSSessionMgr::SetTokenSource(TokenSource source) { g_tokenSource = source; }

int CNBSSessionMgr::CompareNames(const CNBGI18NString& a, const CNBGI18NString& b) {
  // GetUTF8 only reads the text (each string takes its own lock); the views are copied, as both
  // may be one string.
  const std::string left = const_cast<CNBGI18NString&>(a).GetUTF8();
  const std::string right = const_cast<CNBGI18NString&>(b).GetUTF8();
  return Stringic::CompareNoCase(MuscleString(left.c_str(), static_cast<uint32_t>(left.size())),
                                 MuscleString(right.c_str(), static_cast<uint32_t>(right.size())));
}

bool CNBSSessionMgr::IdentityLess::operator()(const CNBGI18NString& a,
                                              const CNBGI18NString& b) const {
  return CompareNames(a, b) < 0;
}

CNBSSessionMgr::TokenKey::TokenKey(const CNBGToken& token)
    : bytes(token.GetData(), token.GetData() + token.GetSize()) {}

CNBSSessionMgr::TokenKey::~TokenKey() {
  if (!bytes.empty()) {
    OPENSSL_cleanse(bytes.data(), bytes.size());
  }
}

CNBSSessionMgr::CNBSSessionMgr() : m_lock(kLockMaxCount) {}

CNBSSessionMgr::~CNBSSessionMgr() {
  NBS_LOG(kClassName, 8, "Session Manager is ending...");
  NBS_LOG(kClassName, 8, "Ending Session Instances...");
  // Each instance leaves its session's list first: a caller that still holds one must not
  // find the others freed under it.
  auto detach = [](const InstancePtr& instance) {
    bool last = false;
    bool logoff = false;
    instance->GetSession()->RemoveInstance(instance.get(), last, logoff);
  };
  for (auto& [key, instance] : m_instances) {
    detach(instance);
  }
  m_instances.clear();
  for (const InstancePtr& instance : m_pendingCollected) {
    detach(instance);
  }
  m_pendingCollected.clear();
  NBS_LOG(kClassName, 8, "Session Instances ended successfully.");
  m_sessions.clear();
  NBS_LOG(kClassName, 8, "Session Manager was ended.");
}

CNBGI18NString CNBSSessionMgr::BuildIdentity(const Stringic& vault_name,
                                             const CNBGI18NString& agent_user,
                                             const CNBGI18NString& user_name, int32_t session_id,
                                             uint64_t dynamic_number) {
  const CNBGI18NString line_feed = Text("\n");
  CNBGI18NString identity = Text(vault_name.Cstr());
  identity.Append(line_feed);
  identity.Append(agent_user);
  identity.Append(line_feed);
  identity.Append(user_name);
  identity.Append(line_feed);
  identity.Append(Text(std::to_string(session_id).c_str()));
  identity.Append(line_feed);
  if (session_id == -1) {
    identity.Append(Text(std::to_string(static_cast<int64_t>(dynamic_number)).c_str()));
  }
  return identity;
}

CNBGI18NString CNBSSessionMgr::IdentityOf(CNBSSession& session) {
  return BuildIdentity(session.GetVaultName(), session.GetAgentUserIdentifier(),
                       session.GetUserIdentifier(), session.GetRawSessionId(),
                       session.GetDynamicNumber());
}

size_t CNBSSessionMgr::SessionCount() {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  return m_sessions.size();
}

size_t CNBSSessionMgr::InstanceCount() {
  std::shared_lock<CNBGRWLock> hold(m_lock);
  return m_instances.size();
}

int CNBSSessionMgr::FindSession(const Stringic& vault_name, const CNBGI18NString& agent_user,
                                const CNBGI18NString& user_name, int32_t session_id,
                                std::shared_ptr<CNBSSession>& out_session) {
  out_session.reset();
  auto it = m_sessions.find(BuildIdentity(vault_name, agent_user, user_name, session_id, 0));
  if (it == m_sessions.end()) {
    return 0;
  }
  if (it->second->LockSession() != 0) {
    return NBG_RECORD(kClassName, "NBSSM008E");
  }
  out_session = it->second;
  return 0;
}

CNBSSessionMgr::InstancePtr CNBSSessionMgr::FindInstanceLocked(const CNBGToken& token) {
  auto it = m_instances.find(TokenKey(token));
  if (it == m_instances.end()) {
    return nullptr;
  }
  it->second->GetSession()->TouchLastAccess();
  return it->second;
}

int CNBSSessionMgr::CreateSession(const CNBGWinFSFileName* credential_file,
                                  const CNBGI18NString& user_name, const Stringic& vault_name,
                                  const SNBGSessionCharacters& characters,
                                  const SNBGSessionInstanceCharacters& instance_characters,
                                  InstancePtr& out_instance, SNBGSessionFactoryResult& inout_result,
                                  int32_t session_id) {
  return CreateSessionOfKind(CreateKind::kRegular, credential_file, user_name, vault_name,
                             characters, instance_characters, out_instance, inout_result,
                             session_id);
}

int CNBSSessionMgr::CreateAgentSession(const CNBGWinFSFileName& credential_file,
                                       const CNBGI18NString& user_name, const Stringic& vault_name,
                                       const SNBGSessionCharacters& characters,
                                       const SNBGSessionInstanceCharacters& instance_characters,
                                       InstancePtr& out_instance,
                                       SNBGSessionFactoryResult& inout_result, int32_t session_id) {
  return CreateSessionOfKind(CreateKind::kAgent, &credential_file, user_name, vault_name,
                             characters, instance_characters, out_instance, inout_result,
                             session_id);
}

int CNBSSessionMgr::CreateSessionOfKind(CreateKind kind, const CNBGWinFSFileName* credential_file,
                                        const CNBGI18NString& user_name, const Stringic& vault_name,
                                        const SNBGSessionCharacters& characters,
                                        const SNBGSessionInstanceCharacters& instance_characters,
                                        InstancePtr& out_instance,
                                        SNBGSessionFactoryResult& inout_result,
                                        int32_t session_id) {
  return NBGBoundary([&]() -> int {
    out_instance.reset();
    CNBSVaultMgr* vaults = CNBSVaultAgentMgr::GetInstance()->GetVaultMgr();
    if (vaults == nullptr || vaults->FindVault(vault_name) == nullptr) {
      return NBG_RECORD(kClassName, "NBSVM006E", vault_name.Cstr());
    }
    const std::string user = Ascii(user_name);
    std::unique_lock<CNBGRWLock> manager(m_lock);
    std::shared_ptr<CNBSSession> session;
    if (session_id != -1) {
      if (const int rc = FindSession(vault_name, CNBGI18NString(), user_name, session_id, session);
          rc != 0) {
        return rc;
      }
    }
    SessionHold held;
    if (session == nullptr) {
      try {
        if (kind == CreateKind::kAgent) {
          session = std::make_shared<CNBSAgentSession>(vault_name, credential_file, user_name,
                                                       characters, session_id);
        } else {
          session = std::make_shared<CNBSSession>(vault_name, credential_file, user_name,
                                                  CNBGI18NString(), characters, session_id);
        }
      } catch (const CNBGExceptionAssertion& e) {
        if (kind == CreateKind::kRegular &&
            e.GetCode() == CNBGMessages::CodeToNumber("NBSVM033E")) {
          return NBG_RECORD(kClassName, "NBSVM033E", vault_name.Cstr());
        }
        throw;
      }
      session->LockSession();
      held.Hold(session);
      if (!m_sessions.emplace(IdentityOf(*session), session).second) {
        // Only a session of its own (id -1) whose random number repeats another's can meet a
        // taken identity: it is not made rather than left outside the table.
        return NBG_RECORD(kClassName, "NBSSM006E", -1);
      }
      manager.unlock();
    } else {
      held.Hold(session);
      manager.unlock();
      const int type = session->GetSessionType();
      if (kind == CreateKind::kRegular && type != CNBSSession::kRegular) {
        return NBG_RECORD(kClassName, "NBSSM004E", user.c_str());
      }
      if (kind == CreateKind::kAgent && type != CNBSSession::kAgent) {
        return NBG_RECORD(kClassName, "NBSSM003E", user.c_str());
      }
      const CNBGWinFSFileName* existing = session->GetCredentialFileName();
      const bool same_file = (existing == nullptr && credential_file == nullptr) ||
                             (existing != nullptr && credential_file != nullptr &&
                              existing->IsSamePath(*credential_file));
      if (!same_file) {
        return NBG_RECORD(kClassName, "NBSSM002E", user.c_str());
      }
    }
    InstancePtr instance =
        session->CreateSessionInstance(instance_characters, nullptr, inout_result);
    held.Release();
    if (const int rc = Register(instance, inout_result.Token); rc != 0) {
      return rc;
    }
    out_instance = std::move(instance);
    return 0;
  });
}

int CNBSSessionMgr::CreateChildSession(const CNBGToken& agent_token,
                                       const CNBGI18NString& user_name,
                                       const SNBGSessionCharacters& characters,
                                       const SNBGSessionInstanceCharacters& instance_characters,
                                       InstancePtr& out_instance,
                                       SNBGSessionFactoryResult& inout_result, int32_t session_id,
                                       bool adopt) {
  return NBGBoundary([&]() -> int {
    out_instance.reset();
    const std::string user = Ascii(user_name);
    std::unique_lock<CNBGRWLock> manager(m_lock);
    InstancePtr agent_instance = FindInstanceLocked(agent_token);
    if (agent_instance == nullptr) {
      return NBG_RECORD(kClassName, "NBSSM005E");
    }
    std::shared_ptr<CNBSSession> agent = agent_instance->GetSessionPtr();
    if (agent->GetSessionType() != CNBSSession::kAgent) {
      return NBG_RECORD(kClassName, "NBSSM003E", Ascii(agent->GetUserIdentifier()).c_str());
    }
    if (agent->LockSession() != 0) {
      return NBG_RECORD(kClassName, "NBSSM008E");
    }
    SessionHold agent_hold(agent);
    std::shared_ptr<CNBSSession> child;
    if (session_id != -1) {
      if (const int rc = FindSession(agent->GetVaultName(), agent->GetUserIdentifier(), user_name,
                                     session_id, child);
          rc != 0) {
        return rc;
      }
    }
    SessionHold child_hold;
    if (child != nullptr) {
      child_hold.Hold(child);
      manager.unlock();
      if (child->GetSessionType() != CNBSSession::kChild) {
        return NBG_RECORD(kClassName, "NBSSM001E", user.c_str());
      }
      if (child->GetCredentialFileName() != nullptr) {
        return NBG_RECORD(kClassName, "NBSSM002E", user.c_str());
      }
    } else {
      child = std::make_shared<CNBSChildSession>(agent, nullptr, user_name, characters, session_id);
      child->LockSession();
      child_hold.Hold(child);
      if (!m_sessions.emplace(IdentityOf(*child), child).second) {
        return NBG_RECORD(kClassName, "NBSSM006E", -1);
      }
      manager.unlock();
    }
    agent_hold.Forget();
    child_hold.Forget();
    return CreateInstanceForSession(child, nullptr, instance_characters, inout_result,
                                    agent_instance, adopt, out_instance);
  });
}

int CNBSSessionMgr::CreateInstanceForSession(
    const std::shared_ptr<CNBSSession>& session, const InstancePtr& source,
    const SNBGSessionInstanceCharacters& instance_characters,
    SNBGSessionFactoryResult& inout_result, const InstancePtr& agent, bool adopt,
    InstancePtr& out_instance) {
  SessionHold session_hold(session);
  SessionHold agent_hold(agent != nullptr ? agent->GetSessionPtr() : nullptr);
  InstancePtr companion;
  if (agent != nullptr) {
    SNBGSessionFactoryResult scratch;
    SNBGSessionInstanceCharacters agent_characters;
    agent->GetCharacters(agent_characters);
    companion = agent->GetSession()->CreateSessionInstance(agent_characters, nullptr, scratch);
    companion->SetOriginToken(agent->GetToken());
    companion->SetLoggedOn(agent->IsLoggedOn());
    companion->SyncWithSessionLocked(false);
    agent_hold.Release();
  }
  InstancePtr instance =
      session->CreateSessionInstance(instance_characters, companion, inout_result);
  if (source != nullptr) {
    instance->CopyStateFrom(*source);
    instance->SyncWithSessionLocked(false);
  } else if (adopt) {
    instance->AdoptSessionState(instance_characters);
    instance->SyncWithSessionLocked(false);
    inout_result.bLoggedOn = instance->IsLoggedOn();
  }
  session_hold.Release();
  if (companion != nullptr) {
    CNBGToken scratch_token;
    if (const int rc = Register(companion, scratch_token); rc != 0) {
      DeleteInstance(instance);
      return rc;
    }
  }
  if (const int rc = Register(instance, inout_result.Token); rc != 0) {
    return rc;
  }
  out_instance = std::move(instance);
  return 0;
}

int CNBSSessionMgr::AttachSession(bool reuse, const CNBGToken& token,
                                  const SNBGSessionInstanceCharacters& instance_characters,
                                  InstancePtr& out_instance,
                                  SNBGSessionFactoryResult& inout_result) {
  return NBGBoundary([&]() -> int {
    out_instance.reset();
    std::shared_lock<CNBGRWLock> manager(m_lock);
    InstancePtr found = FindInstanceLocked(token);
    if (found == nullptr) {
      return NBG_RECORD(kClassName, "NBSSM005E");
    }
    if (reuse) {
      found->GetSession()->FillFactoryResult(inout_result);
      inout_result.Token = found->GetToken();
      inout_result.bLoggedOn = found->IsLoggedOn();
      out_instance = std::move(found);
      return 0;
    }
    const InstancePtr& companion = found->GetAgentInstance();
    SessionHold companion_hold;
    if (companion != nullptr) {
      if (companion->GetSession()->LockSession() != 0) {
        return NBG_RECORD(kClassName, "NBSSM008E");
      }
      companion_hold.Hold(companion->GetSessionPtr());
    }
    if (found->GetSession()->LockSession() != 0) {
      return NBG_RECORD(kClassName, "NBSSM008E");
    }
    manager.unlock();
    companion_hold.Forget();
    return CreateInstanceForSession(found->GetSessionPtr(), found, instance_characters,
                                    inout_result, companion, false, out_instance);
  });
}

int CNBSSessionMgr::CreateSessionInstance(const InstancePtr& instance, InstancePtr& out_instance,
                                          SNBGSessionFactoryResult& inout_result) {
  return NBGBoundary([&]() -> int {
    out_instance.reset();
    if (instance == nullptr || instance->GetSession() == nullptr) {
      throw CNBGExceptionAssertion("Assertion: pSession is null.", -1, 0, kClassName, "Nimb",
                                   "CNBSSessionMgr", __LINE__);
    }
    std::unique_lock<CNBGRWLock> manager(m_lock);
    const InstancePtr& companion = instance->GetAgentInstance();
    SessionHold companion_hold;
    if (companion != nullptr) {
      if (companion->GetSession()->LockSession() != 0) {
        return NBG_RECORD(kClassName, "NBSSM008E");
      }
      companion_hold.Hold(companion->GetSessionPtr());
    }
    if (instance->GetSession()->LockSession() != 0) {
      return NBG_RECORD(kClassName, "NBSSM008E");
    }
    manager.unlock();
    companion_hold.Forget();
    SNBGSessionInstanceCharacters characters;
    instance->GetCharacters(characters);
    return CreateInstanceForSession(instance->GetSessionPtr(), instance, characters, inout_result,
                                    companion, false, out_instance);
  });
}

int CNBSSessionMgr::Register(const InstancePtr& instance, CNBGToken& out_token) {
  const int rc = NBGBoundary([&] { return AddUserConnection(instance, out_token); });
  if (rc != 0) {
    // A new instance that cannot be named is of no use to anybody: it goes again, and with it
    // a session that it alone held.
    const int32_t kept = CNBGError::Current().GetLastErrorNumber();
    DeleteInstance(instance);
    return kept != 0 ? kept : rc;
  }
  return 0;
}

int CNBSSessionMgr::AddUserConnection(const InstancePtr& instance, CNBGToken& out_token) {
  std::unique_lock<CNBGRWLock> manager(m_lock);
  CNBGTokenGen token;
  for (int attempt = 0;; ++attempt) {
    const int rc = DrawToken(token);
    const bool valid = token.IsValid();
    if (rc != 0 || !valid) {
      // A token that the generator did not fill, or that is all zero, could be guessed by
      // anybody; the session is refused instead.
      if (attempt == 0) {
        NBS_LOG(kClassName, 8,
                "!!!WARNING!!! AddUserConnection generated token IsValid = %d (rc = %ld)",
                valid ? 1 : 0, static_cast<long>(rc));
      } else {
        NBS_LOG(kClassName, 8,
                "!!!WARNING!!! AddUserConnection generated token attempt #%d: IsValid = %d (rc = "
                "%ld)",
                attempt, valid ? 1 : 0, static_cast<long>(rc));
      }
      return NBG_RECORD(kClassName, "NBSSM006E", rc != 0 ? rc : -1);
    }
    if (m_instances.emplace(TokenKey(token), instance).second) {
      break;
    }
    if (attempt == kTokenRetries) {
      throw CNBGExceptionAssertion("Assertion: Failed to insert session instance.", -1, 0,
                                   kClassName, "Nimb", "CNBSSessionMgr", __LINE__);
    }
  }
  instance->SetToken(token);
  out_token = token;
  return 0;
}

CNBSSessionMgr::InstancePtr CNBSSessionMgr::FindInstanceByToken(const CNBGToken& token) {
  std::shared_lock<CNBGRWLock> manager(m_lock);
  return FindInstanceLocked(token);
}

int CNBSSessionMgr::EndSession(const CNBGToken& token) {
  return NBGBoundary([&] { return DeleteSessionInstance(&token, nullptr); });
}

int CNBSSessionMgr::DeleteInstance(const InstancePtr& instance) {
  return NBGBoundary([&] { return DeleteSessionInstance(nullptr, instance); });
}

void CNBSSessionMgr::RemoveInstanceToken(CNBSSessionInstance* instance) {
  auto it = m_instances.find(TokenKey(instance->GetToken()));
  if (it != m_instances.end() && it->second.get() == instance) {
    m_instances.erase(it);
  }
  m_pendingCollected.erase(
      std::remove_if(m_pendingCollected.begin(), m_pendingCollected.end(),
                     [instance](const InstancePtr& held) { return held.get() == instance; }),
      m_pendingCollected.end());
}

int CNBSSessionMgr::DeleteSessionInstance(const CNBGToken* token, InstancePtr instance) {
  std::unique_lock<CNBGRWLock> manager(m_lock);
  if (token != nullptr) {
    auto it = m_instances.find(TokenKey(*token));
    if (it == m_instances.end()) {
      return NBG_RECORD(kClassName, "NBSSM005E");
    }
    instance = it->second;
  }
  if (instance == nullptr || instance->GetSession() == nullptr) {
    return NBG_RECORD(kClassName, "NBSSM005E");
  }
  const InstancePtr companion = instance->GetAgentInstance();
  std::shared_ptr<CNBSSession> session = instance->GetSessionPtr();
  if (session->LockSession() != 0) {
    return NBG_RECORD(kClassName, "NBSSM008E");
  }
  bool last = false;
  bool logoff = false;
  {
    SessionHold held(session);
    session->RemoveInstance(instance.get(), last, logoff);
    RemoveInstanceToken(instance.get());
  }
  if (last && logoff) {
    // Nobody can join the session now (it is ending), and the vault may take its time.
    manager.unlock();
    instance->LogoffSession();
    manager.lock();
  }
  if (last) {
    auto it = m_sessions.find(IdentityOf(*session));
    if (it != m_sessions.end() && it->second == session) {
      m_sessions.erase(it);
    }
  }
  instance.reset();
  session.reset();
  manager.unlock();
  if (companion != nullptr) {
    return DeleteSessionInstance(nullptr, companion);
  }
  return 0;
}

int CNBSSessionMgr::GetSessionIdentities(int kind, std::vector<CNBGI18NString>& out_identities) {
  const int32_t interval = kind == kKeepAlive ? Infra().ImAliveInterval : 0;
  std::shared_lock<CNBGRWLock> manager(m_lock);
  for (auto& [identity, session] : m_sessions) {
    bool wanted = false;
    switch (kind) {
      case kKeepAlive:
        wanted = session->IsKeepAliveDue(interval);
        break;
      case kPasswordChange:
        wanted = session->IsPeriodicPasswordChangeDue();
        break;
      case kFilesCache:
        wanted = session->IsFilesCacheCollectable();
        break;
      default:
        wanted = true;
        break;
    }
    if (wanted) {
      out_identities.push_back(identity);
    }
  }
  return 0;
}

int CNBSSessionMgr::CreateTemporaryInstance(const CNBGI18NString& identity,
                                            InstancePtr& out_instance) {
  out_instance.reset();
  std::shared_lock<CNBGRWLock> manager(m_lock);
  auto it = m_sessions.find(identity);
  if (it == m_sessions.end()) {
    return -1;
  }
  std::shared_ptr<CNBSSession> session = it->second;
  if (session->LockSession() != 0) {
    return NBG_RECORD(kClassName, "NBSSM008E");
  }
  SessionHold held(session);
  manager.unlock();
  SNBGSessionFactoryResult scratch;
  InstancePtr instance =
      session->CreateSessionInstance(SNBGSessionInstanceCharacters(), nullptr, scratch, true);
  held.Release();
  if (const int rc = Register(instance, scratch.Token); rc != 0) {
    return rc;
  }
  out_instance = std::move(instance);
  return 0;
}

int CNBSSessionMgr::ForEachSession(CNBGJob* job, const std::vector<CNBGI18NString>& identities,
                                   Step step) {
  for (const CNBGI18NString& identity : identities) {
    if (job != nullptr && job->IsPoolStopped()) {
      break;
    }
    CNBGError::Current().Clear();
    InstancePtr instance;
    if (NBGBoundary([&] { return CreateTemporaryInstance(identity, instance); }) != 0 ||
        instance == nullptr) {
      NBS_LOG(kClassName, 9,
              "Temporary job Session Instance creation was failed, probably because the session "
              "was deleted by another thread. We'll Continue to the next session.");
      continue;
    }
    if (step != nullptr) {
      step(*instance);
    }
    if (const int rc = DeleteInstance(instance); rc != 0) {
      throw CNBGExceptionAssertion("Failed Delete temporary Session Instnace", rc, 0, kClassName,
                                   "Nimb", "CNBSSessionMgr", __LINE__);
    }
  }
  return 0;
}

int CNBSSessionMgr::GetRoutedChildrenList(MuscleString& out_text,
                                          const InstancePtr& agent_instance) {
  if (agent_instance == nullptr) {
    NBS_LOG(kClassName, 9, "Agent session is invalid.");
    return -1;
  }
  out_text = MuscleString();
  const int32_t interval = Infra().ImAliveInterval;
  CNBGI18NString agent_user(agent_instance->GetUserName());
  std::shared_lock<CNBGRWLock> manager(m_lock);
  for (auto& [identity, session] : m_sessions) {
    CNBGI18NString child_agent(session->GetAgentUserIdentifier());
    if (child_agent.IsEmpty() || CompareNames(child_agent, agent_user) != 0) {
      continue;
    }
    CNBGI18NString user;
    int32_t user_id = 0;
    if (!session->GetRoutedKeepAliveEntry(interval, user, user_id)) {
      continue;
    }
    if (out_text.Length() != 0) {
      out_text.Append(MuscleString("|"));
    }
    out_text.Append(MuscleString((std::to_string(user_id) + ":" + Ascii(user)).c_str()));
  }
  return 0;
}

int CNBSSessionMgr::CollectIdleSessions(std::vector<InstancePtr>& inout_made) {
  const int32_t max_idle = Infra().MaxSessionIdleTime;
  std::unique_lock<CNBGRWLock> manager(m_lock);
  for (auto& [identity, session] : m_sessions) {
    if (session->LockSession() != 0) {
      return NBG_RECORD(kClassName, "NBSSM008E");
    }
    SessionHold held(session);
    const bool idle = session->CollectIfIdle(
        max_idle, [this](CNBSSessionInstance* instance) { RemoveInstanceToken(instance); });
    if (idle) {
      SNBGSessionFactoryResult scratch;
      InstancePtr temporary =
          session->CreateSessionInstance(SNBGSessionInstanceCharacters(), nullptr, scratch, true);
      temporary->SetLoggedOn(true);
      inout_made.push_back(temporary);
      m_pendingCollected.push_back(std::move(temporary));
    }
  }
  return 0;
}

int CNBSSessionMgr::CollectGarbage(CNBGJob* job) {
  Report("Starts");
  std::vector<InstancePtr> made;
  int result = NBGBoundary([&] { return CollectIdleSessions(made); });
  if (result != 0) {
    NBS_LOG(kClassName, 9, "Failed get sessions list.");
  } else {
    for (const InstancePtr& temporary : made) {
      if (job != nullptr && job->IsPoolStopped()) {
        break;
      }
      CNBGError::Current().Clear();
      // The only instance of its session: the deletion logs the session off and ends it.
      if (const int rc = DeleteInstance(temporary); rc != 0) {
        throw CNBGExceptionAssertion("Failed to Delete temporary GC Session Instnace", rc, 0,
                                     kClassName, "Nimb", "CNBSSessionMgr", __LINE__);
      }
    }
    if (!Infra().SkipMDCFilesFlatGC) {
      NBS_LOG(kClassName, 32, "GC MDCFilsFlat is starting.");
      std::vector<CNBGI18NString> identities;
      if (const int rc = GetFilesCacheSessions(identities); rc != 0) {
        NBS_LOG(kClassName, 9, "Failed get sessions list.");
        result = rc;
      } else {
        ForEachSession(job, identities, &FilesCacheCollectionStep);
        NBS_LOG(kClassName, 32, "Done GC MDCFilsFlat.");
      }
    }
  }
  if (CNBSVaultAgentMgr::IsInitialized()) {
    NBS_LOG(kClassName, 32, "GC Application Loggers is starting.");
    CNBGLogsMgr::GetInstance()->CloseIdleLoggers(Infra().IdleLogFileCloseTime);
    NBS_LOG(kClassName, 32, "Done GC Application Loggers.");
  }
  Report("Ends");
  return result;
}

int CNBSSessionMgr::FilesCacheCollectionStep(CNBSSessionInstance& instance) {
  return NBGBoundary([&] { return instance.GetSession()->CollectFilesCache(); });
}

int CNBSSessionMgr::ChangePasswordsPeriodically(CNBGJob* job) {
  std::vector<CNBGI18NString> identities;
  if (const int rc = GetPasswordChangeSessions(identities); rc != 0) {
    NBS_LOG(kClassName, 9, "Failed get sessions list.");
    return rc;
  }
  return ForEachSession(job, identities, &PeriodicPasswordChangeStep);
}

int CNBSSessionMgr::PeriodicPasswordChangeStep(CNBSSessionInstance& instance) {
  instance.SetLoggedOn(true);
  const bool routed = instance.GetSession()->IsRoutedSession();
  if (routed) {
    instance.SetRoutingState(CNBSSessionInstance::kRouted);
  }
  const NBSTransactionsLayer& layer = NBSGetTransactionsLayer();
  const int rc = layer.ChangeToRandomPasswordFromFile != nullptr
                     ? layer.ChangeToRandomPasswordFromFile(instance)
                     : -1;
  NBS_LOG("static CNBSSessionMgr", 8, "Changing password during session [%lx] Rc=[%d]",
          static_cast<unsigned long>(reinterpret_cast<uintptr_t>(instance.GetSession())), rc);
  if (routed) {
    instance.SetRoutingState(CNBSSessionInstance::kDecide);
  }
  return rc;
}
