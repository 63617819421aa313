// CNBCSession: the client session, through which the command executors run vault
// transactions and session-control calls on one session of the session layer.
//
//   CNBCSession session(token);             // the session instance registered under |token|
//   SNBGSafesList safes;
//   if (session.SafesList(SNBGSafesListParms(), safes) < 0) {
//     ...CNBGError::Current() says why...
//   }
//
// Every transaction clears the thread's error, runs the request record's own checks
// (CheckParms, where the record has them) and returns a negative result at once; otherwise it
// passes the same records to the local bridge (CNBCBridgeLocalSession), which runs the session
// transactions manager's operation of the same row. Used by one thread at a time.
#ifndef CLIENT_CNBCSESSION_H_
#define CLIENT_CNBCSESSION_H_

#include <memory>

#include "nimbrageneric/crypto/CNBGToken.h"
#include "nimbraserver/transactions/INBSessionTransactions.h"

class CNBCBridgeLocalSession;

class CNBCSession : public INBSessionTransactions, public INBSessionControl {
 public:
  // Raises CNBGExceptionAssertion "CNBSSessionTransactionsMgr creation failed." when |token|
  // names no session instance.
  explicit CNBCSession(const CNBGToken& token);
  CNBCSession(const CNBCSession&) = delete;
  CNBCSession& operator=(const CNBCSession&) = delete;
  virtual ~CNBCSession();

#include "nimbraserver/transactions/INBSessionOverrides.inc"

  // The session server's bracket around one statement (the bridge's results).
  int TakeSessionSockets();
  int ReleaseSessionSockets();

  const CNBGToken& GetToken() const { return m_token; }
  CNBCBridgeLocalSession& GetBridge() { return *m_bridge; }

  // Around a transaction whose requests must reach the master vault (the application-secret
  // write and the bundle transactions, and every transaction of a statement that writes): the
  // instance routes its requests to the master while its session is routed (a session on a
  // satellite of a distributed vault), and on such a session neither the instance nor the
  // session asks for pooled sockets; then their options are what they were. Elsewhere the
  // option changes nothing. The brackets nest: the outermost End gives the options back. 0, or
  // the control call's failure (then no End is due).
  int BeginMasterRouting();
  void EndMasterRouting() noexcept;

 private:
  CNBGToken m_token;
  std::unique_ptr<CNBCBridgeLocalSession> m_bridge;
  // The instance's options before the outermost BeginMasterRouting; -1 when they asked for
  // the routing already (nothing to give back) or outside it.
  int64_t m_optionsBeforeRouting = -1;
  // Whether the session used the socket pool before the outermost BeginMasterRouting.
  bool m_sessionPoolBeforeRouting = false;
  // How many BeginMasterRouting brackets are open.
  int m_masterRoutingDepth = 0;
};

#endif  // CLIENT_CNBCSESSION_H_
