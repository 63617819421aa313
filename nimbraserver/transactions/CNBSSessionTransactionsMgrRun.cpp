// Running one operation, turning a failed reply into the thread's error, and the
// classifications of message numbers that recovery and failback read.
#include <cstring>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/TSSVCExecuters/CNBSTSSVCExecuter.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSVault.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/agent/CNBSVaultMgr.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "records/SNBGSafeRequestRecords.h"
#include "records/SNBGSafeResultRecords.h"

namespace {

// The per-item output callback is in use (SessionInstanceOptions).
constexpr uint32_t kInstancePerItemOutput = 0x80;
// Open the operation's safe first when the safes cache does not show it open
// (SessionInstanceOptions).
constexpr uint32_t kInstanceAutoSafeOpen = 0x20;
// The request-usage bits of the automatic open: use a confirmed request (1) and execute it (4),
// never send one (2).
constexpr int32_t kAutoOpenRequestUsage = 0x1 | 0x4;

bool IsOneOf(int number, std::initializer_list<const char*> codes) {
  for (const char* code : codes) {
    if (number == CNBGMessages::CodeToNumber(code)) {
      return true;
    }
  }
  return false;
}

// A vault or protocol text as the reason of "Reason: %s.": without its own line end and its own
// final full stop, which the catalogue text adds ("...(Code: 516,10061)\n." and "exist.."
// otherwise).
std::string ReasonOf(const MuscleString& text) {
  std::string reason = text.Cstr();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ')) {
    reason.pop_back();
  }
  if (!reason.empty() && reason.back() == '.') {
    reason.pop_back();
  }
  return reason;
}

uint32_t InstanceOptions(CNBSSessionInstance& instance) {
  SNBGSessionInstanceCharacters characters;
  instance.GetCharacters(characters);
  return characters.SessionInstanceOptions;
}

}  // namespace

int CNBSSessionTransactionsMgr::RunOperation(CNBSTSSVC& operation) {
  // An earlier UI callback of this operation failed: nothing is sent again.
  if (operation.GetResultCode() != 0) {
    Log(__LINE__, 4, "Exit STM before executing TSSVC due to previous error in TSSVC CallBack.");
    return operation.GetResultCode();
  }
  const bool per_item_option = (InstanceOptions(*m_instance) & kInstancePerItemOutput) != 0;
  // The operations chained into one bundle all fill their output the same way: item by item
  // through the callback, or at the end.
  if (per_item_option && IsBundleOpen()) {
    const bool per_item =
        operation.ProcessReplyRecord(0, static_cast<uint32_t>(-1), nullptr, 0) == 0;
    if (m_instance->GetBundledOperationCount() == 0) {
      m_bundleChainPerItem = per_item;
    } else if (per_item != m_bundleChainPerItem) {
      return Record(__LINE__, "NBSTM056E");
    }
  }
  if (const int refused = OpenSafeAutomatically(operation); refused != 0) {
    return refused;
  }
  // While a bundle is open the executer hands a collected operation to the bundle's held list
  // (BundleEnd deletes it).
  const int rc = operation.Execute();
  // A collected operation has no reply yet: the instance's server-reply callback waits for one.
  if (rc == 0 && !IsBundleOpen()) {
    (void)operation.RunServerReplyCallback();
  }
  if (IsBundleOpen()) {
    return rc;
  }
  const bool convert =
      !per_item_option ||
      operation.ProcessReplyRecord(0, static_cast<uint32_t>(-1), nullptr, 0) == 1;
  if (rc != 0) {
    return rc;
  }
  return convert ? operation.RunProcessOutput() : 0;
}

// The conditions are tested in this order; the safes cache is asked last, since asking it may
// send the safes list.
int CNBSSessionTransactionsMgr::OpenSafeAutomatically(CNBSTSSVC& operation) {
  const Stringic& safe_name = operation.GetSafeName();
  if (operation.WorksWithoutOpenSafe() || Stringic("System").CompareNoCase(safe_name) == 0 ||
      IsBundleOpen() || (InstanceOptions(*m_instance) & kInstanceAutoSafeOpen) == 0 ||
      m_recoveryInProgress || safe_name.Length() == 0 || !UseSafesMDC() ||
      IsSafeOpenInCache(safe_name)) {
    return 0;
  }
  Log(__LINE__, 16, "Data retrieved from MDC: Safe is closed.");
  SNBGSafeOpenParms open;
  open.SafeName = safe_name;
  open.RequestID = -1;
  open.ConfirmationHandling = kAutoOpenRequestUsage;
  SNBGSafe opened;
  MuscleString transaction;
  GetTransactionName(operation, transaction);
  Log(__LINE__, 2, "Transaction [%s] - SessionAutoSafeOpen: Generate SafeOpen.",
      transaction.Cstr());
  if (SafeOpen(open, opened) != 0) {
    // A communication failure is left to the operation, which meets it again with its recovery.
    if (IsCommError(CNBGError::Current().GetLastErrorNumberOf("QEL"))) {
      return 0;
    }
    const std::string text = std::string("QELTS023E Safe ") + safe_name.Cstr() + " is closed.\n";
    char code[10] = {};
    const int number = ConvertClientMessageCode("QELTS023E", code);
    (void)CNBGError::Current().AddError(code, number, MuscleString(text.c_str()), "QEL", false);
    return number;
  }
  Log(__LINE__, 8, "Safe [%s] opened automatically", safe_name.Cstr());
  return 0;
}

int CNBSSessionTransactionsMgr::RunExecuter(CNBSTSSVC& operation) {
  std::unique_ptr<CNBSTSSVCExecuter> executer = CreateExecuter(*this, operation);
  if (executer == nullptr) {
    return Record(__LINE__, "NBSTM065E");
  }
  // A child instance's requests go out under its agent companion's seal as well (the frame's
  // header): the companion takes up its session's seal first and hands it on afterwards.
  const std::shared_ptr<CNBSSessionInstance>& agent = m_instance->GetAgentInstance();
  if (agent != nullptr && agent->IsLoggedOn()) {
    agent->SyncWithSession(false);
  }
  const int rc = executer->Run();
  if (rc == 0 && !IsBundleOpen()) {
    m_instance->PublishToSession();  // the session's seal moved on with this request
    if (agent != nullptr && agent->IsLoggedOn()) {
      agent->PublishToSession();
    }
  }
  // A failed reply whose vault code has an informational severity (QELTS098I, QELTS134I: the
  // vault ended the session) has a positive number, which a caller would read as success: the
  // failure is reported with the failure recorded after it (NBSTM003E).
  if (rc > 0) {
    const int newest = CNBGError::Current().GetLastErrorNumber();
    if (newest < 0) {
      return newest;
    }
  }
  return rc;
}

Comm_server_block* CNBSSessionTransactionsMgr::GetOperationBlock() {
  return m_instance->GetCommServerBlock().GetLegacyBlock();
}

int CNBSSessionTransactionsMgr::ApplySessionKey(uint8_t& out_check_pending) {
  out_check_pending = 0;
  bool restored = false;
  return ApplySessionKey(restored);
}

void CNBSSessionTransactionsMgr::GetTransactionName(const CNBSTSSVC& operation,
                                                    MuscleString& out_name) {
  const char* name = operation.GetOperationName().Cstr();
  if (std::strncmp(name, "TSSVC", 5) == 0) {
    name += 5;
  }
  out_name = MuscleString(name);
}

// A rewrite of NBSSetErrorFromReply's contract for the manager: an empty failure text gives -1
// with NBSTM003E unlogged; a client-side code gives NBSTM000S's text before the reply's; both
// end with NBSTM003E carrying the text just added.
int CNBSSessionTransactionsMgr::SetErrorFromReply(Comm_server_block* block, bool no_log) {
  if (block == nullptr) {
    return -1;
  }
  CNBGError& error = CNBGError::Current();
  if (block->szErrorText[0] == '\0') {
    (void)error.SetErrorNoLog("NBSTM003E", error.GetLastErrorText().Cstr());
    return -1;
  }
  char text[sizeof(block->szErrorText)] = {};
  std::memcpy(text, block->szErrorText, sizeof(text) - 1);
  char code[10] = {};
  const int number = ConvertClientMessageCode(text, code);
  MuscleString message;
  try {
    CNBGI18NString unicode(block->ErrorTextI18N);
    message = unicode.IsEmpty() ? MuscleString(text) : MuscleString(unicode.GetAscii());
  } catch (...) {
    return NBGCatchToStatus();  // the Unicode layer's failure, with its code
  }
  if (std::strcmp(code, "NBSTM000S") == 0) {
    MuscleString client(CNBGMessages::GetInstance().GetText("NBSTM000S"));
    client += message;
    message = client;
  }
  (void)error.AddError(code, number, message, "QEL", no_log);
  (void)error.SetErrorNoLog("NBSTM003E", ReasonOf(error.GetLastErrorText()).c_str());
  return number;
}

bool CNBSSessionTransactionsMgr::IsCommError(int number) {
  const bool yes = IsOneOf(number, {"QELCM020S", "QELTS134I", "QELCM040S", "QELCM024S", "QELCM062S",
                                    "QELTS098I", "QELCM012S", "QELCM022S", "QELCM087E"});
  if (yes) {
    CNBGLogsMgr::GetInstance()->Log(8, "Error (code = %d) is a comm error.", number);
  }
  return yes;
}

bool CNBSSessionTransactionsMgr::RequiresSocketReset(int number) {
  const bool yes = IsOneOf(number, {"QELCM027S"});
  if (yes) {
    CNBGLogsMgr::GetInstance()->Log(
        8, "Error (code = %d) is a an error that requires reseting the socket.", number);
  }
  return yes;
}

bool CNBSSessionTransactionsMgr::IsCommSessionError(int number) {
  const bool yes = IsOneOf(number, {"QELTS134I", "QELCM040S", "QELTS098I"});
  if (yes) {
    CNBGLogsMgr::GetInstance()->Log(8, "Error (code = %d) is a comm session error.", number);
  }
  return yes;
}

bool CNBSSessionTransactionsMgr::IsListedVaultError(int number) {
  return IsOneOf(number, {"QELTS004E", "QELDB352S", "QELTS524E", "QELTS365E", "QELTS380E",
                          "QELTS910E", "QELTS006E", "QELTS005E"});
}

bool CNBSSessionTransactionsMgr::IsUI429Code(int number) { return IsOneOf(number, {"QELUI429E"}); }

bool CNBSSessionTransactionsMgr::IsRoutedBlockCommError(const CNBSCommServerBlock& block) const {
  const Comm_server_block* legacy = block.GetLegacyBlock();
  if (legacy == nullptr || block.GetKind() != CNBSCommServerBlock::kRouted) {
    return false;
  }
  const int number = ConvertClientMessageCode(legacy->szErrorText, nullptr);
  return IsCommError(number) || IsCommSessionError(number);
}

bool CNBSSessionTransactionsMgr::IsRoutedClientCommError(int number) {
  return m_instance->GetSession()->IsRoutedSession() && m_instance->IsRouted() &&
         IsOneOf(number, {"NBSTM045E", "NBSTM030E", "NBSTM031E"});
}

bool CNBSSessionTransactionsMgr::IsDistributedVaultSwitchCode(int number,
                                                              const Stringic& vault_name) {
  CNBSVault* vault = CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->FindVault(vault_name);
  if (vault == nullptr || !vault->IsDistributedVaults()) {
    return false;
  }
  if (number == 0) {
    number = CNBGError::Current().GetLastErrorNumberOf("QEL");
  }
  return IsOneOf(number, {"QELCM043S"});
}

void CNBSSessionTransactionsMgr::UpdateVaultCommErrorState(int result, int number,
                                                           const Stringic& vault_name) {
  CNBSVault* vault = CNBSVaultAgentMgr::GetInstance()->GetVaultMgr()->FindVault(vault_name);
  if (vault == nullptr) {
    Log(__LINE__, 9, "Could not find Vault [%s]. Cannot update if there was a communication error.",
        vault_name.Cstr());
    return;
  }
  if (IsFailbackRelogon()) {
    return;
  }
  const bool comm = result != 0 && (IsCommError(number) || IsCommSessionError(number));
  vault->SetCommErrorState(comm ? 1 : 0);
}

