#include "dorix/ClientSessionHolder.h"

#include <cstdio>

#include "dorix/MessageText.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/RecoveryBehaviors/NBSRecoveryBehaviors.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultTransactionsMgr.h"
#include "nimbraserver/agent/INBSessionFactory.h"
#include "records/SNBGSessionRecords.h"

namespace {

constexpr char kClassName[] = "class ClientSessionHolder";

// The options of the session instance each LOGON makes: pooled connections, and the recoveries a
// statement needs to answer after the vault lost its session or its address (log on again, from
// the credential file, at the next address), locked the user (unlock with the credential file's
// password) or closed the safe (open it again). Only the pool would leave every statement of such
// a session to fail until a new LOGON. 0x40 is read only on an agent's instance, which a session
// of the session server never has.
constexpr uint32_t kLogonInstanceOptions =
    uint32_t{kNBSInstanceUsesSocketPool} | uint32_t{kNBSInstanceRecoveryRelogon} |
    uint32_t{kNBSInstanceRecoverUserUnlock} | uint32_t{kNBSInstanceRecoverSafe} |
    uint32_t{kNBSInstanceRecoverAgentNeverLoggedOn};
static_assert(kLogonInstanceOptions == 0x5D);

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
  if (current_.session == nullptr) {
    NBG_RECORD(kClassName, "NBSTM006E");
  }
  return current_.session.get();
}

namespace {

bool NamesOther(const char* named, const std::string& own) {
  return named != nullptr && named[0] != '\0' &&
         !Stringic(named).EqualsNoCase(MuscleString(own.c_str()));
}

}  // namespace

bool ClientSessionHolder::NamesOwnUser(const char* user) const {
  return current_.session == nullptr || !NamesOther(user, current_.user);
}

bool ClientSessionHolder::IsSessionOf(const char* vault, const char* user) const {
  return current_.session != nullptr && vault != nullptr && vault[0] != '\0' && user != nullptr &&
         user[0] != '\0' && !NamesOther(vault, current_.vault) && !NamesOther(user, current_.user);
}

int ClientSessionHolder::CheckNamedSession(const char* vault, const char* user) const {
  if (current_.session == nullptr) {
    return 0;
  }
  const auto names_other = NamesOther;
  const bool other_vault = names_other(vault, current_.vault);
  const bool other_user = names_other(user, current_.user);
  if (!other_vault && !other_user) {
    return 0;
  }
  // What the statement named, escaped: the names are typed by the user and go to the log too.
  std::string named;
  if (vault != nullptr && vault[0] != '\0') {
    named = "Vault [" + printable_text(vault) + "]";
  }
  if (user != nullptr && user[0] != '\0') {
    named += (named.empty() ? "" : " and ") + std::string("user [") + printable_text(user) + "]";
  }
  NBG_RECORD(kClassName, "NBSSM009E", named.c_str(), printable_text(current_.vault).c_str(),
             printable_text(current_.user).c_str());
  return -1;
}

int ClientSessionHolder::Open(const char* vault, const char* user, const char* logon_file) {
  // A session still kept aside from an earlier Open() that nobody decided on is ended.
  EndHeld(previous_);
  previous_ = std::move(current_);
  current_ = Held();
  INBSessionFactory* factory = Factory();
  if (factory == nullptr) {
    RestorePrevious();
    return NBG_RECORD(kClassName, "NBSTM006E");
  }
  SNBGSessionFactoryResult result;
  const auto create = [&]() {
    if (logon_file != nullptr && logon_file[0] != '\0') {
      SNBGCreateSessionFromFileParms parms;
      parms.VaultName = vault;
      parms.FileName = logon_file;
      parms.InstanceCharacters.SessionInstanceOptions = kLogonInstanceOptions;
      return factory->CreateSessionFromFile(parms, result);
    }
    SNBGCreateSessionParms parms;
    parms.VaultName = vault;
    parms.i18nUserIdentifier.AssignUTF8(user);
    parms.InstanceCharacters.SessionInstanceOptions = kLogonInstanceOptions;
    return factory->CreateSession(parms, result);
  };
  int rc = create();
  if (rc < 0 && previous_.session != nullptr &&
      (rc == CNBGMessages::CodeToNumber("NBSSM002E") ||
       rc == CNBGMessages::CodeToNumber("NBSSM004E"))) {
    // The session layer keeps one session per vault and user, and the kept one logged on
    // another way (a password against a credential file, another file): it is ended first, as
    // the new logon cannot share it.
    EndHeld(previous_);
    CNBGError::Current().Clear();
    rc = create();
  }
  if (rc < 0) {
    const CNBGError saved = CNBGError::Current();
    RestorePrevious();
    CNBGError::Current() = saved;
    return rc;
  }
  current_.token = result.Token;
  rc = NBGBoundary([&]() -> int {
    current_.session = std::make_unique<CNBCSession>(current_.token);
    current_.vault = vault;
    current_.from_file = logon_file != nullptr && logon_file[0] != '\0';
    // A session from a credential file is the file's user's, whatever the statement's USER.
    const char* file_user = current_.from_file ? result.UserIdentifier.GetUTF8() : nullptr;
    current_.user = file_user != nullptr && file_user[0] != '\0' ? file_user : user;
    return 0;
  });
  if (rc < 0) {
    // The session layer's session has no client session over it: end it again.
    const CNBGError saved = CNBGError::Current();
    try {
      SNBGExistingSession end;
      end.SessionToken = CNBGSessionToken(current_.token);
      SNBGSessionFactoryResult ended;
      factory->EndSession(end, ended);
    } catch (...) {
    }
    current_ = Held();
    RestorePrevious();
    CNBGError::Current() = saved;
  }
  return rc;
}

void ClientSessionHolder::set_vault_version(const char* dotted) {
  current_.version = VERSION_ANY;
  unsigned part[4] = {};
  char end = '\0';
  if (dotted != nullptr &&
      std::sscanf(dotted, "%u.%u.%u.%u%c", &part[0], &part[1], &part[2], &part[3], &end) == 4 &&
      part[0] < kBinVersionAnyPart && part[1] < kBinVersionAnyPart &&
      part[2] < kBinVersionAnyPart && part[3] < kBinVersionAnyPart) {
    BinVersionInit(current_.version, static_cast<int>(part[0]), static_cast<int>(part[1]),
                   static_cast<int>(part[2]), static_cast<int>(part[3]));
  }
}

void ClientSessionHolder::KeepNew() noexcept { EndHeld(previous_); }

void ClientSessionHolder::RestorePrevious() noexcept {
  EndHeld(current_);
  current_ = std::move(previous_);
  previous_ = Held();
}

void ClientSessionHolder::KeepChallenged() noexcept {
  EndHeld(challenged_);
  challenged_ = std::move(current_);
  current_ = std::move(previous_);
  previous_ = Held();
}

bool ClientSessionHolder::ResumeChallenged(const char* vault, const char* user) {
  if (challenged_.session == nullptr || challenged_.vault != (vault != nullptr ? vault : "") ||
      challenged_.user != (user != nullptr ? user : "")) {
    return false;
  }
  EndHeld(previous_);
  previous_ = std::move(current_);
  current_ = std::move(challenged_);
  challenged_ = Held();
  return true;
}

void ClientSessionHolder::End() noexcept {
  EndHeld(challenged_);
  EndHeld(previous_);
  EndHeld(current_);
}

void ClientSessionHolder::EndHeld(Held& held) noexcept {
  if (held.session == nullptr) {
    held = Held();
    return;
  }
  held.session.reset();
  try {
    if (INBSessionFactory* factory = Factory(); factory != nullptr) {
      SNBGExistingSession parms;
      parms.SessionToken = CNBGSessionToken(held.token);
      SNBGSessionFactoryResult result;
      // A failure here (the vault gone) leaves nothing to undo: the session is dropped anyway.
      factory->EndSession(parms, result);
    }
  } catch (...) {
  }
  held = Held();
}
