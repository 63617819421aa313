#include "dorix/ClientSessionHolder.h"

#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/agent/INBSessionFactory.h"
#include "records/SNBGSessionRecords.h"

namespace {

constexpr char kClassName[] = "class ClientSessionHolder";

INBSessionFactory* Factory() {
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  return agent == nullptr ? nullptr : agent->GetVaultTransactionsMgr();
}

}  // namespace

ClientSessionHolder& ClientSessionHolder::Instance() {
  static ClientSessionHolder holder;
  return holder;
}

CNBCSession* ClientSessionHolder::CurrentOrFail() {
  if (session_ == nullptr) {
    NBG_RECORD(kClassName, "NBSTM006E");
  }
  return session_.get();
}

int ClientSessionHolder::Open(const char* vault, const char* user, const char* logon_file) {
  End();
  INBSessionFactory* factory = Factory();
  if (factory == nullptr) {
    return NBG_RECORD(kClassName, "NBSTM006E");
  }
  SNBGSessionFactoryResult result;
  int rc = 0;
  if (logon_file != nullptr && logon_file[0] != '\0') {
    SNBGCreateSessionFromFileParms parms;
    parms.VaultName = vault;
    parms.FileName = logon_file;
    rc = factory->CreateSessionFromFile(parms, result);
  } else {
    SNBGCreateSessionParms parms;
    parms.VaultName = vault;
    parms.i18nUserIdentifier.AssignUTF8(user);
    rc = factory->CreateSession(parms, result);
  }
  if (rc < 0) {
    return rc;
  }
  token_ = result.Token;
  return NBGBoundary([&]() -> int {
    try {
      session_ = std::make_unique<CNBCSession>(token_);
    } catch (...) {
      // The session layer's session has no client session over it: end it again.
      SNBGSessionParms end;
      end.Token = token_;
      SNBGSessionFactoryResult ended;
      factory->EndSession(end, ended);
      token_ = CNBGToken();
      throw;
    }
    vault_ = vault;
    user_ = user;
    return 0;
  });
}

void ClientSessionHolder::End() noexcept {
  if (session_ == nullptr) {
    return;
  }
  session_.reset();
  try {
    if (INBSessionFactory* factory = Factory(); factory != nullptr) {
      SNBGSessionParms parms;
      parms.Token = token_;
      SNBGSessionFactoryResult result;
      // A failure here (the vault gone) leaves nothing to undo: the session is dropped anyway.
      factory->EndSession(parms, result);
    }
  } catch (...) {
  }
  token_ = CNBGToken();
  vault_.clear();
  user_.clear();
}
