// ExecutorRegistry: the executor the session server runs for a command, by the command table's
// ExecutorId. The rows are in dorix/Executors.def; each later executor adds its own. The lookup
// itself is built with the executors (dorix/executors/), which the session module hands
// to the server (SessionServer::SetDefaultExecutorLookup).
//
//   ExecutorFn run = find_executor(kCommandTable[index].executor);
//   if (run == nullptr) { ...the command has no executor in this build... }
//   int status = run(context);
#ifndef DORIX_EXECUTORREGISTRY_H_
#define DORIX_EXECUTORREGISTRY_H_

#include "dorix/CommandTable.h"
#include "dorix/ExecutionContext.h"

// An executor: reads the statement from |context|, runs it and attaches its output with
// put_output_text. 0, or a negative status with the reason in the thread's CNBGError. It may
// throw; the session server catches at its boundary.
using ExecutorFn = int (*)(ExecutionContext& context);

// The executor of |id|, or null when this build has none for it.
[[nodiscard]] ExecutorFn find_executor(ExecutorId id);

#endif  // DORIX_EXECUTORREGISTRY_H_
