// The manager's side of the recovery behaviours: the relogon that makes a lost vault session
// again, and the transactions the behaviours run (keep-alive, safe open, user unlock).
#include <openssl/crypto.h>

#include <cstring>
#include <mutex>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/crypto/tscrypto_symseal.h"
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
#include "qelglbl/transport/Comm_server_block.h"

namespace {

// The logon types (session states) that a relogon can repeat without a credential file.
constexpr int kTokenLogonType = 2;
constexpr int kFullImpersonationType = 3;

// What ends the session a relogon replaces: its seal and its identity at the vault. The relogon
// starts without them; one that fails puts them back, so that the logoff that follows (a failed
// LOGON's, say) can still end the session, which the vault keeps across connections. A
// successful relogon leaves them to go with this.
class ReplacedSessionKeep {
 public:
  explicit ReplacedSessionKeep(Comm_server_block* block) : block_(block) {
    if (block_ == nullptr) {
      return;
    }
    seal_ = block_->pSeal;
    block_->pSeal = nullptr;
    std::memcpy(key_, block_->SessionKeyMaterial, sizeof key_);
    std::memcpy(ticket_, block_->SessionTicket, sizeof ticket_);
    std::memcpy(info_, block_->VaultInfo, sizeof info_);
    std::memcpy(info_extra_, block_->VaultInfoExtra, sizeof info_extra_);
    std::memcpy(separator_, block_->szSeparator, sizeof separator_);
    sym_algorithm_ = block_->iSymAlgorithmId;
    hash_algorithm_ = block_->iHashAlgorithmId;
    user_index_ = block_->iUserIndex;
    client_index_ = block_->iClientIndex;
    auth_kind_ = block_->iAuthKind;
  }
  ~ReplacedSessionKeep() {
    OPENSSL_cleanse(key_, sizeof key_);
    OPENSSL_cleanse(ticket_, sizeof ticket_);
    tscrypto_symseal_free(&seal_);
  }
  ReplacedSessionKeep(const ReplacedSessionKeep&) = delete;
  ReplacedSessionKeep& operator=(const ReplacedSessionKeep&) = delete;

  // The relogon failed: the block serves the replaced session again (on a new connection).
  void PutBack() {
    if (block_ == nullptr || seal_ == nullptr) {
      return;
    }
    FreeCommBlockSeal(block_);
    block_->pSeal = seal_;
    seal_ = nullptr;
    std::memcpy(block_->SessionKeyMaterial, key_, sizeof key_);
    std::memcpy(block_->SessionTicket, ticket_, sizeof ticket_);
    std::memcpy(block_->VaultInfo, info_, sizeof info_);
    std::memcpy(block_->VaultInfoExtra, info_extra_, sizeof info_extra_);
    std::memcpy(block_->szSeparator, separator_, sizeof separator_);
    block_->iSymAlgorithmId = sym_algorithm_;
    block_->iHashAlgorithmId = hash_algorithm_;
    block_->iUserIndex = user_index_;
    block_->iClientIndex = client_index_;
    block_->iAuthKind = auth_kind_;
  }

 private:
  Comm_server_block* block_;
  ISymmetricSeal* seal_ = nullptr;
  uint8_t key_[kSessionKeyMaterialSize] = {};
  uint8_t ticket_[sizeof(Comm_server_block::SessionTicket)] = {};
  alignas(8) uint8_t info_[kVaultInfoSize] = {};
  uint8_t info_extra_[kVaultInfoExtraSize] = {};
  char separator_[sizeof(Comm_server_block::szSeparator)] = {};
  int32_t sym_algorithm_ = 0;
  int32_t hash_algorithm_ = 0;
  int32_t user_index_ = -1;
  int32_t client_index_ = -1;
  int32_t auth_kind_ = 0;
};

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
    ReplacedSessionKeep replaced(m_instance->GetCommServerBlock().GetLegacyBlock());
    result = LogonFromCredFile(from_file, info);
    if (result != 0) {
      replaced.PutBack();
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
      ReplacedSessionKeep replaced(m_instance->GetCommServerBlock().GetLegacyBlock());
      result = LogonAs(logon_as, info);
      if (result != 0) {
        replaced.PutBack();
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
