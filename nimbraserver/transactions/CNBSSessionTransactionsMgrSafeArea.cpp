// The safe-area transactions written by hand: whether a safe defines a file category (answered
// from what the category look-up reads), and the run of a vault-side service method, which a
// satellite of a distributed vault may send on to its master.
#include <string>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"
#include "nimbraserver/transactions/NBSMasterReroute.h"

int CNBSSessionTransactionsMgr::SafeFileCategoryExists(
    const SNBGSafeFileCategoryExistsParms& request, SNBGSafeFileCategoryExistsResult& result) {
  // A category the safe does not define is an answer, not a failure: NBSTM122E stays recorded
  // in the thread's errors, the transaction succeeds with the category absent. Any other failure
  // (the safe does not force categories, the vault refused the list) is the result.
  result.bExistsInSafe = false;
  SNBGSafeFileCategoryExistsParms parms;
  parms = request;
  int32_t id = 0;
  const int rc = GetCategoryIDByName(parms.SafeName, parms.GetFileCategoryNameI18N(), 0, id, false);
  if (rc == 0) {
    result.bExistsInSafe = true;
    return 0;
  }
  if (rc == CNBGMessages::CodeToNumber("NBSTM122E")) {
    return 0;
  }
  return rc;
}

int CNBSSessionTransactionsMgr::RunBLService(const SNBGRunBLServiceParms& request,
                                             SNBGRunBLServiceResult& result) {
  m_logSafeName = MuscleString();
  SNBGRunBLServiceParms copy;
  copy = request;
  CNBSTransactionEntry::Stamp(*this, copy);
  if (const int rc = RefuseInBundle("RunBLService"); rc != 0) {
    return rc;
  }
  const std::string method = copy.i18nServiceMethod.GetUTF8();
  const auto run = [&] {
    CNBSTSSVCRunBLService operation(*this, copy, &result);
    return RunOperation(operation);
  };
  const int rc = run();
  // Only a satellite's "not here" answer goes on to the master; the other re-route answers of
  // the retrieves do not, and the wait follows a successful master run only.
  if (rc != CNBGMessages::CodeToNumber("QELTS372E")) {
    return rc;
  }
  NBSMasterReroute route = MasterReroute(run);
  route.route_to_master = [this] {
    if (!IsMasterAvailableForRouting()) {
      return false;
    }
    m_instance->SetRoutingState(CNBSSessionInstance::kRouted);
    return true;
  };
  route.still_replicating = [] { return false; };
  route.log_reroute = [&] {
    Log(__LINE__, 2, "RunBLService | Method: [%s] | Re-Route to master vault.", method.c_str());
  };
  route.log_wait = [&] {
    Log(__LINE__, 2, "RunBLService | Method: [%s] | Generate waitForReplication.",
        method.c_str());
  };
  return RunWithMasterReroute(rc, route);
}
