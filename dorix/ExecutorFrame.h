// ExecutorFrame: the frame every command executor of the session server follows, and
// put_output_text, through which an executor hands back what it printed.
//
//   int execute_safes_list(ExecutionContext& context) {
//     return run_executor_frame<SNBGSafesListParms, SNBGSafesList>(
//         context,
//         [](const ExecutionContext& c, SNBGSafesListParms& request) { ...read parameters... },
//         [](SNBGSafesListParms& request, SNBGSafesList& result) {
//           return session().SafesList(request, result);     // one call of the client session
//         },
//         [](const ExecutionContext& c, const SNBGSafesList& result) { return ...printer text...;
//         });
//   }
//
// A command that prints nothing passes nullptr as the printer. A printer that takes the context
// itself, (ExecutionContext&, const Result&) returning nothing, attaches its output on its own
// (put_printed_output, which copies a printed secret straight into the reply's wiping buffer).
// The session server then sends the attached text (reply type 3) with code 0, or, after a
// negative status, the thread's error text with code -1.
#ifndef DORIX_EXECUTORFRAME_H_
#define DORIX_EXECUTORFRAME_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "dorix/ExecutionContext.h"
#include "nimbrageneric/core/CNBGError.h"

// Makes |text| the output of the statement's reply: a new reply of type 3 whose data is the
// text's bytes (no terminator), also for an empty text, attached to |context| in place of any
// earlier one. The session server fills in the code and message. Reports no failure.
// The text is copied once, into the reply's wiping buffer.
void put_output_text(ExecutionContext& context, std::string_view text);

namespace executor_frame_detail {
// Whether |Print| is a printer that attaches its own output: (ExecutionContext&, const Result&)
// returning nothing.
template <typename Print, typename Result>
constexpr bool AttachesItself() {
  if constexpr (std::is_invocable_v<Print, ExecutionContext&, const Result&>) {
    return std::is_void_v<std::invoke_result_t<Print, ExecutionContext&, const Result&>>;
  } else {
    return false;
  }
}
template <typename Print, typename Result>
inline constexpr bool kAttachesItself = AttachesItself<Print, Result>();
}  // namespace executor_frame_detail

// Runs the steps of one executor: |read| fills the request record from the statement's
// parameters (it may throw for a value it cannot use); |call| makes the one call of the client
// session and returns its status (negative with the thread's CNBGError set); |print| (or nullptr)
// returns the printer's text of the result, which becomes the reply's output. Returns 0, or the
// negative status of the step that failed; a thrown failure is caught here and recorded.
template <typename Request, typename Result, typename Read, typename Call, typename Print>
[[nodiscard]] int run_executor_frame(ExecutionContext& context, Read&& read, Call&& call,
                                     Print&& print) {
  CNBGError::Current().Clear();
  const int status = NBGBoundary([&]() -> int {
    Request request{};
    std::forward<Read>(read)(static_cast<const ExecutionContext&>(context), request);
    Result result{};
    const int call_status = std::forward<Call>(call)(request, result);
    if (call_status < 0) {
      return call_status;
    }
    if constexpr (executor_frame_detail::kAttachesItself<Print, Result>) {
      std::forward<Print>(print)(context, static_cast<const Result&>(result));
    } else if constexpr (!std::is_null_pointer_v<std::decay_t<Print>>) {
      put_output_text(context,
                      std::forward<Print>(print)(static_cast<const ExecutionContext&>(context),
                                                 static_cast<const Result&>(result)));
    }
    return 0;
  });
  if (status < 0) {
    context.reply.reset();  // a failed statement prints no partial output
  }
  return status < 0 ? status : 0;
}

#endif  // DORIX_EXECUTORFRAME_H_
