#include "nimbraserver/RecoveryBehaviors/CNBSRecoveryBehavior.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <string_view>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/RecoveryBehaviors/NBSRecoveryBehaviors.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/agent/NBSAgentLog.h"
#include "records/SNBGSafeRequestRecords.h"
#include "records/SNBGSafeResultRecords.h"

namespace {

// The operations whose second run changes nothing at the vault that the first run (carried out
// or not) changed: they read, or they only open or close the user's view of a safe.
constexpr std::string_view kRepeatableOperations[] = {
    "TSSVCAreasList", "TSSVCCanUserLogon", "TSSVCConfirmationStatusList",
    "TSSVCDepartmentsList", "TSSVCFileDetails", "TSSVCFileFetch", "TSSVCFileListCategories",
    "TSSVCFileLog", "TSSVCFileReadBlock", "TSSVCFilesList", "TSSVCFileVersions",
    "TSSVCFindFiles", "TSSVCFindFilesEx", "TSSVCFindFilesStats", "TSSVCFindRecordings",
    "TSSVCFindUser", "TSSVCFoldersList", "TSSVCGetAccountMetadata",
    "TSSVCGetLDAPConfigurationData", "TSSVCGetLicenseInformation", "TSSVCGetPasswordObject",
    "TSSVCGetTransferFileDetails", "TSSVCGetUserDetailsByIdentifier",
    "TSSVCGetUserSSHPublicKeys", "TSSVCGetVaultInfo", "TSSVCGroupDetails", "TSSVCIAmAlive",
    "TSSVCObjectLDAPBranchesList", "TSSVCReqList", "TSSVCRulesList",
    "TSSVCSafeBackupFilesList", "TSSVCSafeClose", "TSSVCSafeDetails", "TSSVCSafeFileCategoriesList",
    "TSSVCSafeList", "TSSVCSafeLog", "TSSVCSafeOneList", "TSSVCSafeOpen", "TSSVCSafeOwners",
    "TSSVCSafesEventsList", "TSSVCStationsList", "TSSVCSumLog", "TSSVCUserDetails",
    "TSSVCUserLog", "TSSVCUserSafesList", "TSSVCUsersList", "TSSVCWaitForReplication",
};

int32_t Number(const char* code) { return CNBGMessages::CodeToNumber(code); }

}  // namespace

// --- The host's defaults ---

bool INBSRecoveryHost::IsRoutedSessionKeyError(int number) {
  CNBSSessionInstance& instance = GetSessionInstance();
  return instance.GetSession()->IsRoutedSession() && instance.IsRouted() &&
         (number == Number("NBSTM045E") || number == Number("NBSTM030E") ||
          number == Number("NBSTM031E"));
}

bool INBSRecoveryHost::IsMasterConnectionLost() {
  CNBSSessionInstance& instance = GetSessionInstance();
  return IsVaultDistributed() && instance.IsRouted() &&
         !instance.GetCommServerBlockOfKind(true).IsLoggedOn();
}

// --- The base ---

void CNBSRecoveryBehavior::RunRecovery() {
  Recover();
  m_recoveryRun = true;
}

bool CNBSRecoveryBehavior::IsRecoverableOnce() {
  return !m_recoveryRun && IsRecoverableError();
}

void CNBSRecoveryBehavior::ClearOutcome() {
  m_status = 0;
  m_repeatTransaction = false;
  m_stopRecovery = false;
}

bool CNBSRecoveryBehavior::HasInstanceOption(CNBSSessionInstance& instance, uint32_t bit) {
  SNBGSessionInstanceCharacters characters;
  instance.GetCharacters(characters);
  return (characters.SessionInstanceOptions & bit) != 0;
}

bool CNBSRecoveryBehavior::MayHaveBeenApplied() const {
  if (!m_context.comm_error) {
    return false;
  }
  // These two are the vault's own answer that it does not know the session: it refused the
  // request.
  const int32_t code = CNBGError::Current().GetLastErrorNumberOf("QEL");
  return code != Number("QELTS134I") && code != Number("QELTS098I");
}

bool CNBSRecoveryBehavior::IsSafeToRepeat() const {
  const std::string_view name(m_context.operation_name.Cstr());
  for (std::string_view repeatable : kRepeatableOperations) {
    if (name == repeatable) {
      return true;
    }
  }
  return false;
}

void CNBSRecoveryBehavior::Log(const char*, uint32_t mask, const char* format, ...) const {
  char line[1024];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  NBS_LOG(ClassName(), mask, "%s", line);
}

int CNBSRecoveryBehavior::SafeOpenInRecovery(bool bypass_cache) {
  if (m_manager.DoesSafeOpenNeedConfirm(m_safeName)) {
    Log("Nimb", 8, "Cannot open safe in recovery, because it needs confirmation.");
    return -1;
  }
  SNBGSafeOpenParms parms;
  parms.SafeName = m_safeName;
  SNBGSafe safe;
  Log("Nimb", 2, "Transaction [%s] - RecoverAfterTransFailure: Generate SafeOpen.",
      m_context.operation_name.Cstr());
  return m_manager.RecoverySafeOpen(parms, safe, bypass_cache);
}

void CNBSRecoveryBehavior::RecoverAfterTransFailure() {
  ClearOutcome();
  m_context.agent_session_restored = false;
  CNBSSessionInstance& instance = m_manager.GetSessionInstance();
  const bool reopen_safe = m_safeName.NotEqualsNoCase(Stringic("")) &&
                           HasInstanceOption(instance, kNBSInstanceRecoverSafe);
  // After a relogon: the safe reopened, and the transaction repeated unless its first run may
  // have been carried out by the vault and is not one that may run twice.
  auto repeat_after_relogon = [&] {
    m_repeatTransaction = true;
    if (reopen_safe && SafeOpenInRecovery(false) != 0) {
      m_repeatTransaction = false;
      m_stopRecovery = true;
      Log("QEL", 8,
          "Safe Open recovery after RecoverSession not successful - do not repeat transaction.");
      return;
    }
    if (MayHaveBeenApplied() && !IsSafeToRepeat()) {
      m_repeatTransaction = false;
      m_stopRecovery = true;
      Log("QEL", 8,
          "Transaction [%s] may have been carried out before the connection failed - session "
          "recovered, transaction not repeated.",
          m_context.operation_name.Cstr());
    }
  };
  if (m_manager.RecoveryRelogon() == 0) {
    repeat_after_relogon();
    return;
  }
  const std::shared_ptr<CNBSSessionInstance>& agent = instance.GetAgentInstance();
  if (agent == nullptr) {
    m_stopRecovery = true;
    return;
  }
  const int saved_routing = agent->GetRoutingState();
  agent->SetRoutingState(instance.GetRoutingState());
  std::unique_ptr<INBSRecoveryHost> agent_manager = m_manager.CreateRecoveryHost(agent);
  if (agent_manager != nullptr) {
    if (agent->IsLoggedOn()) {
      if (agent_manager->SendIAmAlive() != 0) {
        Log("QEL", 8, "Agent recovery not successful - do not repeat transaction.");
      } else {
        m_context.agent_session_restored = true;
      }
    } else if (!HasInstanceOption(*agent, kNBSInstanceRecoverAgentNeverLoggedOn)) {
      Log("QEL", 8,
          "Agent recovery skipped because it was never logged on- do not repeat transaction.");
    } else if (agent_manager->RecoveryRelogon() != 0) {
      Log("QEL", 8, "Agent recovery not successful - do not repeat transaction.");
    } else {
      m_context.agent_session_restored = true;
    }
  }
  if (m_context.agent_session_restored) {
    if (m_manager.RecoveryRelogon() == 0) {
      repeat_after_relogon();
    } else {
      const std::string_view name(m_context.operation_name.Cstr());
      const CNBGWinFSFileName* file = instance.GetSession()->GetCredentialFileName();
      const bool has_file = file != nullptr && file->Length() != 0;
      if ((name == "TSSVCFullImpersonateEx" || name == "TSSVCPartImpersonate" ||
           name == "TSSVCTokenPartImpersonate") &&
          !has_file) {
        m_repeatTransaction = true;
        Log("QEL", 8,
            "Agent Session recovery succeeded but user session recovery failed in "
            "Impersonation - try to repeat transaction anyway.");
      } else {
        m_stopRecovery = true;
      }
    }
  }
  agent->SetRoutingState(saved_routing);
}

// --- The behaviours ---

bool RecoverZeroSocketsBehavior::IsApplicable() {
  return !HasInstanceOption(m_manager.GetSessionInstance(), kNBSInstanceNoZeroSocketsRecovery) &&
         !m_manager.IsVaultDistributed();
}

bool RecoverZeroSocketsBehavior::IsRecoverableError() {
  // After a communication-session error the session is gone, not only the sockets. A socket
  // reset (QELCM027S) is left to the session recovery: the request may have reached the vault.
  if (m_context.comm_error && m_context.comm_session_error) {
    return false;
  }
  return CNBGError::Current().GetLastErrorNumberOf("QEL") == Number("QELPE266E");
}

void RecoverZeroSocketsBehavior::Recover() {
  ClearOutcome();
  const std::string_view name(m_context.operation_name.Cstr());
  const bool impersonation = name == "TSSVCFullImpersonateEx" || name == "TSSVCPartImpersonate" ||
                             name == "TSSVCTokenPartImpersonate";
  CNBSSessionInstance& own = m_manager.GetSessionInstance();
  CNBSSessionInstance* instance =
      impersonation && own.GetAgentInstance() != nullptr ? own.GetAgentInstance().get() : &own;
  if (impersonation || m_manager.GetOpenBundle() == nullptr) {
    CNBSCommServerBlock& block = instance->GetCommServerBlock();
    if (block.GetSocketsFromPool() != 0) {
      block.ReturnSocketsToPool();
      m_stopRecovery = true;
      return;
    }
    Log("QEL", 8,
        "previous run we failed on comm error so now we try to run with zeroed sockets (we close "
        "sockects we got from pool)");
    block.CloseSockets();
    block.ReturnSocketsToPool();
    m_context.take_pooled_sockets = false;
  }
  m_repeatTransaction = true;
}

bool RecoverSessionBehavior::IsApplicable() { return true; }

bool RecoverSessionBehavior::IsRecoverableError() {
  const int32_t code = CNBGError::Current().GetLastErrorNumberOf("QEL");
  if (m_context.comm_error) {
    CNBSSessionInstance& instance = m_manager.GetSessionInstance();
    if (code == Number("QELCM012S") &&
        HasInstanceOption(instance, kNBSInstanceTimeoutNotRecoverable)) {
      int32_t addresses = 0;
      if (CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
          agent != nullptr && agent->GetVaultMgr() != nullptr) {
        if (CNBSVault* vault = agent->GetVaultMgr()->FindVault(instance.GetVaultName())) {
          addresses = vault->GetAddressCount();
        }
      }
      const bool refresh =
          (instance.GetSession()->GetCharacters().SessionOptions & kNBSSessionRefreshVaultAddress) !=
          0;
      if (!(addresses > 1 && refresh)) {
        Log("QEL", 8, "Timeout error (code = %d) is not recoverable.", code);
        return false;
      }
    }
    return true;
  }
  const int32_t newest = CNBGError::Current().GetLastErrorNumber();
  if (m_manager.IsRoutedSessionKeyError(newest)) {
    Log("QEL", 8, "Session rceovery is performed due to error with the session key. error = %ld",
        static_cast<long>(newest));
    return true;
  }
  return false;
}

void RecoverSessionBehavior::Recover() { RecoverAfterTransFailure(); }

bool RecoverSafeBehavior::IsApplicable() {
  return HasInstanceOption(m_manager.GetSessionInstance(), kNBSInstanceRecoverSafe);
}

bool RecoverSafeBehavior::IsRecoverableError() {
  if (CNBGError::Current().GetLastErrorNumberOf("QEL") != Number("QELTS023E")) {
    return false;
  }
  if (!m_safeName.NotEqualsNoCase(Stringic(""))) {
    Log("QEL", 8, "Cannot recover closed safe - safe name is NULL (errmsg = %s).",
        CNBGError::Current().GetLastErrorTextOf("QEL").Cstr());
    return false;
  }
  return true;
}

void RecoverSafeBehavior::Recover() {
  ClearOutcome();
  if (SafeOpenInRecovery(true) != 0) {
    m_stopRecovery = true;
    Log("QEL", 8, "Safe Open recovery not successful - do not repeat transaction.");
    return;
  }
  m_repeatTransaction = true;
  Log("QEL", 8, "Safe Open recovery successful - repeat transaction.");
}

bool RecoverUserUnlockBehavior::IsApplicable() {
  return HasInstanceOption(m_manager.GetSessionInstance(), kNBSInstanceRecoverUserUnlock);
}

bool RecoverUserUnlockBehavior::IsRecoverableError() {
  return CNBGError::Current().GetLastErrorNumberOf("QEL") == Number("QELTS093E");
}

void RecoverUserUnlockBehavior::Recover() {
  ClearOutcome();
  if (m_manager.RecoveryUserUnlock() != 0) {
    m_stopRecovery = true;
    Log("Nimb", 8, "User Unlock recovery not successful - do not repeat transaction.");
    return;
  }
  m_repeatTransaction = true;
  Log("Nimb", 8, "User Unlock recovery successful - repeat transaction.");
}

bool RecoverVaultPromotedBehavior::IsApplicable() {
  return m_manager.GetSessionInstance().IsRouted();
}

bool RecoverVaultPromotedBehavior::IsRecoverableError() { return m_manager.CheckVaultPromotion(); }

void RecoverVaultPromotedBehavior::Recover() {
  ClearOutcome();
  m_manager.PromoteSessionsToMaster(false);
  m_context.comm_block_replaced = true;
  if (MayHaveBeenApplied() && !IsSafeToRepeat()) {
    m_stopRecovery = true;
    Log("QEL", 8,
        "Transaction [%s] may have been carried out before the connection failed - vault "
        "promotion followed, transaction not repeated.",
        m_context.operation_name.Cstr());
    return;
  }
  m_repeatTransaction = true;
  Log("QEL", 8, "Vault promotion recovery successful - repeat transaction.");
}

bool RecoverVaultMovedToSatelliteBehavior::IsApplicable() {
  return m_manager.IsVaultDistributed() && m_manager.GetSessionInstance().IsRouted();
}

bool RecoverVaultMovedToSatelliteBehavior::IsRecoverableError() {
  return m_manager.IsMasterConnectionLost();
}

void RecoverVaultMovedToSatelliteBehavior::Recover() { RecoverAfterTransFailure(); }

std::unique_ptr<CNBSRecoveryBehavior> NBSCreateRecoveryBehavior(NBSRecoveryKind kind,
                                                                INBSRecoveryHost& manager,
                                                                RecoveryContext& context,
                                                                const Stringic& safe_name) {
  switch (kind) {
    case NBSRecoveryKind::kZeroSockets:
      return std::make_unique<RecoverZeroSocketsBehavior>(manager, context, safe_name);
    case NBSRecoveryKind::kSession:
      return std::make_unique<RecoverSessionBehavior>(manager, context, safe_name);
    case NBSRecoveryKind::kSafe:
      return std::make_unique<RecoverSafeBehavior>(manager, context, safe_name);
    case NBSRecoveryKind::kUserUnlock:
      return std::make_unique<RecoverUserUnlockBehavior>(manager, context, safe_name);
    case NBSRecoveryKind::kVaultPromoted:
      return std::make_unique<RecoverVaultPromotedBehavior>(manager, context, safe_name);
    case NBSRecoveryKind::kVaultMovedToSatellite:
      break;
  }
  return std::make_unique<RecoverVaultMovedToSatelliteBehavior>(manager, context, safe_name);
}
