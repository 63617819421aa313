// The user transactions written by hand: the delete and the lock. Neither looks at the
// credential file; both refuse an open bundle and empty the log safe name.
#include "nimbraserver/transactions/CNBSTransactionEntry.h"

class CNBSTSSVCUserDel;
class CNBSTSSVCUserLock;

int CNBSSessionTransactionsMgr::UserDelete(const SNBGUserParms& request,
                                           SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<TransactionShape::kRefuses, kNoLogSafe, CNBSTSSVCUserDel, -1>(
      *this, "UserDelete", request, result);
}

int CNBSSessionTransactionsMgr::UserLock(const SNBGUserParms& request,
                                         SNBGSessionTransactionGenericResult& result) {
  return CNBSTransactionEntry::Run<TransactionShape::kRefuses, kNoLogSafe, CNBSTSSVCUserLock, -1>(
      *this, "UserLock", request, result);
}
