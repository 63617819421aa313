// The operation classes of nimbraserver/operations whose rows are built, as the generated entry
// points see them: a row of INBSessionTransactions.def runs its class once the class is defined
// here, and answers "not available in this build" before that.
#ifndef NIMBRASERVER_TRANSACTIONS_NBSOPERATIONCLASSES_H_
#define NIMBRASERVER_TRANSACTIONS_NBSOPERATIONCLASSES_H_

#include "nimbraserver/operations/CNBSTSSVC.h"
#include "nimbraserver/operations/CNBSTSSVCOperations.h"

#endif  // NIMBRASERVER_TRANSACTIONS_NBSOPERATIONCLASSES_H_
