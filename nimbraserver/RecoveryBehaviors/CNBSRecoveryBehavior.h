// CNBSRecoveryBehavior: one way of recovering from a failed vault request (stale pooled
// sockets, a lost session, a closed safe, a locked user, a promoted satellite, a lost master
// connection). An executer owns its behaviours in the order its constructor registered them
// (NBSRegisterRecoveryBehaviors) and, after a failure outside a bundle, walks them once:
//
//   for (auto& b : behaviours) {
//     if (!b->IsApplicable() || !b->IsRecoverableOnce()) continue;
//     b->RunRecovery();                               // Recover, then never again here
//     if (b->ShouldStopRecovery()) break;
//     if (b->ShouldRepeatTransaction()) ...run the request again; success ends the walk...
//   }
//
// A behaviour never throws into the walk: its own failures are logged and expressed through its
// two flags, which describe its last Recover only. Every behaviour of an executer shares the
// executer's RecoveryContext.
#ifndef NIMBRASERVER_RECOVERYBEHAVIORS_CNBSRECOVERYBEHAVIOR_H_
#define NIMBRASERVER_RECOVERYBEHAVIORS_CNBSRECOVERYBEHAVIOR_H_

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/RecoveryBehaviors/INBSRecoveryHost.h"

class CNBSSession;

// What the executer and its behaviours tell each other during one run.
struct RecoveryContext {
  // The agent's session was brought back by the shared recovery routine.
  bool agent_session_restored = false;
  // Before the repeat the request's block becomes the manager's session block.
  bool comm_block_replaced = false;
  bool comm_error = false;
  bool comm_session_error = false;
  // The executer is one of the distributed vaults (direct or routed).
  bool active_active = false;
  // Prepare leases sockets from the pool only while this is true.
  bool take_pooled_sockets = true;
  INBSRecoveryHost* transactions_mgr = nullptr;
  CNBSSession* session = nullptr;
  MuscleString operation_name;
};

class CNBSRecoveryBehavior {
 public:
  CNBSRecoveryBehavior(INBSRecoveryHost& manager, RecoveryContext& context,
                       const Stringic& safe_name)
      : m_safeName(safe_name), m_manager(manager), m_context(context) {}
  CNBSRecoveryBehavior(const CNBSRecoveryBehavior&) = delete;
  CNBSRecoveryBehavior& operator=(const CNBSRecoveryBehavior&) = delete;
  virtual ~CNBSRecoveryBehavior() = default;

  virtual void Recover() = 0;
  virtual bool IsRecoverableError() = 0;
  virtual bool ShouldStopRecovery() { return m_stopRecovery; }
  virtual bool IsApplicable() = 0;
  virtual uint8_t GetStatusFlag() { return m_status; }
  virtual bool ShouldRepeatTransaction() { return m_repeatTransaction; }
  virtual bool IsSessionRecovery() = 0;

  // Recover, then this behaviour has run its recovery in this executer.
  void RunRecovery();
  // False once the behaviour has run its recovery; else IsRecoverableError.
  bool IsRecoverableOnce();
  bool HasRecovered() const { return m_recoveryRun; }
  // "class " and the behaviour's class name, as its log lines name it.
  virtual const char* ClassName() const = 0;

 protected:
  // The lost session of the instance (or of its agent instance) made again, and the safe
  // reopened; the Recover of the session and satellite-move behaviours.
  void RecoverAfterTransFailure();
  // SafeOpen of the behaviour's safe, refused for a safe that needs a confirmation. 0 or the
  // failure.
  int SafeOpenInRecovery(bool bypass_cache);
  void ClearOutcome();
  // The SessionInstanceOptions of |instance| have |bit|.
  static bool HasInstanceOption(CNBSSessionInstance& instance, uint32_t bit);
  // The failed request may have reached the vault and been carried out: the connection failed
  // after the request went out, and the vault did not say that it refused the session.
  bool MayHaveBeenApplied() const;
  // The transaction changes nothing at the vault that a second run would change again.
  bool IsSafeToRepeat() const;
  // One log line of the behaviour (component |component|, mask |mask|).
  void Log(const char* component, uint32_t mask, const char* format, ...) const
      __attribute__((format(printf, 4, 5)));

  uint8_t m_status = 0;
  bool m_repeatTransaction = false;
  bool m_stopRecovery = false;
  bool m_recoveryRun = false;
  Stringic m_safeName;
  INBSRecoveryHost& m_manager;
  RecoveryContext& m_context;
};

#endif  // NIMBRASERVER_RECOVERYBEHAVIORS_CNBSRECOVERYBEHAVIOR_H_
