// CNBSTSSVCBundleExecute: the execution of the open bundle. Its request sends every request the
// bundle collected in one exchange (BundleExecuteCallback); ProcessOutput then lets each operation
// the bundle collected convert its own reply into its caller's records and lists, per entry, how
// it went. It runs only directly (ExecuteDirect), never through an executer.
//
//   CNBSTSSVCBundleExecute execute(host, bundle, &result);
//   (void)execute.ExecuteDirect();
//   rc = execute.ProcessOutput();             // 0; |result| holds one SNBGError per entry
#ifndef NIMBRASERVER_OPERATIONS_CNBSTSSVCBUNDLEEXECUTE_H_
#define NIMBRASERVER_OPERATIONS_CNBSTSSVCBUNDLEEXECUTE_H_

#include "nimbraserver/operations/CNBSTSSVC.h"

class BUNDLEINFO;
struct SNBGBundleResult;

class CNBSTSSVCBundleExecute : public CNBSTSSVC {
 public:
  // The execution of |bundle| (the host's open bundle), listing into |result|.
  CNBSTSSVCBundleExecute(INBSOperationHost& host, BUNDLEINFO& bundle, SNBGBundleResult* result);

  // Sends the collected requests as one bundle and hands each successful entry's reply to its
  // reply callback; the entries keep their results and messages, and the result the bundle's
  // number of requests (TSSVCsNumber) and of successful ones (TSSVCsSuccessfullyProcessedNumber).
  int RunOwnRequest() override;
  // For each entry in order: a successful one lets the operation collected at its index read its
  // reply (with the per-item option, only when that operation leaves the reply to it) and lists
  // Rc 0; a failed one lists the message number of the bundle's failure (the block's error text;
  // the entry's own text when the block has none) and the entry's own text. A bundle begun on
  // the vault ("TSSVCBundleStart" collected first) lists only its first failure. Returns 0.
  int ProcessOutput() override;

 private:
  BUNDLEINFO& m_bundle;
  SNBGBundleResult* m_result;
};

#endif  // NIMBRASERVER_OPERATIONS_CNBSTSSVCBUNDLEEXECUTE_H_
