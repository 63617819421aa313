// The dispatch actions of the real program: the session channel and the standard streams. Kept
// apart from StatementDispatch.cpp so that the language's tests link without the channel.
#include "dorix/SessionChannel.h"
#include "dorix/StatementDispatch.h"

namespace {

int ForwardThroughChannel(const char* session_id, const ParsedStatement& statement) {
  ServerRequest request = make_execute_request(statement.command_index, statement.parameters,
                                               statement.outputs, statement.flags);
  const int rc = forward_statement(session_id, request);
  wipe_parameter_block(request.parameters);  // the copy holds the same secrets
  return rc;
}

}  // namespace

const DispatchActions& default_dispatch_actions() {
  static const DispatchActions kActions = {ForwardThroughChannel, run_init, run_term,
                                           run_session_server,    stdout,   stderr};
  return kActions;
}
