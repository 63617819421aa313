// SessionExecutor: the frame of an executor that runs one transaction of the client session.
//
//   int execute_safe_details(ExecutionContext& context) {
//     return run_session_executor<SNBGSafeDetailsParms, SNBGSafeDetails>(
//         context, CacheUse::kOff,
//         [](const ExecutionContext& c, SNBGSafeDetailsParms& request) { ...read... },
//         &CNBCSession::GetSafeDetails,
//         print_with<PrintableSNBGSafeDetails>);
//   }
//
// The call is the session's transaction itself, or a callable (session, request, result) where
// the executor does more than call it.
//
// The statement needs the session that LOGON opened: without one it fails with NBSTM006E and
// nothing is sent. With CacheUse::kOff the metadata caches (the safes and the files caches) are
// switched off for this one transaction, so that the command shows the vault's own state, as
// most commands want.
#ifndef DORIX_EXECUTORS_SESSIONEXECUTOR_H_
#define DORIX_EXECUTORS_SESSIONEXECUTOR_H_

#include <functional>
#include <utility>
#include <vector>

#include "client/CNBCSession.h"
#include "dorix/ClientSessionHolder.h"
#include "dorix/ExecutorFrame.h"
#include "dorix/executors/ExecutorParameters.h"
#include "dorix/printers/PrintableSNBG.h"
#include "dorix/printers/StreamedLines.h"
#include "records/SNBGListStream.h"
#include "records/SNBGObjectRequestRecords.h"

enum class CacheUse { kAllowed, kOff };

// A printer step for run_executor_frame: prints |result| with |Printer| under the statement's
// command entry and attaches the text (wiped after use, as a printed value may be a secret).
template <typename Printer>
void print_with(ExecutionContext& context, const typename Printer::Record& result) {
  const CommandTableEntry& entry = statement_entry(context);
  const Printer printer(result, entry.name, entry, context);
  put_printed_output(context, printer);
}

template <typename Request, typename Result, typename Read, typename Call, typename Print>
[[nodiscard]] int run_session_executor(ExecutionContext& context, CacheUse caches, Read&& read,
                                       Call&& call, Print&& print) {
  CNBGError::Current().Clear();
  CNBCSession* session = ClientSessionHolder::Instance().CurrentOrFail();
  if (session == nullptr) {
    return -1;
  }
  return run_executor_frame<Request, Result>(
      context, std::forward<Read>(read),
      [&](Request& request, Result& result) {
        if (caches == CacheUse::kOff) {
          session->DisableMDCOnce();
          session->DisableFilesMDCOnce();
        }
        return std::invoke(call, *session, request, result);
      },
      std::forward<Print>(print));
}

// Gives the free memory of the heaps back to the system (malloc_trim): once, at the end of a
// statement whose list may have been long, when the heaps hold 2 MiB free or more, so that the
// server keeps its idle size between statements without trimming on every free.
void give_back_statement_memory();

// A list command whose elements are printed while the reply is read and never held (a folder
// may hold 100,000 files): run_session_executor with the metadata caches off, a stream of the
// result's |list| to the lines of ElementPrinter (records/SNBGListStream.h), ListPrinter over
// what the result still holds after them, and the statement's memory given back at its end.
// |list| must be ListPrinter's first element list.
// |call| is a session operation, or a callable (session, request, result) that makes one.
template <typename Request, typename Result, typename ListPrinter, typename ElementPrinter,
          typename Read, typename Call>
[[nodiscard]] int run_streamed_list_executor(
    ExecutionContext& context, Read&& read, Call&& call,
    std::vector<typename ElementPrinter::Record*> Result::*list) {
  using Element = typename ElementPrinter::Record;
  const CommandTableEntry& entry = statement_entry(context);
  StreamedLines<ElementPrinter> lines(entry, context);
  const int rc = run_session_executor<Request, Result>(
      context, CacheUse::kOff, std::forward<Read>(read),
      [&](CNBCSession& session, Request& request, Result& result) {
        const SNBGListStream<Element> stream(result.*list, lines.Consumer());
        return std::invoke(call, session, request, result);
      },
      [&](ExecutionContext& c, const Result& result) {
        print_streamed<ListPrinter>(c, entry, result, lines);
      });
  give_back_statement_memory();
  return rc;
}

// The search criteria that FINDFILES and the search counters share: SAFE, FOLDER, RECURSIVE
// (yes when not given), FILEPATTERN, CATEGORYIDS and CATEGORYVALUES.
void fill_search_criteria(const ExecutionContext& context, SNBGFindFilesParms& request);

#endif  // DORIX_EXECUTORS_SESSIONEXECUTOR_H_
