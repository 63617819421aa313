// ExecutorRegistry: the executor the session server runs for a command, by the command table's
// ExecutorId. The rows are in dorix/Executors.def; each later executor adds its own. The lookup
// itself is built with the executors (dorix/executors/), which the session module hands
// to the server (SessionServer::SetDefaultExecutorLookup). Each row also says what its
// statement does to the vault (StatementEffect): the executor of a statement that writes runs
// with the session's master routing asked for (CNBCSession::BeginMasterRouting), so that on a
// session routed to the master of a distributed vault its transactions go to the master, while
// reads stay on the vault the session is on. Every executor runs only when the session
// selectors of its statement (VAULT, USER) name the session's own vault and user, or none
// (ClientSessionHolder::CheckNamedSession).
//
//   ExecutorFn run = find_executor(kCommandTable[index].executor);
//   if (run == nullptr) { ...the command has no executor in this build... }
//   int status = run(context);
#ifndef DORIX_EXECUTORREGISTRY_H_
#define DORIX_EXECUTORREGISTRY_H_

#include <optional>

#include "dorix/CommandTable.h"
#include "dorix/ExecutionContext.h"

// An executor: reads the statement from |context|, runs it and attaches its output with
// put_output_text. 0, or a negative status with the reason in the thread's CNBGError. It may
// throw; the session server catches at its boundary.
using ExecutorFn = int (*)(ExecutionContext& context);

// What a command's statement does to the vault (the EFFECT column of dorix/Executors.def).
enum class StatementEffect {
  kWrites,        // adds, updates, deletes, stores, moves, renames, locks or grants something
  kWritesByStep,  // a change whose transaction routes each of its steps itself (UNLOCK)
  kReads,         // lists, retrieves or reads; changes nothing
  kSession,       // the session's own state: logon, logoff, open or close a safe
  kLocal,         // never reaches the vault
};

// The executor of |id|, or null when this build has none for it. The executor of a statement
// that writes brackets its run with the master routing of the session that LOGON opened; a
// statement whose session selectors name another session fails before either.
[[nodiscard]] ExecutorFn find_executor(ExecutorId id);

// The effect of |id|'s statement; nullopt when this build has no executor for it.
[[nodiscard]] std::optional<StatementEffect> statement_effect(ExecutorId id);

#endif  // DORIX_EXECUTORREGISTRY_H_
