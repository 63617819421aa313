// The session control operations of INBSessionControl.
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/operations/CNBSTSSVCVaultToVault.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "records/SNBGSessionControlRecords.h"
#include "records/SNBGSessionRecords.h"

namespace {

// The "QEL" entries GetErrorType looks at, at most.
constexpr int kErrorTypeEntries = 20;

}  // namespace

int CNBSSessionTransactionsMgr::CreateSessionInstance(const SNBGSessionTransactionGenericParms&,
                                                      SNBGSessionFactoryResult& result) {
  m_logSafeName = MuscleString();
  std::shared_ptr<CNBSSessionInstance> created;
  return CNBSVaultAgentMgr::GetInstance()->GetSessionMgr()->CreateSessionInstance(
      m_instance, created, result);
}

int CNBSSessionTransactionsMgr::SetSessionCharacters(const SNBGSetSessionCharactersParms& request,
                                                     SNBGSessionCharactersResult& result) {
  m_logSafeName = MuscleString();
  result.SessionCharacters =
      m_instance->GetSession()->SetSessionCharacters(request.SessionCharacters);
  return 0;
}

int CNBSSessionTransactionsMgr::SetSessionInstanceCharacters(
    const SNBGSetSessionInstanceCharactersParms& request,
    SNBGSessionInstanceCharactersResult& result) {
  m_logSafeName = MuscleString();
  m_instance->SetCharacters(request.InstanceCharacters);
  m_instance->GetCharacters(result.InstanceCharacters);
  return 0;
}

int CNBSSessionTransactionsMgr::GetSessionCharacters(const SNBGSessionTransactionGenericParms&,
                                                     SNBGSessionCharactersResult& result) {
  result.SessionCharacters = m_instance->GetSession()->GetCharacters();
  return 0;
}

int CNBSSessionTransactionsMgr::GetSessionInstanceCharacters(
    const SNBGSessionTransactionGenericParms&, SNBGSessionInstanceCharactersResult& result) {
  m_instance->GetCharacters(result.InstanceCharacters);
  return 0;
}

int CNBSSessionTransactionsMgr::CloseHandle(const SNBGCloseHandleParms& request,
                                            SNBGSessionTransactionGenericResult&) {
  m_logSafeName = MuscleString();
  int32_t key = request.Handle;
  switch (request.HandleType) {
    case 1:
      // An unknown handle raises NBSGN234E's assertion from the table.
      m_instance->GetSession()->RemoveHandle(key);
      return 0;
    case 0:
      // The records of this session's vault-to-vault retrieves; another session's key is
      // unknown here.
      // An unknown key raises NBSGN234E's assertion, as the file-handle table does.
      if (FindEncryptionInfo(key, m_instance->GetSession()) == nullptr) {
        NBG_THROW("class CNBSSessionStructs", "NBSGN234E", request.Handle);
      }
      ForgetEncryptionInfo(key);
      return 0;
    default:
      return -1;
  }
}

int CNBSSessionTransactionsMgr::GetVaultId(const SNBGSessionTransactionGenericParms&,
                                           SNBGVaultIdResult& result) {
  if (m_instance == nullptr || !m_instance->IsLoggedOn()) {
    return Record(__LINE__, "NBSTM006E");
  }
  const Comm_server_block* block = m_instance->GetCommServerBlock().GetLegacyBlock();
  static const char kHex[] = "0123456789ABCDEF";
  MuscleString text;
  for (uint8_t byte : block->VaultId) {
    const char pair[3] = {kHex[byte >> 4], kHex[byte & 0xF], '\0'};
    text += pair;
  }
  result.VaultId = text;
  return 0;
}

int CNBSSessionTransactionsMgr::IsSessionDisconnected(const SNBGSessionTransactionGenericParms&,
                                                      SNBGIsDisconnectedResult& result) {
  const Comm_server_block* block = m_instance->GetCommServerBlock().GetLegacyBlock();
  if (block == nullptr) {
    return Record(__LINE__, "NBSTM055E");
  }
  if (block->szErrorText[0] != '\0') {
    result.IsCommError = IsCommError(ConvertClientMessageCode(block->szErrorText, nullptr));
  }
  return 0;
}

int CNBSSessionTransactionsMgr::GetErrorType(const SNBGSessionTransactionGenericParms&,
                                             SNBGGetErrorTypeResult& result) {
  result.IsCommError = false;
  result.IsCommSessionError = false;
  result.IsListedVaultError = false;
  const CNBGError& error = CNBGError::Current();
  int32_t numbers[kErrorTypeEntries] = {};
  int count = kErrorTypeEntries;
  if (error.GetErrorNumbersOf("QEL", numbers, &count) != 0) {
    Log(__LINE__, 8, "Error in GetErrorType. Too many errors in error stack.");
    return 0;
  }
  std::vector<MuscleString> texts;
  (void)error.GetErrorTextsOf("QEL", texts);
  for (int i = 0; i < count && i < static_cast<int>(texts.size()); ++i) {
    CNBGI18NString text;
    text.AssignAscii(texts[i].Cstr());
    if (IsCommError(numbers[i])) {
      result.IsCommError = true;
      result.CommErrorText = text;
    }
    if (IsCommSessionError(numbers[i])) {
      result.IsCommSessionError = true;
      result.CommSessionErrorText = text;
    }
    if (IsListedVaultError(numbers[i])) {
      result.IsListedVaultError = true;
      result.ListedVaultErrorText = text;
    }
  }
  return 0;
}

int CNBSSessionTransactionsMgr::SetTimeout(const SNBGSetTimeoutParms& request,
                                           SNBGSessionTransactionGenericResult&) {
  Comm_server_block* block = m_instance->GetCommServerBlock().GetLegacyBlock();
  if (block == nullptr) {
    return -1;
  }
  block->iTimeoutMs = request.Timeout * 1000;
  return 0;
}

int CNBSSessionTransactionsMgr::SetInstanceContext(ICallbacksHandler* handler) {
  m_logSafeName = MuscleString();
  m_instance->SetInstanceContext(handler);
  return 0;
}

int CNBSSessionTransactionsMgr::AddIgnoredMessage(const MuscleString& code) {
  m_instance->AddIgnoredMessage(code);
  return 0;
}

int CNBSSessionTransactionsMgr::DisableFilesMDCOnce() {
  m_logSafeName = MuscleString();
  m_instance->DisableFilesMDCOnce(true);
  return 0;
}

int CNBSSessionTransactionsMgr::DisableMDCOnce() {
  m_logSafeName = MuscleString();
  m_instance->DisableMDCOnce(true);
  return 0;
}

int CNBSSessionTransactionsMgr::GetSessionState() {
  return m_instance->GetSession()->GetSessionState();
}

bool CNBSSessionTransactionsMgr::IsBundleStarted() { return IsBundleOpen(); }

bool CNBSSessionTransactionsMgr::IsMasterSessionOpen() {
  return m_instance->GetSession()->IsMasterSessionOpened();
}

bool CNBSSessionTransactionsMgr::IsMasterRestarted() {
  return m_instance->GetSession()->IsMasterRestarted();
}
