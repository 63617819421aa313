// The dispatch actions of the real program: the session channel and the standard streams. Kept
// apart from StatementDispatch.cpp so that the language's tests link without the channel.
#include <strings.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "dorix/SessionChannel.h"
#include "dorix/StatementDispatch.h"
#include "platform/nbos_process.h"

namespace {

int ForwardThroughChannel(const char* session_id, const ParsedStatement& statement) {
  ServerRequest request = make_execute_request(statement.command_index, statement.parameters,
                                               statement.outputs, statement.flags);
  const int rc = forward_statement(session_id, request);
  wipe_parameter_block(request.parameters);  // the copy holds the same secrets
  return rc;
}

// On a terminal the answer is typed without echo; from a pipe or a file (a script's password
// file) the first line is the answer.
int ConsoleSecret(const char* prompt, char* out, size_t size) {
  if (isatty(STDIN_FILENO) == 1) {
    // A line that cannot be the secret typed (a NUL, a control key, too long) is asked again,
    // with the reason: what was typed is never sent in part. Enter alone is asked again too: no
    // secret is empty.
    for (;;) {
      const int rc = nbos_prompt_password(stderr, prompt, out, size);
      std::fputs("\n", stderr);
      if (rc == 0 && out[0] == '\0') {
        std::fputs("The answer is refused: it is empty. Type it again.\n", stderr);
        continue;
      }
      const char* why = nbos_password_refusal(rc);
      if (why == nullptr) {
        return rc == 0 ? 0 : rc == -2 ? kSecretCancelled : -1;
      }
      if (rc == NBOS_PASSWORD_TOO_LONG) {
        std::fprintf(stderr, "The answer is refused: it is longer than %d characters or %zu bytes. "
                             "Type it again.\n",
                     NBOS_PASSWORD_MAX_CHARACTERS, size - 1);
      } else {
        std::fprintf(stderr, "The answer is refused: %s. Type it again.\n", why);
      }
    }
  }
  // Byte by byte, so that no buffer of the C library keeps a copy of the secret. The line is
  // read to its end: one longer than |size| - 1 bytes (a CR before its LF aside) is refused.
  size_t n = 0;
  char c = 0;
  ssize_t got = 0;
  bool full_at_cr = false;
  bool too_long = false;
  while ((got = read(STDIN_FILENO, &c, 1)) == 1 && c != '\n') {
    if (n + 1 < size) {
      out[n++] = c;
    } else if (c == '\r' && !full_at_cr && !too_long) {
      full_at_cr = true;
    } else {
      too_long = true;
    }
  }
  c = 0;
  if (too_long) {
    explicit_bzero(out, size);
    return kSecretTooLong;
  }
  if (n > 0 && out[n - 1] == '\r') {
    --n;
  }
  out[n] = '\0';
  if (std::memchr(out, '\0', n) != nullptr) {
    explicit_bzero(out, n);
    return kSecretHoldsNul;
  }
  return n > 0 || got == 1 ? 0 : -1;
}

}  // namespace

const DispatchActions& default_dispatch_actions() {
  static const DispatchActions kActions = {ForwardThroughChannel, run_init, run_term,
                                           run_session_server,    stdout,   stderr,
                                           ConsoleSecret};
  return kActions;
}
