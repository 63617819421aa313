// CNBSRecoveryBehavior: one way of recovering from a failed request (a lost agent session, a
// promoted vault, a pool without sockets...). An executer owns its behaviours in the order its
// constructor registered them and walks them once after a failure:
//
//   if (b->IsApplicable() && (ran || b->IsRecoverableError())) {
//     b->Recover();
//     if (b->ShouldStopRecovery()) ...end...;  if (b->ShouldRepeatTransaction()) ...run again...
//   }
//
// Every behaviour of an executer shares the executer's RecoveryContext.
#ifndef NIMBRASERVER_TSSVCEXECUTERS_CNBSRECOVERYBEHAVIOR_H_
#define NIMBRASERVER_TSSVCEXECUTERS_CNBSRECOVERYBEHAVIOR_H_

#include "nimbrageneric/strings/MuscleString.h"

class CNBSSession;
class INBSExecuterHost;

// What the executer and its behaviours tell each other during one run.
struct RecoveryContext {
  bool agent_session_restored = false;
  // Before the repeat the request's block becomes the manager's session block.
  bool comm_block_replaced = false;
  bool comm_error = false;
  bool comm_session_error = false;
  // The executer is one of the distributed vaults (direct or routed).
  bool active_active = false;
  // Prepare leases sockets from the pool only while this is true.
  bool take_pooled_sockets = true;
  INBSExecuterHost* transactions_mgr = nullptr;
  CNBSSession* session = nullptr;
  MuscleString operation_name;
};

class CNBSRecoveryBehavior {
 public:
  explicit CNBSRecoveryBehavior(RecoveryContext& context) : m_context(context) {}
  CNBSRecoveryBehavior(const CNBSRecoveryBehavior&) = delete;
  CNBSRecoveryBehavior& operator=(const CNBSRecoveryBehavior&) = delete;
  virtual ~CNBSRecoveryBehavior() = default;

  virtual bool IsApplicable() = 0;
  virtual bool IsRecoverableError() = 0;
  virtual void Recover() = 0;
  virtual bool ShouldStopRecovery() = 0;
  virtual bool ShouldRepeatTransaction() = 0;

  // Set by the executer once Recover ran; never reset within one executer.
  bool HasRecovered() const { return m_recovered; }
  void MarkRecovered() { m_recovered = true; }

 protected:
  RecoveryContext& m_context;

 private:
  bool m_recovered = false;
};

#endif  // NIMBRASERVER_TSSVCEXECUTERS_CNBSRECOVERYBEHAVIOR_H_
