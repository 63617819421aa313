// The impersonations of the manager of a child session instance: the partial impersonation with
// the user's ticket and with its token, the agent check they start with, and the relogon of
// another instance through a manager of its own.
//
// The child instance was made under the agent's instance; the request goes out on the agent's
// block and the impersonated session comes back in the child's own block. A refused
// impersonation changes neither instance: the child's block is written only when the whole new
// session could be made (services/LogonRequests.cpp).
#include <memory>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/operations/CNBSTSSVCImpersonate.h"
#include "nimbraserver/transactions/CNBSSessionTransactionsMgr.h"
#include "nimbraserver/transactions/NBSTransactionLockHold.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"
#include "records/SNBGSessionRecords.h"

namespace {

// The session logon types the impersonations record (the logon type names' codes).
constexpr int kFullImpersonationType = 3;
constexpr int kPartialImpersonationType = 4;
// The routing states of an instance: decided per request, direct, routed.
constexpr int kRoutingDecide = 0;
constexpr int kRoutingDirect = 1;
constexpr int kRoutingRouted = 2;

}  // namespace

int CNBSSessionTransactionsMgr::ReadyAgentInstance() {
  const std::shared_ptr<CNBSSessionInstance>& agent = m_instance->GetAgentInstance();
  if (agent == nullptr) {
    return Record(__LINE__, "NBSSM001E", CNBGI18NString(GetUserName()).GetAscii());
  }
  if (agent->SyncWithSession(false) == 0) {
    return 0;
  }
  // The agent's instance lost its session: its registered instance logs on again first.
  CNBSVaultAgentMgr* manager = CNBSVaultAgentMgr::GetInstance();
  std::shared_ptr<CNBSSessionInstance> registered =
      manager != nullptr && manager->GetSessionMgr() != nullptr
          ? manager->GetSessionMgr()->FindInstanceByToken(agent->GetToken())
          : nullptr;
  if (registered == nullptr) {
    return -1;
  }
  if (registered->IsLoggedOn()) {
    agent->SetLoggedOn(true);
  } else {
    RecoverInstanceRelogon(registered);
    if (registered->IsLoggedOn()) {
      agent->SetLoggedOn(true);
    }
  }
  return agent->SyncWithSession(false) == -1 ? -1 : 0;
}

void CNBSSessionTransactionsMgr::RecoverInstanceRelogon(
    const std::shared_ptr<CNBSSessionInstance>& instance) {
  std::unique_ptr<CNBSSessionTransactionsMgr> manager(CreateForInstance(instance));
  if (manager != nullptr) {
    (void)manager->RecoveryRelogon();
  }
}

int CNBSSessionTransactionsMgr::FinishImpersonation(CNBSTSSVC& operation, int logon_type,
                                                    const Stringic& client_id,
                                                    SNBGLogonInfo& info) {
  int rc = RunOperation(operation);
  if (rc != 0) {
    CNBGLogsMgr::GetInstance()->SetLineLogMask(3);
    SetLineInfo(__LINE__);
    const int number = SetErrorFromReply(operation.GetCommBlock(), false);
    return number < 0 ? number : (rc < 0 ? rc : -1);
  }
  return RecordChildLogon(logon_type, client_id, info, "Impersonation of");
}

int CNBSSessionTransactionsMgr::RecordChildLogon(int logon_type, const Stringic& client_id,
                                                 SNBGLogonInfo& info, const char* what) {
  CNBSCommServerBlock& block = m_instance->GetCommServerBlock();
  CNBSSession& session = *m_instance->GetSession();
  Comm_server_block* legacy = block.GetLegacyBlock();
  uint32_t options = 0;
  session.SetLogonClientId(client_id);
  session.RecordLogon(logon_type, MuscleString(), info, GetUserName(), block, *m_instance,
                      options);
  if ((options & kNBSClientKeepsSessionKey) != 0) {
    destructablestring key_text;  // wiped when it goes
    if (PrepareSessionKey(key_text) == 0) {
      info.SessionKeyKey = key_text;
    }
  }
  m_instance->SetLoggedOn(true);
  info.UserName = legacy->UserNameI18N;
  Log(__LINE__, 8, "%s [%s] succeeded.", what, legacy->UserNameI18N.GetAscii());
  return 0;
}

int CNBSSessionTransactionsMgr::RunImpersonation(
    const char* name, const std::function<int(CNBSSessionInstance&)>& body) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle(name); rc != 0) {
    return rc;
  }
  NBSTransactionLockHold lock(*m_instance->GetSession());
  if (const int rc = ReadyAgentInstance(); rc != 0) {
    return rc;
  }
  return body(*m_instance->GetAgentInstance());
}

int CNBSSessionTransactionsMgr::PartialImpersonate(const SNBGImpersonationTicket& request,
                                                   SNBGLogonInfo& result) {
  return RunImpersonation("Impersonate", [&](CNBSSessionInstance& agent) {
    CNBSTSSVCImpersonate operation(*this, agent.GetCommServerBlock().GetLegacyBlock(),
                                   GetUserName(), request.Ticket,
                                   m_instance->GetCommServerBlock().GetLegacyBlock(), &result);
    return FinishImpersonation(operation, kPartialImpersonationType,
                               agent.GetSession()->GetLogonClientId(), result);
  });
}

int CNBSSessionTransactionsMgr::TokenImpersonate(const SNBGImpersonationToken& request,
                                                 SNBGLogonInfo& result) {
  return RunImpersonation("Token Impersonate", [&](CNBSSessionInstance& agent) {
    CNBSTSSVCImpersonate operation(*this, agent.GetCommServerBlock().GetLegacyBlock(),
                                   GetUserName(),
                                   m_instance->GetCommServerBlock().GetLegacyBlock(), &result,
                                   request.AuthenticationToken);
    return FinishImpersonation(operation, kPartialImpersonationType,
                               agent.GetSession()->GetLogonClientId(), result);
  });
}

int CNBSSessionTransactionsMgr::ImpersonateCore(const SNBGImpersonateParms& request,
                                                SNBGLogonInfo& result) {
  return RunImpersonation("Impersonate", [&](CNBSSessionInstance& agent) {
    const Stringic client_id = request.ClientID.Length() != 0
                                   ? request.ClientID
                                   : m_instance->GetSession()->GetLogonClientId();
    CNBSTSSVCImpersonate operation(*this, agent.GetCommServerBlock().GetLegacyBlock(), client_id,
                                   GetUserName(),
                                   m_instance->GetCommServerBlock().GetLegacyBlock(),
                                   request.bDisconnect, &result, request.ClientIP,
                                   request.DomainName);
    return FinishImpersonation(operation, kFullImpersonationType, client_id, result);
  });
}

int CNBSSessionTransactionsMgr::ImpersonateNoRouting(const SNBGImpersonateParms& request,
                                                     SNBGLogonInfo& result) {
  return ImpersonateCore(request, result);
}

int CNBSSessionTransactionsMgr::Impersonate(const SNBGImpersonateParms& request,
                                            SNBGLogonInfo& result) {
  const std::shared_ptr<CNBSSessionInstance>& agent = m_instance->GetAgentInstance();
  auto set_routing = [&](int state) {
    m_instance->SetRoutingState(state);
    if (agent != nullptr) {
      agent->SetRoutingState(state);
    }
  };
  set_routing(kRoutingDirect);
  int rc = ImpersonateCore(request, result);
  CNBSSession& session = *m_instance->GetSession();
  if (const Comm_server_block* legacy = m_instance->GetCommServerBlock().GetLegacyBlock()) {
    session.SetRoutedFlag((legacy->bIsSatellite & 1) != 0);
  }
  if (agent != nullptr) {
    session.SetServerId(agent->GetSession()->GetServerId());
  }
  if (rc == 0 && agent != nullptr && session.IsRoutedSession() &&
      agent->GetSession()->IsRoutedSession()) {
    // The master's session through the satellite: a second impersonation on the routed
    // connection; the caller's record keeps the first one's result.
    SNBGLogonInfo routed;
    set_routing(kRoutingRouted);
    const int second = ImpersonateCore(request, routed);
    if (second == 0) {
      session.SetMasterSessionOpened(true);
      session.SetSatelliteMasterAvailabilityState(12);
    } else {
      (void)LogoffDirect();
      rc = second;
    }
  }
  set_routing(kRoutingDecide);
  return rc;
}

int CNBSSessionTransactionsMgr::LogoffDirect() {
  m_instance->SetRoutingState(kRoutingDirect);
  SNBGLogoffParms parms;
  SNBGSessionTransactionGenericResult ignored;
  return Logoff(parms, ignored);
}
