// The roles of a distributed vault's members as the session sees them: a failed routing to the
// master becomes a coded failure, clients that must not work against a satellite are turned
// away, and the answers of each operation keep the session's routed flag, the master's
// availability and its start-up time up to date.
#include <strings.h>

#include <cstring>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/agent/CNBSCommServerBlock.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "qelglbl/logon/UXRSLogon.h"
#include "qelglbl/transport/TSSessTcputil.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGSessionRecords.h"

namespace {

bool IsOneOfNames(const char* client_id, const char* first, const char* second) {
  return client_id != nullptr &&
         (strcasecmp(client_id, first) == 0 || strcasecmp(client_id, second) == 0);
}

}  // namespace

bool CNBSSessionTransactionsMgr::IsJOHXApplication(const char* client_id) {
  return IsOneOfNames(client_id, "JOHX", "JOHXApp");
}

bool CNBSSessionTransactionsMgr::IsWDLApplication(const char* client_id) {
  return IsOneOfNames(client_id, "WDL", "WDLApp");
}

bool CNBSSessionTransactionsMgr::IsWDLPApplication(const char* client_id) {
  return IsOneOfNames(client_id, "WDLP", "WDLPApp");
}

void CNBSSessionTransactionsMgr::CheckRoutingFailure(Comm_server_block* block, int& inout_result) {
  if (block == nullptr) {
    return;
  }
  CNBSCommServerBlock& current = m_instance->GetCommServerBlock();
  const bool routed_block = current.GetLegacyBlock() == block && IsRoutedBlockCommError(current);
  if (!routed_block && !IsRoutedClientCommError(CNBGError::Current().GetLastErrorNumber())) {
    return;
  }
  Log(__LINE__, 3, "%s", block->szErrorText);
  CNBSSession& session = *m_instance->GetSession();
  if (session.IsMasterAvailableForRouting() && session.IsMasterRestarted()) {
    inout_result = Record(__LINE__, "NBSTM068E");
  } else {
    inout_result = Record(__LINE__, "NBSTM066E");
  }
  const MuscleString text = CNBGError::Current().GetLastErrorText();
  std::strncpy(block->szErrorText, text.Cstr(), sizeof(block->szErrorText) - 1);
  block->szErrorText[sizeof(block->szErrorText) - 1] = '\0';
  session.SetMasterSessionOpened(false);
}

void CNBSSessionTransactionsMgr::RejectSatelliteLogon(Comm_server_block* block, int& inout_result,
                                                      const char* client_id) {
  if (block == nullptr || block->bIsSatellite == 0 || IsVaultDistributed()) {
    return;
  }
  if (!IsJOHXApplication(client_id) && !IsWDLApplication(client_id) &&
      !IsWDLPApplication(client_id)) {
    return;
  }
  if (inout_result == 0) {
    Log(__LINE__, 8, "calling UXRSLogoff");
    if (UXRSLogoff(block, nullptr) != 0) {
      Log(__LINE__, 3,
          "Application failed to logoff from Satellite Vault (DistribtuedVaults=No in vault "
          "configuration file)");
    }
  }
  std::snprintf(block->szErrorText, sizeof(block->szErrorText), "%s\n",
                "QELUI429E Unsupported client is trying to logon to Satellite Vault");
  block->ErrorTextI18N.AssignAscii(block->szErrorText);
  inout_result = -1;
  Log(__LINE__, 3,
      "Application canceled logon to Satellite Vault because DistribtuedVaults=No in vault "
      "configuration file");
}

void CNBSSessionTransactionsMgr::PromoteSessionsToMaster(bool routed) {
  Log(__LINE__, 8, "Promoting Vault sessions to Master role.");
  m_instance->GetSession()->SetRoutedFlag(routed);
  if (m_instance->GetAgentInstance() != nullptr) {
    m_instance->GetAgentInstance()->GetSession()->SetRoutedFlag(routed);
  }
}

void CNBSSessionTransactionsMgr::SetMasterAvailabilityState(int state) {
  m_instance->GetSession()->SetSatelliteMasterAvailabilityState(state);
  if (m_instance->GetAgentInstance() != nullptr) {
    m_instance->GetAgentInstance()->GetSession()->SetSatelliteMasterAvailabilityState(state);
  }
}

void CNBSSessionTransactionsMgr::UpdateMasterStartupTime() {
  CNBSSession& session = *m_instance->GetSession();
  if (!session.IsRoutedSession() || m_instance->IsRouted()) {
    return;
  }
  const Comm_server_block* legacy = m_instance->GetCommServerBlock().GetLegacyBlock();
  // Only a later start-up counts: an older report (a satellite behind in replication) leaves
  // the stored one.
  if (legacy != nullptr && legacy->tMasterStartupTime > session.GetMasterStartupTime()) {
    session.SetMasterStartupTime(legacy->tMasterStartupTime);
  }
}

void CNBSSessionTransactionsMgr::UpdateVaultRoleState() {
  CNBSSession& session = *m_instance->GetSession();
  CNBSCommServerBlock& current = m_instance->GetCommServerBlock();
  const Comm_server_block* legacy = current.GetLegacyBlock();
  if (legacy == nullptr) {
    return;
  }
  const bool distributed = IsVaultDistributed();
  const bool satellite = distributed && legacy->bIsSatellite != 0;
  if (current.GetKind() != CNBSCommServerBlock::kRouted && satellite != session.IsRoutedSession()) {
    PromoteSessionsToMaster(satellite);
  }
  const int availability = static_cast<int>(legacy->uVaultState);
  if (session.IsRoutedSession() && !m_instance->IsRouted() &&
      availability != session.GetSatelliteMasterAvailabilityState()) {
    SetMasterAvailabilityState(availability);
  }
  UpdateMasterStartupTime();
}

bool CNBSSessionTransactionsMgr::CheckVaultPromoted() {
  if (m_instance->GetRoutingState() != CNBSSessionInstance::kDecide || !m_instance->IsRouted()) {
    return false;
  }
  SetRoutingState(CNBSSessionInstance::kDirect);
  bool promoted = false;
  // The keep-alive is a transaction of its own: the failure under test must still be the
  // thread's error afterwards, unless the transaction is repeated.
  const CNBGError failure = CNBGError::Current();
  if (SendIAmAlive() != 0) {
    Log(__LINE__, 8, "Checking promotion failed. Operation is not recoverable.");
  } else {
    const Comm_server_block* direct = m_instance->GetCommServerBlockOfKind(false).GetLegacyBlock();
    if (IsVaultDistributed() && direct != nullptr && direct->bIsSatellite == 0) {
      Log(__LINE__, 8,
          "Promotion of the Satellite Vault has been detected. The operation will be retried.");
      promoted = true;
    }
  }
  SetRoutingState(CNBSSessionInstance::kDecide);
  if (!promoted) {
    CNBGError::Current() = failure;
  }
  return promoted;
}

bool CNBSSessionTransactionsMgr::IsRoutedMasterDisconnected() {
  return IsVaultDistributed() && m_instance->IsRouted() &&
         !m_instance->GetCommServerBlockOfKind(true).IsLoggedOn();
}

int CNBSSessionTransactionsMgr::MapRoutingFailure(Comm_server_block* block, int rc) {
  if (rc != 0) {
    CheckRoutingFailure(block, rc);
  }
  return rc;
}

// --- The logon strategies ---

std::unique_ptr<TransactionExecuterImp> CNBSSessionTransactionsMgr::CreateLogonStrategy() {
  std::unique_ptr<TransactionExecuterImp> strategy;
  const std::shared_ptr<CNBSSessionInstance>& agent = m_instance->GetAgentInstance();
  CNBSSession& session = agent != nullptr ? *agent->GetSession() : *m_instance->GetSession();
  if (!IsVaultDistributed()) {
    strategy.reset(new (std::nothrow) TransactionExecuterActivePassiveImp());
  } else if (session.GetRoutedFlag()) {
    strategy.reset(new (std::nothrow) TransactionExecuterDistributedSatelliteImp());
  } else {
    strategy.reset(new (std::nothrow) TransactionExecuterDistributedMasterImp());
  }
  if (strategy == nullptr) {
    throw CNBGExceptionAssertion("TransactionExecuterImp init failed. LogonAs will fail", -1, 0,
                                 "CNBSSessionTransactionsMgr", "QEL",
                                 "CNBSSessionTransactionsMgrRoles.cpp", __LINE__);
  }
  return strategy;
}

int CNBSSessionTransactionsMgr::LogonThroughStrategy(const SNBGLogonAsParms& request,
                                                     SNBGLogonInfo& result) {
  std::unique_ptr<TransactionExecuterImp> strategy = CreateLogonStrategy();
  return strategy->Logon(request, result, *this, *m_instance);
}

void CNBSSessionTransactionsMgr::LogForExecuter(uint32_t mask, const char* text) {
  Log(__LINE__, mask, "%s", text);
}

MuscleString CNBSSessionTransactionsMgr::GetReplicationGtid() {
  const Comm_server_block* block = m_instance->GetCommServerBlock().GetLegacyBlock();
  return block != nullptr ? block->LastGtid : MuscleString();
}

int CNBSSessionTransactionsMgr::WaitForReplicationOnAgent(
    const SNBGWaitForReplicationParms& request) {
  const std::shared_ptr<CNBSSessionInstance>& agent = m_instance->GetAgentInstance();
  std::unique_ptr<CNBSSessionTransactionsMgr> manager(
      CreateForInstance(agent != nullptr ? agent : m_instance));
  if (manager == nullptr) {
    return -1;
  }
  SNBGSessionTransactionGenericResult ignored;
  return manager->WaitForReplication(request, ignored);
}

bool CNBSSessionTransactionsMgr::IsNewestFailureCommError() {
  return IsCommError(CNBGError::Current().GetLastErrorNumberOf("QEL"));
}
