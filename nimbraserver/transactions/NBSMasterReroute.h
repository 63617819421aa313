// The re-route of a retrieve from a satellite of a distributed vault to its master, and the
// wait for the satellite to replicate what the master did. A satellite that cannot serve a
// request answers QELTS372E, QELPE282E or QELPE281E; the transaction then clears that failure,
// runs the same request on the master, gives the routing back and, when the master served it
// (or answered that it is still replicating, QELTS079I), waits on the satellite until it holds
// the master's transaction. The master run's status is the transaction's.
//
//   NBSMasterReroute route;
//   route.is_satellite_session = [&] { return session.IsRoutedSession(); };
//   ...one callable per step (below)...
//   const int rc = RunWithMasterReroute(RunOperation(on_satellite), route);
#ifndef NIMBRASERVER_TRANSACTIONS_NBSMASTERREROUTE_H_
#define NIMBRASERVER_TRANSACTIONS_NBSMASTERREROUTE_H_

#include <functional>
#include <string>

// True for the vault's answers that a satellite cannot serve the request and the master may:
// the message numbers of QELTS372E, QELPE282E and QELPE281E.
bool IsMasterRerouteError(int status);

// The steps of one transaction's re-route, in the order they run.
struct NBSMasterReroute {
  // The session works on a satellite of a distributed vault.
  std::function<bool()> is_satellite_session;
  // Routes the instance to the master; false when the master is not available (nothing is
  // routed then).
  std::function<bool()> route_to_master;
  // Records NBSTM067E (the master is not available) and answers its number.
  std::function<int()> master_unavailable;
  // Clears the satellite's failure and drops its operation, before the master run.
  std::function<void()> forget_satellite_run;
  // A new operation of the same kind with the same request, on the connection now current.
  std::function<int()> run;
  // The master transaction id the last run left in the communication block.
  std::function<std::string()> master_transaction_id;
  // The routing given back (state 0): later requests go to the satellite again.
  std::function<void()> give_routing_back;
  // The newest vault message says the master's transaction is still being replicated.
  std::function<bool()> still_replicating;
  // Waits on the satellite for the master transaction |gtid|; its status is not looked at.
  std::function<void(const std::string& gtid)> wait_for_replication;
  // The log lines of the re-route and of the wait (optional).
  std::function<void()> log_reroute;
  std::function<void()> log_wait;
};

// The transaction's status after the satellite's run answered |status|: |status| itself unless
// it is a re-route answer on a satellite session; NBSTM067E's number when the master is not
// available; else the master run's status.
int RunWithMasterReroute(int status, const NBSMasterReroute& steps);
// The same run on the master and wait, for a request that goes to the master at once (no run
// on the satellite before it): NBSTM067E's number when the master is not available, else the
// master run's status.
int RunOnMasterAndWait(const NBSMasterReroute& steps);

#endif  // NIMBRASERVER_TRANSACTIONS_NBSMASTERREROUTE_H_
