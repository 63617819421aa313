#include "nimbraserver/TSSVCExecuters/TransactionExecuterImp.h"

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbraserver/agent/CNBSSession.h"
#include "nimbraserver/agent/CNBSSessionInstance.h"
#include "records/SNBGControlRecords.h"
#include "records/SNBGLogonRecords.h"
#include "records/SNBGLogonResultRecords.h"

namespace {

// The session option: the application must be connected to the master.
constexpr uint32_t kMustHaveMaster = 0x1000;
// The satellite/master availability bits: the satellite, the master reachable.
constexpr int kSatelliteAvailable = 0x4;
constexpr int kMasterAvailable = 0x8;

// The session whose master state the strategies read and write: the agent instance's, else the
// instance's own.
CNBSSession& StateSession(CNBSSessionInstance& instance) {
  return instance.GetAgentInstance() != nullptr ? *instance.GetAgentInstance()->GetSession()
                                                : *instance.GetSession();
}

bool MustHaveMaster(CNBSSessionInstance& instance) {
  return (instance.GetSession()->GetCharacters().SessionOptions & kMustHaveMaster) != 0;
}

}  // namespace

int TransactionExecuterImp::Logon(const SNBGLogonAsParms& request, SNBGLogonInfo& result,
                                  INBSLogonStrategyHost& host, CNBSSessionInstance& instance) {
  return DoLogon(request, result, host, instance);
}

int TransactionExecuterImp::LogonToVault(const SNBGLogonAsParms& request, SNBGLogonInfo& result,
                                         INBSLogonStrategyHost& host, const char* failure_text) {
  const int rc = host.LogonAsForExecuter(request, result);
  if (rc != 0) {
    host.LogForExecuter(8, failure_text);
  }
  return rc;
}

int TransactionExecuterActivePassiveImp::DoLogon(const SNBGLogonAsParms& request,
                                                 SNBGLogonInfo& result, INBSLogonStrategyHost& host,
                                                 CNBSSessionInstance&) {
  const int rc =
      LogonToVault(request, result, host, "Cannot logon to Master (Active-Passive) Vault.");
  if (rc == 0) {
    host.LogForExecuter(8, "Logged on to Master (Active-Passive) Vault.");
  }
  return rc;
}

void TransactionExecuterDistributedImp::SetRoutedSession(CNBSSessionInstance& instance,
                                                         bool routed) {
  instance.GetSession()->SetRoutedFlag(routed);
}

int TransactionExecuterDistributedMasterImp::DoLogon(const SNBGLogonAsParms& request,
                                                     SNBGLogonInfo& result,
                                                     INBSLogonStrategyHost& host,
                                                     CNBSSessionInstance& instance) {
  SetRoutedSession(instance, false);
  host.SetRoutingState(CNBSSessionInstance::kDirect);
  const int rc =
      LogonToVault(request, result, host, "Cannot logon to Master (Distributed-Master) Vault.");
  if (rc == 0) {
    host.LogForExecuter(8, "Logged on to Master (Distributed-Master) Vault.");
  }
  host.SetRoutingState(CNBSSessionInstance::kDecide);
  return rc;
}

int TransactionExecuterDistributedSatelliteImp::LogonToMaster(const SNBGLogonAsParms& request,
                                                              SNBGLogonInfo& result,
                                                              INBSLogonStrategyHost& host) {
  host.SetRoutingState(CNBSSessionInstance::kRouted);
  const int rc =
      LogonToVault(request, result, host, "Cannot logon to Master (Distributed-Satellite) Vault.");
  if (rc == 0) {
    host.LogForExecuter(8, "Logged on to Master (Distributed-Satellite) Vault.");
  }
  host.SetRoutingState(CNBSSessionInstance::kDecide);
  return rc;
}

int TransactionExecuterDistributedSatelliteImp::WaitForMasterReplication(
    INBSLogonStrategyHost& host, CNBSSessionInstance&) {
  host.SetRoutingState(CNBSSessionInstance::kRouted);
  SNBGWaitForReplicationParms parms;
  parms.MasterGTID = host.GetReplicationGtid();
  host.SetRoutingState(CNBSSessionInstance::kDirect);
  const int rc = host.WaitForReplicationOnAgent(parms);
  if (rc < 0) {
    host.LogForExecuter(8, "WaitForReplication failed (waiting for master gtid).");
  }
  host.SetRoutingState(CNBSSessionInstance::kDecide);
  return rc;
}

int TransactionExecuterDistributedSatelliteImp::LogonToSatellite(const SNBGLogonAsParms& request,
                                                                 SNBGLogonInfo& result,
                                                                 INBSLogonStrategyHost& host,
                                                                 CNBSSessionInstance& instance,
                                                                 bool master_connected) {
  host.SetRoutingState(CNBSSessionInstance::kDirect);
  int rc = -1;
  if (MustHaveMaster(instance) && !master_connected) {
    host.LogForExecuter(8,
                        "Application must have a connection to master, but master is not "
                        "connected.");
    host.SetRoutingState(CNBSSessionInstance::kDecide);
    return -1;
  }
  if (request.bRadius) {
    if (master_connected) {
      SNBGImpersonateParms impersonate;
      impersonate.bDisconnect = request.bDisconnect;
      impersonate.ClientID = request.ClientID;
      impersonate.ClientIP = request.ClientIP;
      rc = host.ImpersonateNoRouting(impersonate, result);
    } else {
      rc = host.LogonAsForExecuter(request, result);
    }
    if (rc == 0) {
      host.LogForExecuter(8, "Logged on to Satellite Vault with Radius.");
    }
  } else {
    // The master took the new password: the satellite gets it as the password.
    SNBGLogonAsParms copy;
    copy = request;
    if (master_connected && !copy.GetSecondSecretI18N().IsEmpty()) {
      copy.FirstSecretI18N.Assign(copy.GetSecondSecretI18N());
      copy.FirstSecret = destructablestring(copy.FirstSecretI18N.GetUTF8());
      copy.SecondSecretI18N.Assign(CNBGI18NDestructibleString());
      copy.SecondSecret = destructablestring();
    }
    rc = host.LogonAsForExecuter(copy, result);
    if (rc == 0) {
      host.LogForExecuter(8, "Logged on to Satellite Vault.");
    }
  }
  if (rc != 0 && master_connected) {
    host.LogForExecuter(8, "Cannot logon to Satellite Vault.");
    (void)host.LogoffMasterForExecuter();
  }
  host.SetRoutingState(CNBSSessionInstance::kDecide);
  return rc;
}

int TransactionExecuterDistributedSatelliteImp::DoLogon(const SNBGLogonAsParms& request,
                                                        SNBGLogonInfo& result,
                                                        INBSLogonStrategyHost& host,
                                                        CNBSSessionInstance& instance) {
  SetRoutedSession(instance, true);
  CNBSSession& state = StateSession(instance);
  int rc = -1;
  bool master_refused = false;
  if ((state.GetSatelliteMasterAvailabilityState() & kMasterAvailable) != 0) {
    rc = LogonToMaster(request, result, host);
    if (rc == 0) {
      (void)WaitForMasterReplication(host, instance);
      rc = LogonToSatellite(request, result, host, instance, true);
      if (rc != 0) {
        return rc;
      }
      state.SetMasterSessionOpened(true);
      state.SetSatelliteMasterAvailabilityState(kSatelliteAvailable | kMasterAvailable);
      return 0;
    }
    master_refused = !host.IsNewestFailureCommError();
  }
  if (!MustHaveMaster(instance) && !master_refused) {
    // A private copy: the getters of the Unicode forms fill their caches.
    SNBGLogonAsParms copy;
    copy = request;
    if (copy.GetSecondSecretI18N().IsEmpty()) {
      rc = LogonToSatellite(request, result, host, instance, false);
    } else {
      host.LogForExecuter(8,
                          "Cannot logon to Satellite Vault, because Master Vault is "
                          "unavailable and password is expired.");
      CNBGLogsMgr::GetInstance()->SetLineLogMask(1);
      rc = CNBGError::Current().SetError("NBSTM067E");
    }
    if (rc == 0) {
      state.SetSatelliteMasterAvailabilityState(kSatelliteAvailable);
    }
  }
  state.SetMasterSessionOpened(false);
  return rc;
}
