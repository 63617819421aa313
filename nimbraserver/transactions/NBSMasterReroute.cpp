#include "nimbraserver/transactions/NBSMasterReroute.h"

#include "nimbrageneric/core/CNBGMessages.h"

bool IsMasterRerouteError(int status) {
  return status != 0 && (status == CNBGMessages::CodeToNumber("QELTS372E") ||
                         status == CNBGMessages::CodeToNumber("QELPE282E") ||
                         status == CNBGMessages::CodeToNumber("QELPE281E"));
}

namespace {

// The run on the master and the wait on the satellite; |after_satellite|: the satellite's run
// failed before and is forgotten first.
int RunOnMaster(const NBSMasterReroute& steps, bool after_satellite) {
  if (!steps.route_to_master()) {
    return steps.master_unavailable();
  }
  if (after_satellite) {
    steps.forget_satellite_run();
  }
  const int rc = steps.run();
  const bool wait = rc == 0 || steps.still_replicating();
  // The id is the master's: read before the routing goes back to the satellite.
  const std::string gtid = wait ? steps.master_transaction_id() : std::string();
  steps.give_routing_back();
  if (wait) {
    if (steps.log_wait) {
      steps.log_wait();
    }
    steps.wait_for_replication(gtid);
  }
  return rc;
}

}  // namespace

int RunWithMasterReroute(int status, const NBSMasterReroute& steps) {
  if (!IsMasterRerouteError(status) || !steps.is_satellite_session()) {
    return status;
  }
  if (steps.log_reroute) {
    steps.log_reroute();
  }
  return RunOnMaster(steps, true);
}

int RunOnMasterAndWait(const NBSMasterReroute& steps) { return RunOnMaster(steps, false); }
