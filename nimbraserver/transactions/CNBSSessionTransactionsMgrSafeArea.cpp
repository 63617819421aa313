// The safe-area transactions written by hand that answer from what other transactions read:
// whether a safe defines a file category.
#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbraserver/transactions/CNBSTransactionEntry.h"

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
