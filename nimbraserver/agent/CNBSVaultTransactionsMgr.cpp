#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGFileLock.h"
#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "platform/nbos_system.h"

namespace {

constexpr const char* kClassName = "class CNBSVaultTransactionsMgr";
// The operating-system user name's buffer.
constexpr size_t kUserNameSize = 129;

// A failed call's status: the thread's newest message, or the call's own result.
int Failure(int rc) {
  const int32_t number = CNBGError::Current().GetLastErrorNumber();
  return number != 0 ? number : rc;
}

}  // namespace

CNBSSessionMgr& CNBSVaultTransactionsMgr::Sessions() {
  return *CNBSVaultAgentMgr::GetInstance()->GetSessionMgr();
}

SNBGSessionCharacters CNBSVaultTransactionsMgr::ChooseCharacters(
    bool use_given, const SNBGSessionCharacters& given) {
  if (use_given) {
    return given;
  }
  return CNBSVaultAgentMgr::GetInstance()->GetServerInfra().DefaultSessionCharacters;
}

int CNBSVaultTransactionsMgr::CreateSession(const SNBGCreateSessionParms& parms,
                                            SNBGSessionFactoryResult& result) {
  return NBGBoundary([&]() -> int {
    const SNBGSessionCharacters characters =
        ChooseCharacters(parms.bUseSessionCharacters, parms.SessionCharacters);
    SNBGCreateSessionParms request(parms);
    CNBGI18NString user(request.GetUserIdentifierI18N());
    if (parms.bNTAuth) {
      if (!user.IsEmpty()) {
        return NBG_RECORD(kClassName, "NBSTM064E");
      }
      char name[kUserNameSize] = {};
      if (!nbos_get_user_name(0, name, sizeof name)) {
        return NBG_RECORD(kClassName, "NBSTM062E", errno);
      }
      user.AssignAscii(name);
    }
    // A tunnel that could not listen when the vault was defined is tried again now.
    CNBSVaultAgentMgr::GetInstance()->RetryTlsTunnel(parms.VaultName);
    if (const int refused =
            CNBSVaultAgentMgr::GetInstance()->RefusePlainVaultOnTunnelPort(parms.VaultName);
        refused != 0) {
      return refused;
    }
    std::shared_ptr<CNBSSessionInstance> instance;
    if (const int rc =
            Sessions().CreateSession(nullptr, user, parms.VaultName, characters,
                                     parms.InstanceCharacters, instance, result, parms.SessionId);
        rc != 0) {
      return Failure(rc);
    }
    return 0;
  });
}

int CNBSVaultTransactionsMgr::CreateSessionFromFile(const SNBGCreateSessionFromFileParms& parms,
                                                    SNBGSessionFactoryResult& result) {
  return NBGBoundary([&]() -> int {
    CNBGI18NString user;
    if (const int rc = ReadCredFileUserName(parms.FileName, user); rc != 0) {
      return rc;
    }
    result.UserIdentifier = user;
    const SNBGSessionCharacters characters =
        ChooseCharacters(parms.bUseSessionCharacters, parms.SessionCharacters);
    // A tunnel that could not listen when the vault was defined is tried again now.
    CNBSVaultAgentMgr::GetInstance()->RetryTlsTunnel(parms.VaultName);
    if (const int refused =
            CNBSVaultAgentMgr::GetInstance()->RefusePlainVaultOnTunnelPort(parms.VaultName);
        refused != 0) {
      return refused;
    }
    std::shared_ptr<CNBSSessionInstance> instance;
    if (const int rc =
            Sessions().CreateSession(&parms.FileName, user, parms.VaultName, characters,
                                     parms.InstanceCharacters, instance, result, parms.SessionId);
        rc != 0) {
      return Failure(rc);
    }
    return 0;
  });
}

int CNBSVaultTransactionsMgr::CreateAgentSessionFromFile(
    const SNBGCreateSessionFromFileParms& parms, SNBGSessionFactoryResult& result) {
  return NBGBoundary([&]() -> int {
    CNBGI18NString user;
    if (const int rc = ReadCredFileUserName(parms.FileName, user); rc != 0) {
      return rc;
    }
    result.UserIdentifier = user;
    SNBGSessionCharacters characters =
        ChooseCharacters(parms.bUseSessionCharacters, parms.SessionCharacters);
    characters.SessionOptions &= ~static_cast<uint32_t>(kNBSClientKeepsSessionKey);
    CNBSVaultAgentMgr::GetInstance()->RetryTlsTunnel(parms.VaultName);
    if (const int refused =
            CNBSVaultAgentMgr::GetInstance()->RefusePlainVaultOnTunnelPort(parms.VaultName);
        refused != 0) {
      return refused;
    }
    std::shared_ptr<CNBSSessionInstance> instance;
    if (const int rc = Sessions().CreateAgentSession(parms.FileName, user, parms.VaultName,
                                                     characters, parms.InstanceCharacters, instance,
                                                     result, parms.SessionId);
        rc != 0) {
      return Failure(rc);
    }
    return 0;
  });
}

int CNBSVaultTransactionsMgr::CreateChildSession(const SNBGCreateChildSessionParms& parms,
                                                 SNBGSessionFactoryResult& result) {
  return NBGBoundary([&]() -> int {
    const SNBGSessionCharacters characters =
        ChooseCharacters(parms.bUseSessionCharacters, parms.SessionCharacters);
    std::shared_ptr<CNBSSessionInstance> instance;
    if (const int rc = Sessions().CreateChildSession(parms.AgentToken, parms.UserIdentifier,
                                                     characters, parms.InstanceCharacters, instance,
                                                     result, parms.SessionId, parms.bAdopt);
        rc != 0) {
      return Failure(rc);
    }
    return 0;
  });
}

int CNBSVaultTransactionsMgr::AttachSession(const SNBGExistingSession& parms,
                                            SNBGSessionFactoryResult& result) {
  return NBGBoundary([&]() -> int {
    const CNBGToken* token = parms.SessionToken.GetToken();
    const CNBGToken none;
    std::shared_ptr<CNBSSessionInstance> instance;
    const int rc = Sessions().AttachSession(parms.bReuseInstance, token != nullptr ? *token : none,
                                            parms.InstanceCharacters, instance, result);
    if (rc != 0) {
      return rc;
    }
    if (parms.RequestIdText.Length() != 0) {
      instance->SetRequestId(parms.RequestIdText);
    }
    return 0;
  });
}

int CNBSVaultTransactionsMgr::EndSession(const SNBGExistingSession& parms,
                                         SNBGSessionFactoryResult& result) {
  int rc = NBGBoundary([&] {
    const CNBGToken* token = parms.SessionToken.GetToken();
    return Sessions().EndSession(token != nullptr ? *token : CNBGToken());
  });
  if (rc != 0) {
    rc = Failure(rc);
  }
  result.VaultName = Stringic();
  result.UserName = CNBGI18NString();
  result.UserIdentifier = CNBGI18NString();
  result.Token = CNBGToken();
  result.bLoggedOn = false;
  return rc;
}

void CNBSVaultTransactionsMgr::NoteMissingCredFile(const CNBGWinFSFileName& path) {
  struct stat st = {};
  if (stat(path.Cstr(), &st) == 0) {
    return;
  }
  const int error = errno;
  const std::string reason =
      std::string(error == ENOENT ? "not found: " : "") + std::strerror(error);
  (void)CNBGError::Current().SetErrorWithMask(1, "NBSCF002E", path.Cstr(), reason.c_str());
}

int CNBSVaultTransactionsMgr::ReadCredFileUserName(const CNBGWinFSFileName& path,
                                                   CNBGI18NString& out_user) {
  out_user = CNBGI18NString();
  std::unique_ptr<CNBGFileLock> lock;
  try {
    lock = std::make_unique<CNBGFileLock>(path);
  } catch (...) {
    NBS_LOG(kClassName, 8, "Cannot lock user credential file %s. (reason 1)", path.Cstr());
    return -1;
  }
  if (const int rc = lock->LockShared(); rc != 0) {
    NBS_LOG(kClassName, 8, "Cannot lock user credential file %s. (reason: %d)", path.Cstr(), errno);
    NoteMissingCredFile(path);
    return rc;
  }
  CNBGCredFile* file = nullptr;
  auto clean_up = [&]() {
    delete file;
    file = nullptr;
    lock->Unlock();
  };
  try {
    CNBGCredFileFactory factory;
    int rc = factory.LoadCredFile(path, file, true, lock.get());
    if (rc == 0) {
      rc = file->Deserialize();
    }
    if (rc == 0) {
      rc = file->GetUserNameI18N(out_user);
    }
    clean_up();
    return rc != 0 ? Failure(rc) : 0;
  } catch (...) {
    NBS_LOG(kClassName, 8, "Unexepcted exception. Going to unlock credential file %s.",
            path.Cstr());
    clean_up();
    throw;
  }
}
