// The unlock of the session's own user: the vault is asked to let a locked user go on, and it
// first makes the user prove its identity again by the method of the session's logon. A
// Windows-authentication session proves itself with a fresh ticket of the machine's
// NT-authentication agent. Otherwise the password is the request's, or, when the request brings
// none, the one kept in the session's credential file -- its new password first, since the
// vault may already hold it, then the current one when the vault refused the new one as wrong.
// A password rotation of this thread that holds the file under its exclusive lock (and reached
// the unlock through recovery) is not waited for: the file is read without the lock then. The
// passwords live only in wiping strings.
#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGFileLock.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/credfiles/CNBGCredFile.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/PasswordSecretFile.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/CredFileThreadHold.h"
#include "nimbraserver/transactions/NBSOperationClasses.h"
#include "nimbraserver/transactions/NBSTransactionLockHold.h"
#include "records/SNBGUserRecords.h"
#include "records/SNBGVaultRecords.h"

namespace {

// The session's logon type of a Windows-authentication logon: it has no password to give.
constexpr int kLogonTypeNTAuth = 7;

}  // namespace

int CNBSSessionTransactionsMgr::UserUnlock(const SNBGUserUnlockParms& request,
                                           SNBGSessionTransactionGenericResult&) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle("UserUnlock"); rc != 0) {
    return rc;
  }
  CNBSSession& session = *m_instance->GetSession();
  NBSTransactionLockHold hold(session);
  SNBGUserUnlockParms asked(request);
  CNBGI18NDestructibleString current(asked.GetPasswordI18N());
  CNBGI18NDestructibleString next;
  if (current.GetLength() == 0 && session.GetSessionState() != kLogonTypeNTAuth) {
    if (const int rc = ReadUnlockPasswords(current, next); rc != 0) {
      return rc;
    }
  }
  const int rc = UnlockUserCore(current, next, request);
  if (session.IsRoutedSession() && !m_instance->IsRouted() &&
      m_instance->SwitchToRoutedIfMasterAvailable()) {
    if (UnlockUserCore(current, next, request) != 0) {
      Log(__LINE__, 8, "Cannot unlock routed session. Error is ignored.");
    }
    m_instance->SetRoutingState(0);
  }
  return rc;
}

int CNBSSessionTransactionsMgr::ReadUnlockPasswords(CNBGI18NDestructibleString& current,
                                                    CNBGI18NDestructibleString& next) {
  CNBSSession& session = *m_instance->GetSession();
  const CNBGWinFSFileName* path = session.GetCredentialFileName();
  if (path == nullptr || path->Length() == 0) {
    Log(__LINE__, 8, "Cannot unlock user without credential file.");
    return -1;
  }
  // A password rotation of this thread (reached through recovery, on this manager or on one of
  // its own) holds the file exclusively: it is read as it stands.
  std::unique_ptr<CNBGFileLock> lock;
  if (CredFileThreadHold::Find(*path) == nullptr) {
    try {
      lock = std::make_unique<CNBGFileLock>(*path);
    } catch (const std::bad_alloc&) {
      Log(__LINE__, 8, "Cannot lock user credential file.");
      return -1;
    }
    if (const int rc = lock->LockShared(); rc != 0) {
      return rc;
    }
  }
  NBGValidationSet identity;
  identity.ClientApp = session.GetLogonClientId().Cstr();
  CNBGCredFileFactory factory;
  CNBGCredFile* loaded = nullptr;
  // Without a lock of its own here the rotation holds the file exclusively.
  int rc = factory.LoadCredFileWithAttributes(*path, loaded, true, identity, NBGValidationSet(),
                                              lock.get());
  std::unique_ptr<CNBGCredFile> file(loaded);
  if (rc == 0) {
    rc = file->Deserialize();
  }
  if (lock != nullptr) {
    if (const int unlocked = lock->Unlock(); unlocked != 0 && rc == 0) {
      rc = unlocked;
    }
    lock.reset();
  }
  if (rc != 0) {
    return rc;
  }
  int logon_class = kCredLogonClassNone;
  (void)file->GetConversionClass(logon_class);
  if (logon_class != kCredLogonClassPassword && logon_class != kCredLogonClassToken) {
    Log(__LINE__, 8, "Cannot unlock user. Session Credential file missing password.");
    return -1;
  }
  CNBGI18NString file_user;
  (void)file->GetUserNameI18N(file_user);
  if (CNBSSessionMgr::CompareNames(file_user, m_instance->GetUserName()) != 0) {
    Log(__LINE__, 8, "Cannot unlock user. Session username differs than Credential file username.");
    return -1;
  }
  (void)file->LoadVerificationAttributes();
  auto* password_file = dynamic_cast<PasswordSecretFile*>(file.get());
  if (password_file == nullptr) {
    Log(__LINE__, 8, "Cannot convert to Version 3 password Credential file.");
    return Record(__LINE__, "NBSTM073E");
  }
  if ((rc = password_file->GetPassword(current)) != 0) {
    Log(__LINE__, 8, "Cannot decrypt password from Credential file.");
    return rc;
  }
  (void)password_file->GetNewPassword(next);
  return 0;
}

int CNBSSessionTransactionsMgr::FetchUnlockTicket(CNBSTSSVCUserUnlock& operation) {
  const CNBSVault* vault =
      CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->FindVault(GetVaultName());
  if (vault == nullptr) {
    return Record(__LINE__, "NBSVM006E", GetVaultName().Cstr());
  }
  // A Windows-authentication session proves itself again with a fresh ticket of the machine's
  // agent for the vault, as its logon did.
  const SNBGVaultDetails& details = vault->GetDetails();
  NBSUnlockCredentials& own = operation.GetOwnRecord();
  int length = static_cast<int>(sizeof(own.nt_ticket));
  if (const int code = CNBGCryptoSvcs::GetInstance()->GetNTAuthTicket(
          details.NTAuthAgentKeyFile.Cstr(), details.NTAuthAgentName.Cstr(),
          static_cast<int>(details.Timeout) * 1000, own.nt.Key, own.nt_ticket, &length);
      code != 0) {
    return RecordNTAuthTicketFailure(__LINE__, code, details.NTAuthAgentKeyFile.Cstr());
  }
  own.nt.pIdentity = own.nt_ticket;
  own.nt.iIdentityLength = length;
  return 0;
}

int CNBSSessionTransactionsMgr::UnlockUserCore(const CNBGI18NDestructibleString& current_password,
                                               const CNBGI18NDestructibleString& new_password,
                                               const SNBGUserUnlockParms& request) {
  const CNBGI18NString user(m_instance->GetUserName());
  const Comm_server_block* block = GetSessionBlock();
  const int32_t auth_kind = block != nullptr ? block->iAuthKind : 0;
  auto run = [&](const CNBGI18NDestructibleString& secret) {
    auto operation = std::make_unique<CNBSTSSVCUserUnlock>(*this, request);
    if (!SetUnlockCredentials(*operation, user, secret, auth_kind,
                              m_instance->GetRadiusChallengeState())) {
      return -1;
    }
    if (auth_kind == kAuthKindChallengeKey) {
      if (const int rc = FetchUnlockTicket(*operation); rc != 0) {
        return rc;  // nothing was sent
      }
    }
    const int rc = RunOperation(*operation);
    if (IsBundleOpen()) {
      (void)operation.release();  // the open bundle holds it now
    }
    if (rc == 0) {
      // The unlock gave the instance a new session key: the session and its other instances
      // go on with it.
      (void)m_instance->PublishToSession();
    }
    return rc;
  };
  // The unlock a password change of this thread needed: which password the vault took tells
  // the change what the vault holds.
  const CNBGWinFSFileName* path = m_instance->GetSession()->GetCredentialFileName();
  CredFileThreadHold* change = path != nullptr ? CredFileThreadHold::Find(*path) : nullptr;
  CNBGI18NDestructibleString first(new_password);
  if (first.GetLength() > 0) {
    const int rc = run(first);
    if (rc == 0 && change != nullptr) {
      change->NoteLogon(true);
    }
    if (rc == 0 || CNBGError::Current().GetLastErrorNumberOf("QEL") !=
                       CNBGMessages::CodeToNumber("QELTS004E")) {
      return rc;
    }
  }
  const int rc = run(current_password);
  if (rc == 0 && change != nullptr) {
    change->NoteLogon(false);
  }
  return rc;
}
