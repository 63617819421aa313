// The manager's side of the recovery behaviours: the relogon that makes a lost vault session
// again, and the transactions the behaviours run (keep-alive, safe open, user unlock).
#include <mutex>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbraserver/RecoveryBehaviors/NBSRecoveryBehaviors.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGSafeRequestRecords.h"
#include "records/SNBGSafeResultRecords.h"
#include "records/SNBGSessionRecords.h"
#include "records/SNBGUserRecords.h"

namespace {

// The logon types (session states) that a relogon can repeat without a credential file.
constexpr int kTokenLogonType = 2;
constexpr int kFullImpersonationType = 3;

}  // namespace

int CNBSSessionTransactionsMgr::RecoveryRelogon() {
  SNBGLogonFromCredFileParms from_file;
  SNBGImpersonateParms impersonate;
  SNBGLogonAsParms logon_as;
  SNBGLogonInfo info;
  int result = -1;
  SNBGSessionInstanceCharacters characters;
  m_instance->GetCharacters(characters);
  if ((characters.SessionInstanceOptions & kNBSInstanceRecoveryRelogon) == 0) {
    Log(__LINE__, 8, "Option Recovery Relogon - off.");
    return -1;
  }
  Log(__LINE__, 8, "Starting Recovery Relogon procedure.");
  CNBSSession& session = *m_instance->GetSession();
  // The first instance of the session to get here logs on again; the ones waiting behind it
  // find the session's newer logon and adopt it.
  std::lock_guard<CNBGCriticalSection> relogon(session.GetRelogonLock());
  const int32_t session_count = session.GetGeneration();
  const int32_t instance_count = m_instance->GetSyncCount();
  const CNBGWinFSFileName* file = session.GetCredentialFileName();
  if (instance_count < session_count) {
    Log(__LINE__, 8,
        "in recovery - duplicated session id [%d] is smaller than session id [%d] -> sync with "
        "session instead of logon",
        instance_count, session_count);
    result = m_instance->SyncWithSession(false);
  } else if (file != nullptr && file->Length() != 0) {
    Log(__LINE__, 8, "in recovery - duplicated session id is NOT smaller than session id -> call logon");
    from_file.ClientID = session.GetLogonClientId();
    from_file.bDisconnect = true;
    from_file.bAutoChangePassword = false;
    m_instance->GetCommServerBlock().FreeSeal();
    result = LogonFromCredFile(from_file, info);
    if (result != 0) {
      Record(__LINE__, "NBSTM001E", CNBGError::Current().GetLastErrorText().Cstr());
    }
  } else if (session.GetSessionState() == kFullImpersonationType) {
    Log(__LINE__, 8,
        "in recovery - duplicated session id is NOT smaller than session id -> call impersonate");
    result = Impersonate(impersonate, info);
    if (result != 0) {
      Record(__LINE__, "NBSTM002E");
    }
  } else if (session.GetSessionState() == kTokenLogonType) {
    Log(__LINE__, 8, "in recovery - duplicated session id is NOT smaller than session id -> call logon");
    CNBGI18NDestructibleString token = session.GetRelogonPassword();
    if (!token.IsEmpty()) {
      Log(__LINE__, 8, "Trying to recover token session");
      logon_as.ClientID = session.GetLogonClientId();
      logon_as.bToken = true;
      logon_as.bDisconnect = true;
      logon_as.FirstSecretI18N = token;
      m_instance->GetCommServerBlock().FreeSeal();
      result = LogonAs(logon_as, info);
      if (result != 0) {
        Record(__LINE__, "NBSTM001E", CNBGError::Current().GetLastErrorText().Cstr());
      }
    }
  }
  if (result == 0) {
    Log(__LINE__, 8, "Recovery Relogon ended successfully.");
    Log(__LINE__, 8, "After recovery duplicated session id [%d], session id [%d].",
        m_instance->GetSyncCount(), session.GetGeneration());
    if (CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
        agent != nullptr && agent->GetVaultMgr() != nullptr) {
      if (CNBSSocketPooling* pool =
              agent->GetVaultMgr()->FindSocketPool(MuscleString(GetVaultName().Cstr()))) {
        pool->CloseAllUnusedSockets();
      }
    }
  }
  return result;
}

std::unique_ptr<INBSRecoveryHost> CNBSSessionTransactionsMgr::CreateRecoveryHost(
    const std::shared_ptr<CNBSSessionInstance>& instance) {
  return std::unique_ptr<INBSRecoveryHost>(CreateForInstance(instance));
}

int CNBSSessionTransactionsMgr::RecoverySafeOpen(const SNBGSafeOpenParms& request,
                                                 SNBGSafe& out_safe, bool bypass_cache) {
  if (bypass_cache) {
    m_instance->DisableMDCOnce(true);
  }
  const int rc = SafeOpen(request, out_safe);
  if (bypass_cache) {
    m_instance->DisableMDCOnce(false);
  }
  return rc;
}

int CNBSSessionTransactionsMgr::RecoveryUserUnlock() {
  SNBGUserUnlockParms parms;
  SNBGSessionTransactionGenericResult result;
  return UserUnlock(parms, result);
}
