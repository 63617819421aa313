// CNBCBridgeLocalSession: the client session's way into the session layer of its own process.
// It owns the session transactions manager of one session instance and passes every call on
// under the instance's exclusive use:
//
//   CNBCBridgeLocalSession bridge(token);   // throws when |token| names no instance
//   int rc = bridge.SafeOpen(open_parms, safe);
//
// Each call takes the instance (a busy instance answers NBSSE001E at once, without waiting),
// calls the manager's operation of the same row, ends the one-call settings and gives the
// instance back, on every exit: an exception that leaves the manager releases the instance and
// passes on. Used by one thread at a time.
#ifndef CLIENT_CNBCBRIDGELOCALSESSION_H_
#define CLIENT_CNBCBRIDGELOCALSESSION_H_

#include <memory>

#include "nimbrageneric/crypto/CNBGToken.h"
#include "nimbraserver/transactions/INBSessionTransactions.h"

class CNBSSessionTransactionsMgr;

class CNBCBridgeLocalSession : public INBSessionTransactions, public INBSessionControl {
 public:
  // The manager of the instance registered under |token|. An unknown token raises
  // CNBGExceptionAssertion "CNBSSessionTransactionsMgr creation failed.".
  explicit CNBCBridgeLocalSession(const CNBGToken& token);
  CNBCBridgeLocalSession(const CNBCBridgeLocalSession&) = delete;
  CNBCBridgeLocalSession& operator=(const CNBCBridgeLocalSession&) = delete;
  virtual ~CNBCBridgeLocalSession();

#include "nimbraserver/transactions/INBSessionOverrides.inc"

  // Around each statement of the session server: the instance's sockets are taken once for the
  // whole statement. The manager's results.
  int TakeSessionSockets();
  int ReleaseSessionSockets();

  CNBSSessionTransactionsMgr& GetManager() { return *m_manager; }

 private:
  std::unique_ptr<CNBSSessionTransactionsMgr> m_manager;
};

#endif  // CLIENT_CNBCBRIDGELOCALSESSION_H_
