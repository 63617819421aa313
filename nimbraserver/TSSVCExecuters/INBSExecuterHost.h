// INBSExecuterHost: what an operation executer needs of the session transactions manager that
// runs its operation. The manager implements it; the executer never owns it.
//
//   class CNBSSessionTransactionsMgr : public INBSOperationHost, public INBSExecuterHost {
//     int RunExecuter(CNBSTSSVC& op) override {
//       std::unique_ptr<CNBSTSSVCExecuter> executer = CreateExecuter(*this, op);
//       return executer != nullptr ? executer->Run() : -1;
//     }
//     ...
//   };
//
// The operations with a default body are those a manager without the named feature may leave
// as they are (no session key of its own, no address switch, no routing to a master); the
// default says what they do then.
#ifndef NIMBRASERVER_TSSVCEXECUTERS_INBSEXECUTERHOST_H_
#define NIMBRASERVER_TSSVCEXECUTERS_INBSEXECUTERHOST_H_

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"
#include "nimbraserver/RecoveryBehaviors/INBSRecoveryHost.h"
#include "nimbraserver/operations/CNBSTSSVC.h"  // NBSSetErrorFromReply
#include "qelglbl/requests/BUNDLEINFO.h"
#include "qelglbl/transport/Comm_server_block.h"

class CNBSSessionInstance;
class IMultiplatClient;

class INBSExecuterHost : public INBSRecoveryHost {
 public:
  // The instance that runs the operation (held by the caller for the whole transaction).
  CNBSSessionInstance& GetSessionInstance() override = 0;
  // The adapter through which request stubs are called.
  virtual IMultiplatClient& GetMultiplatClient() = 0;
  // The bundle being collected, or null.
  BUNDLEINFO* GetOpenBundle() override = 0;
  bool IsBundleOpen() { return GetOpenBundle() != nullptr; }

  // The recovery walk of an executer runs once per manager at a time: a transaction that a
  // recovery behaviour runs on the same manager never starts a second walk.
  virtual bool IsInRecovery() const = 0;
  virtual void SetInRecovery(bool in_recovery) = 0;

  // The session's vault is defined with DistributedVaults. Default: the vault manager's
  // definition of the session's vault says so.
  bool IsVaultDistributed() override;
  // An empty |address|: the vault manager's current address replaces the one of the instance's
  // current block when it differs. 0 when an address changed, -1 otherwise (the default).
  virtual int RefreshVaultAddress(const MuscleString& address);
  // The manager's session key into the instance; may set |out_check_pending| to ask for
  // CheckSessionKey after the request. 0 or a failure code. Default: 0, nothing pending.
  virtual int ApplySessionKey(uint8_t& out_check_pending);
  // Makes the session key ready after a request that asked for it. Default: 0.
  virtual int CheckSessionKey();
  // The block's error text as the thread's error; see NBSSetErrorFromReply (the default).
  virtual int SetErrorFromReply(Comm_server_block* block, bool no_log);
  // The instance synchronised with its session, and the legacy block of its current block.
  virtual Comm_server_block* GetSessionBlock();
  // After a successful transaction outside bundles: what the reply said of the vault's role.
  // Default: nothing.
  virtual void UpdateVaultRoleFromReply() {}
  // May replace |rc| by a routing failure (NBSTM066E, NBSTM068E). Default: |rc|.
  virtual int MapRoutingFailure(Comm_server_block* block, int rc);
};

// The object a caller stores in its session instance (INBSSessionControl::SetInstanceContext):
// the executer forwards the progress and cancel callbacks of a run to the callbacks it names
// "NIMBRAProgressUpdate" (a record of two 32-bit integers: its size 8, then the percentage) and
// "NIMBRAIsProcessStopped" (no arguments).
class INBSCallbackObject {
 public:
  virtual ~INBSCallbackObject() = default;
  virtual int Run(void* arguments) = 0;
};
class INBSInstanceContext {
 public:
  virtual ~INBSInstanceContext() = default;
  // Null when the context has no callback of that name.
  virtual INBSCallbackObject* FindCallback(const char* name) = 0;
};


// The classifications of a failed request's message number; each logs (mask 8) its line when
// it answers true.
bool NBSIsCommError(int32_t code);
bool NBSIsCommSessionError(int32_t code);
bool NBSIsSocketResetError(int32_t code);

#endif  // NIMBRASERVER_TSSVCEXECUTERS_INBSEXECUTERHOST_H_
