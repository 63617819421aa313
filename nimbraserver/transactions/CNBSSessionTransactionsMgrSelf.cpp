// The session's keep-alive. IAmAlive tells the vault that the user's session is still in use;
// the agent's keep-alive job calls it for every session each interval, and the recovery and the
// password rotation send the same request through SendIAmAlive. On a satellite of a distributed
// vault the session on the master is kept alive too, when the master can be reached; the
// master's answer never changes the result. KeepAliveSessionStep is the keep-alive job's step on
// one session, which a routed agent session extends to its routed children. StartTunnel sends
// the vault's tunnel start on the session's connection and hands the caller that connection's
// control socket and a copy of the session's seal. DecryptTickets asks the vault to decrypt the
// caller's tickets.
#include <memory>

#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "nimbraserver/agent/CNBSSessionMgr.h"
#include "nimbraserver/agent/CNBSVaultAgentMgr.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"

int CNBSSessionTransactionsMgr::SendIAmAlive() {
  auto operation = std::make_unique<CNBSTSSVCIAmAlive>(*this, SNBGSessionTransactionGenericParms{});
  const int rc = RunOperation(*operation);
  if (IsBundleOpen()) {
    (void)operation.release();  // the open bundle holds it now
  }
  return rc;
}

int CNBSSessionTransactionsMgr::IAmAlive(const SNBGSessionTransactionGenericParms&,
                                         SNBGSessionTransactionGenericResult&) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle("IAmAlive"); rc != 0) {
    return rc;
  }
  const int rc = SendIAmAlive();
  CNBSSession* session = m_instance->GetSession();
  if (session != nullptr && session->IsRoutedSession() && !m_instance->IsRouted() &&
      m_instance->SwitchToRoutedIfMasterAvailable()) {
    if (SendIAmAlive() != 0) {
      Log(__LINE__, 8, "Cannot send IAmAlive on routed session. Error is ignored.");
    }
    m_instance->SetRoutingState(0);
  }
  return rc;
}

int CNBSSessionTransactionsMgr::StartTunnel(const SNBGSessionTransactionGenericParms&,
                                            SNBGStartTunnelResult& result) {
  // Runs whether or not a bundle is open, and leaves the log safe name alone.
  auto operation =
      std::make_unique<CNBSTSSVCStartTunnel>(*this, SNBGSessionTransactionGenericParms{});
  int rc = RunOperation(*operation);
  if (rc == 0) {
    // The executer kept the connection's control socket on the block for the tunnel.
    Comm_server_block* block = GetSessionBlock();
    result.ControlSocket = static_cast<int64_t>(block->hControlSocket);
    int status = -1;
    result.Seal = block->pSeal != nullptr ? block->pSeal->Clone(status) : nullptr;
    rc = status;
  }
  if (IsBundleOpen()) {
    (void)operation.release();  // the open bundle holds it now
  }
  return rc;
}

int CNBSSessionTransactionsMgr::KeepAliveSessionStep(CNBSSessionInstance& instance) {
  // The instance is the job's temporary one: the manager borrows it without owning it.
  std::shared_ptr<CNBSSessionInstance> borrowed(&instance, [](CNBSSessionInstance*) {});
  CNBSSessionTransactionsMgr manager(borrowed);
  SNBGSessionTransactionGenericResult result;
  int rc = manager.IAmAlive(SNBGSessionTransactionGenericParms(), result);
  CNBSSession* session = instance.GetSession();
  if (session == nullptr || session->GetSessionType() != CNBSSession::kAgent ||
      !session->IsRoutedSession()) {
    return rc;
  }
  // A routed agent session keeps its routed children alive on the master with one request.
  CNBSVaultAgentMgr* agent = CNBSVaultAgentMgr::GetInstance();
  CNBSSessionMgr* sessions = agent != nullptr ? agent->GetSessionMgr() : nullptr;
  MuscleString children;
  const int listed = sessions != nullptr ? sessions->GetRoutedChildrenList(children, borrowed) : -1;
  if (listed != 0) {
    manager.Log(__LINE__, 8, "Failed to get routed agent children sessions [%s] Rc=[%d]",
                CNBGI18NString(session->GetUserName()).GetAscii(), listed);
    return -1;
  }
  if (children.Length() > 0 && instance.SwitchToRoutedIfMasterAvailable()) {
    SNBGIAmAliveAggregatedParms aggregated;
    aggregated.UserIdentifiersList.AssignUTF8(children.Cstr());
    rc = manager.IAmAliveAggregated(aggregated, result);
    instance.SetRoutingState(0);
  }
  return rc;
}

int CNBSSessionTransactionsMgr::DecryptTickets(const SNBGDecryptTicketsParms& request,
                                               SNBGDecryptedTicketsList& result) {
  m_logSafeName = MuscleString();
  if (const int rc = RefuseInBundle("DecryptTickets"); rc != 0) {
    return rc;
  }
  // The operation keeps its own copy of the tickets, which its reply callback sends.
  auto operation = std::make_unique<CNBSTSSVCDecryptTickets>(*this, request, &result);
  const int rc = RunOperation(*operation);
  if (IsBundleOpen()) {
    (void)operation.release();  // the open bundle holds it now
  }
  return rc;
}
