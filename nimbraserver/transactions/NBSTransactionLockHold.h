// NBSTransactionLockHold.h -- the session's transaction lock for the rest of a call, released
// on every way out. The lock counts its depth, so a recovery that logs on again inside it
// leaves it held exactly as often as before.
//
//   NBSTransactionLockHold lock(*m_instance->GetSession());
#ifndef NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONLOCKHOLD_H_
#define NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONLOCKHOLD_H_

#include "nimbraserver/agent/CNBSSession.h"

class NBSTransactionLockHold {
 public:
  explicit NBSTransactionLockHold(CNBSSession& session) : m_session(session) {
    m_session.EnterTransactionLock();
  }
  NBSTransactionLockHold(const NBSTransactionLockHold&) = delete;
  NBSTransactionLockHold& operator=(const NBSTransactionLockHold&) = delete;
  ~NBSTransactionLockHold() { m_session.LeaveTransactionLock(); }

 private:
  CNBSSession& m_session;
};

#endif  // NIMBRASERVER_TRANSACTIONS_NBSTRANSACTIONLOCKHOLD_H_
