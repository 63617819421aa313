// CNBSTSSVCExecuter: runs one vault service operation once. The session transactions manager
// makes the executer that fits the vault for each operation (CreateExecuter), runs it and
// deletes it; its result becomes the operation's result code.
//
//   std::unique_ptr<CNBSTSSVCExecuter> executer = CreateExecuter(manager, operation);
//   int rc = executer->Run();   // 0, or the failure code with the thread's error set
//
// Run checks that the instance is logged on, leases the sockets of the instance's current block
// from the vault's pool, installs the thread's current operation and user-interface callbacks,
// calls the request stub through the manager's client (or the operation's own request), logs
// the call with its duration, classifies a failure, gives the sockets back (closing them after a
// communication error), records the vault's communication-error state, handles failures inside
// an open bundle, walks the recovery behaviours once, and finishes.
//
// Every way out of Run, an exception included, clears the thread's current operation, puts the
// thread's callback table back as Run found it and returns or closes the sockets it leased: a
// request that throws never leaves a socket leased or a callback pointing at a dead operation.
//
// The kinds: CNBSActivePassiveExecuter for a vault without DistributedVaults, and on the common
// base CNBSActiveActiveExecuter, CNBSDirectSessionExecuter (the instance talks to the vault it is
// connected to) and CNBSRoutedSessionExecuter (the instance routes through its satellite to the
// master). They differ only in the recovery behaviours their constructors register.
#ifndef NIMBRASERVER_TSSVCEXECUTERS_CNBSTSSVCEXECUTER_H_
#define NIMBRASERVER_TSSVCEXECUTERS_CNBSTSSVCEXECUTER_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/strings/Stringic.h"
#include "nimbraserver/RecoveryBehaviors/NBSRecoveryBehaviors.h"
#include "nimbraserver/TSSVCExecuters/INBSExecuterHost.h"
#include "nimbraserver/operations/CNBSTSSVC.h"
#include "qelglbl/transport/Comm_server_block.h"
#include "qelglbl/transport/UICallbacks.h"

class CNBSCommServerBlock;
class CNBSVault;

class CNBSTSSVCExecuter {
 public:
  // The kind of an executer, as CreateExecuter chooses it.
  enum class Kind : uint8_t { kActivePassive, kDirectSession, kRoutedSession };

  CNBSTSSVCExecuter(const CNBSTSSVCExecuter&) = delete;
  CNBSTSSVCExecuter& operator=(const CNBSTSSVCExecuter&) = delete;
  // Deletes the behaviours.
  virtual ~CNBSTSSVCExecuter();

  virtual Kind GetKind() const = 0;
  // No caller; kept for the kinds that may check the vault's role before a run.
  virtual int CheckVaultRole() { return 0; }

  // The only entry point: the result code (0 success).
  int Run();

  int GetResultCode() const { return m_resultCode; }
  const RecoveryContext& GetRecoveryContext() const { return m_context; }
  // Takes ownership; behaviours run in the order they were added.
  void AddBehavior(std::unique_ptr<CNBSRecoveryBehavior> behavior);
  RecoveryContext& Context() { return m_context; }
  const std::vector<std::unique_ptr<CNBSRecoveryBehavior>>& GetBehaviors() const {
    return m_behaviors;
  }

 protected:
  // Fills the fields from |operation|, clears the operation block's error texts, takes the
  // instance's current block and finds the vault by the session's vault name.
  CNBSTSSVCExecuter(INBSExecuterHost& host, CNBSTSSVC& operation);
  // The registration of the kinds' constructors.
  void AppendBehavior(NBSRecoveryKind kind);
  void MoveLastBehaviorToFront();
  void DeleteBehaviors() { m_behaviors.clear(); }
  uint32_t GetSessionOptions();

 private:
  class RunScope;

  int Prepare();
  void RunRequest();
  void MarkCommError();
  void ReleaseSockets();
  void ClassifyError();
  void HandleBundleFailure();
  void RunRecoveryProcedure();
  void Finish();

  bool IsRoutedDisconnect();
  bool CanRestoreOriginalError();
  // The stubs of impersonation work on the agent instance's block and need no logon.
  bool IsImpersonation() const;
  bool IsWaitForNotification() const;
  bool IsStartTunnel() const;
  // The block whose sockets the run leases: the agent instance's for impersonation.
  CNBSCommServerBlock& SocketsBlock();
  // Sets the result code from the reply, logging unless the saved code is ignored.
  void SetResultFromReply(bool ignored, const char* text);

  Stringic m_safeName;
  MuscleString m_safeSuffix;
  INBSExecuterHost& m_host;
  std::vector<std::unique_ptr<CNBSRecoveryBehavior>> m_behaviors;
  RecoveryContext m_context;
  Comm_server_block* m_operationBlock = nullptr;
  Comm_server_block* m_instanceBlock = nullptr;
  CNBSVault* m_vault = nullptr;
  uint8_t m_checkSessionKey = 0;
  MuscleString m_operationName;
  NBSRequestStub m_stub = nullptr;
  UXRSServiceContext* m_requestContext = nullptr;
  void* m_requestArgs = nullptr;
  CNBSTSSVC& m_operation;
  bool m_notificationCommError = false;
  bool m_socketResetError = false;
  MuscleString m_savedErrorText;
  CNBGI18NString m_savedErrorTextI18N;
  MuscleString m_savedMessageCode;
  int m_resultCode = 0;
  bool m_recoveryAttempted = false;
  // Sockets leased by Prepare and not yet given back.
  bool m_socketsLeased = false;
};

// Vaults whose definition does not set DistributedVaults.
class CNBSActivePassiveExecuter : public CNBSTSSVCExecuter {
 public:
  CNBSActivePassiveExecuter(INBSExecuterHost& host, CNBSTSSVC& operation);
  Kind GetKind() const override { return Kind::kActivePassive; }
};

// The common base of the distributed vaults' executers.
class CNBSActiveActiveExecuter : public CNBSTSSVCExecuter {
 protected:
  CNBSActiveActiveExecuter(INBSExecuterHost& host, CNBSTSSVC& operation);
};

// Distributed vaults, the transaction sent to the vault the instance is connected to.
class CNBSDirectSessionExecuter : public CNBSActiveActiveExecuter {
 public:
  CNBSDirectSessionExecuter(INBSExecuterHost& host, CNBSTSSVC& operation);
  Kind GetKind() const override { return Kind::kDirectSession; }
};

// Distributed vaults, the transaction routed through the satellite to the master vault.
class CNBSRoutedSessionExecuter : public CNBSActiveActiveExecuter {
 public:
  CNBSRoutedSessionExecuter(INBSExecuterHost& host, CNBSTSSVC& operation);
  Kind GetKind() const override { return Kind::kRoutedSession; }
};

// The kind that fits: active-passive when the session's vault is unknown or not distributed;
// else routed when the instance routes, direct otherwise. Null when memory is exhausted.
std::unique_ptr<CNBSTSSVCExecuter> CreateExecuter(INBSExecuterHost& host, CNBSTSSVC& operation);
CNBSTSSVCExecuter::Kind ChooseExecuterKind(INBSExecuterHost& host);

// A request sent without an executer (the bundle execution) gets the reply-record callback a
// run of the executer gets: while the scope lives, |operation| is the thread's current
// operation and the thread's callback table hands each reply record to the operation that
// |host| says it belongs to (a bundled one by its entry while a bundle is open). The end of the
// scope puts the callback, the served host and the current operation back as it found them.
class CNBSReplyRecordScope {
 public:
  CNBSReplyRecordScope(INBSExecuterHost& host, CNBSTSSVC& operation);
  CNBSReplyRecordScope(const CNBSReplyRecordScope&) = delete;
  CNBSReplyRecordScope& operator=(const CNBSReplyRecordScope&) = delete;
  ~CNBSReplyRecordScope();

 private:
  INBSExecuterHost* m_savedHost;
  CNBSTSSVC* m_savedOperation;
  decltype(UICallbacks::pfnUIOutputFinalizeOneItem) m_savedCallback;
};

#endif  // NIMBRASERVER_TSSVCEXECUTERS_CNBSTSSVCEXECUTER_H_
