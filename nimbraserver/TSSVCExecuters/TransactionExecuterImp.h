// The logon strategies of a logon on behalf of a master session (LogonAs), by the vault's
// availability mode: the only vault of an active-passive definition, the master of a
// distributed one, or a satellite with (or without) its master. A strategy decides where the
// logon goes and sets the routing around it; the logon itself is always the host's.
//
//   std::unique_ptr<TransactionExecuterImp> strategy = manager.CreateLogonStrategy();
//   int rc = strategy->Logon(request, result, manager, instance);
//
// Strategies have no state; every routing state a strategy sets is back at 0 (decide) when it
// returns, and the session's routed flag stays as the strategy left it (false after a master
// logon, true after a satellite logon).
#ifndef NIMBRASERVER_TSSVCEXECUTERS_TRANSACTIONEXECUTERIMP_H_
#define NIMBRASERVER_TSSVCEXECUTERS_TRANSACTIONEXECUTERIMP_H_

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"

class CNBSSessionInstance;
struct SNBGImpersonateParms;
struct SNBGLogonAsParms;
struct SNBGLogonInfo;
struct SNBGWaitForReplicationParms;

// What a strategy needs of the session transactions manager that runs it.
class INBSLogonStrategyHost {
 public:
  virtual ~INBSLogonStrategyHost() = default;
  // The logon body on the instance's current block (the manager's LogonAs core).
  virtual int LogonAsForExecuter(const SNBGLogonAsParms& request, SNBGLogonInfo& result) = 0;
  // The impersonation body without a routing decision of its own (a RADIUS satellite logon
  // with a connected master).
  virtual int ImpersonateNoRouting(const SNBGImpersonateParms& request, SNBGLogonInfo& result) = 0;
  // The logoff of the master connection after a failed satellite logon.
  virtual int LogoffMasterForExecuter() = 0;
  // The routing state of the instance and of its agent instance (0 decide, 1 direct, 2 routed).
  virtual void SetRoutingState(int state) = 0;
  // A log line of the manager (|mask| as the log masks).
  virtual void LogForExecuter(uint32_t mask, const char* text) = 0;
  // The master transaction id of the current (routed) block's last answer.
  virtual MuscleString GetReplicationGtid() = 0;
  // WaitForReplication on the direct connection of the instance's agent instance, through a
  // manager made for it. Its result.
  virtual int WaitForReplicationOnAgent(const SNBGWaitForReplicationParms& request) = 0;
  // The newest "QEL" failure of the thread is a communication error.
  virtual bool IsNewestFailureCommError() = 0;
};

class TransactionExecuterImp {
 public:
  virtual ~TransactionExecuterImp() = default;
  // 0, or the failure code; runs DoLogon.
  virtual int Logon(const SNBGLogonAsParms& request, SNBGLogonInfo& result,
                    INBSLogonStrategyHost& host, CNBSSessionInstance& instance);
  // The host's logon body; |failure_text| is logged when it fails.
  virtual int LogonToVault(const SNBGLogonAsParms& request, SNBGLogonInfo& result,
                           INBSLogonStrategyHost& host, const char* failure_text);

 protected:
  virtual int DoLogon(const SNBGLogonAsParms& request, SNBGLogonInfo& result,
                      INBSLogonStrategyHost& host, CNBSSessionInstance& instance) = 0;
};

// A vault without DistributedVaults.
class TransactionExecuterActivePassiveImp : public TransactionExecuterImp {
 protected:
  int DoLogon(const SNBGLogonAsParms& request, SNBGLogonInfo& result, INBSLogonStrategyHost& host,
              CNBSSessionInstance& instance) override;
};

class TransactionExecuterDistributedImp : public TransactionExecuterImp {
 public:
  // The routed flag of the instance's session.
  virtual void SetRoutedSession(CNBSSessionInstance& instance, bool routed);
};

// A distributed vault whose session is not routed: the logon goes to the vault directly.
class TransactionExecuterDistributedMasterImp : public TransactionExecuterDistributedImp {
 protected:
  int DoLogon(const SNBGLogonAsParms& request, SNBGLogonInfo& result, INBSLogonStrategyHost& host,
              CNBSSessionInstance& instance) override;
};

// A satellite: the master first when it is reachable (then the satellite once the master's
// changes have replicated), else the satellite alone unless the application must have its
// master or the password is to be changed.
class TransactionExecuterDistributedSatelliteImp : public TransactionExecuterDistributedImp {
 public:
  virtual int WaitForMasterReplication(INBSLogonStrategyHost& host, CNBSSessionInstance& instance);
  virtual int LogonToMaster(const SNBGLogonAsParms& request, SNBGLogonInfo& result,
                            INBSLogonStrategyHost& host);
  virtual int LogonToSatellite(const SNBGLogonAsParms& request, SNBGLogonInfo& result,
                               INBSLogonStrategyHost& host, CNBSSessionInstance& instance,
                               bool master_connected);

 protected:
  int DoLogon(const SNBGLogonAsParms& request, SNBGLogonInfo& result, INBSLogonStrategyHost& host,
              CNBSSessionInstance& instance) override;
};

#endif  // NIMBRASERVER_TSSVCEXECUTERS_TRANSACTIONEXECUTERIMP_H_
