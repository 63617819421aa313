// SessionChannel: the channel between a dorix client and its session server, and the client-run
// commands that use it.
//
// Client role (called from statement dispatch):
//   ServerRequest request = make_execute_request(command_index, parameters, outputs, flags);
//   return forward_statement(session_id, request);        // prints, returns 0 or -1
//   run_init(session_id, ctl_file_name_or_null);          // starts the detached session server
//   run_term(session_id);                                 // asks it to end
// Server role (the statement "STARTSESSION"):
//   return run_session_server(session_id, ctl_file_name_or_null);
//
// Every function here returns 0 on success and -1 on failure (the process exit status is then
// 255); a failure has already been reported on standard error, so callers only pass the status on.
//
// The channel is a Unix-domain stream socket "DORIX_PIPE<id>" in the per-user folder of mode
// 0700 ($XDG_RUNTIME_DIR/dorix, else /tmp/dorix-<uid>). Each connection carries one request and
// one reply. Both ends are builds of the same program, so the request is one fixed-size record;
// the reply is an 8-byte little-endian length (of what follows), a 280-byte header and the data.
#ifndef DORIX_SESSIONCHANNEL_H_
#define DORIX_SESSIONCHANNEL_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "dorix/ServerRecords.h"

// Session ids name files (the channel socket, the log folder): 1 to 64 characters of letters,
// digits, "_", "-" and ".", not starting with ".". Others are refused before anything is made.
[[nodiscard]] bool is_valid_session_id(const char* session_id);

// The socket name of a session's channel: "DORIX_PIPE" + id.
std::string channel_pipe_name(const char* session_id);

// How long a client waits for the whole reply once its request is sent, unless the environment
// variable DORIX_REPLY_TIMEOUT gives another number of seconds: long enough for the longest
// statement (a file of several gigabytes stored or retrieved over a slow link), short of for ever.
inline constexpr int64_t kDefaultReplyTimeoutSeconds = 6 * 3600;
inline constexpr int64_t kMaxReplyTimeoutSeconds = 30LL * 24 * 3600;

// The reply deadline of this process in milliseconds: DORIX_REPLY_TIMEOUT (1 to 2592000
// seconds) or kDefaultReplyTimeoutSeconds. -1 with the reason in |out_error| for a value that is
// not such a number.
[[nodiscard]] int64_t reply_timeout_ms(std::string* out_error);

// How send_request connects. The defaults are those of every statement.
struct SendOptions {
  int attempts = kConnectAttempts;  // connection attempts
  int retry_delay_ms = 1000;        // between two attempts
  // The user the server must run as; -1 means the caller's own (tests fake a stranger with it).
  int64_t server_uid = -1;
  // The time the whole reply must arrive in, from the moment the request is sent; -1 means
  // reply_timeout_ms().
  int64_t reply_timeout_ms = -1;
};

// Sends |request| to the session server of |session_id| and reads its reply into |out_reply|.
// Before anything is written the client checks that the channel folder belongs to its user with
// mode 0700 and that the server's peer user is its own; a reply with more than
// kMaxReplyDataLength bytes of data is refused, and so is a server whose whole reply has not come
// when the reply deadline passes (the message begins with "NBSCH001E"). A missing or refusing
// socket is retried only while a server holds the id's lock (it is still starting); without the
// lock there is no server, and the call fails at once, as it does for a folder or peer that
// fails the checks. 0, or -1 with the reason in |out_error| (may be null).
[[nodiscard]] int send_request(const char* session_id, const ServerRequest& request,
                               ServerReply* out_reply, std::string* out_error,
                               const SendOptions& options = SendOptions());

// Client side of every forwarded statement: sends the request, prints the reply's message and a
// line end on standard error when the message is not empty, then print_reply_output. 0 when the
// server reports success, -1 otherwise.
[[nodiscard]] int forward_statement(const char* session_id, const ServerRequest& request);

// For a reply of type 3 (output text): the data and a line end on standard output; on a
// terminal with its control bytes escaped as printable_text shows them, line ends and tabs kept.
void print_reply_output(const ServerReply& reply);

// How the session server is started: its program, the build of this program that loads the
// server's module, beside the running program (DORIX_SERVER_PROGRAM; the client's own build is
// linked statically where it can be, which a program that loads modules cannot be), or in an
// installation's server folder when none lies beside it (DORIX_SERVER_INSTALL_DIR); and its
// command line: the running program's path, "STARTSESSION", "SESSIONID=<id>",
// "CTLFILENAME=<file>" when |ctl_file_name| is neither null nor empty, ";". One argument each:
// no shell splits them, so the file needs no quotation marks.
class SessionServerCommand {
 public:
  SessionServerCommand(const char* session_id, const char* ctl_file_name);
  SessionServerCommand(const SessionServerCommand&) = delete;
  SessionServerCommand& operator=(const SessionServerCommand&) = delete;

  // Empty when the running program's own path cannot be read (never a bare name, which would
  // be looked for in the current folder).
  const std::string& program() const { return program_; }
  // The command line as an exec takes it, ending with a null.
  char* const* argv() const { return argv_.data(); }

 private:
  std::string program_;
  std::vector<std::string> args_;
  std::vector<char*> argv_;
};

// "INIT": starts the session server as a detached process (a session of its own, the
// SessionServerCommand), then watches it for an early exit up to eight times,
// 100 ms apart, and on (up to 10 seconds) until the server holds its id's lock. Refused when a
// live server already answers on the id. |ctl_file_name| may be null or empty.
[[nodiscard]] int run_init(const char* session_id, const char* ctl_file_name);

// "TERM": sends the terminate request and waits for the server's answer.
[[nodiscard]] int run_term(const char* session_id);

// "STARTSESSION": the session server. Starts the session's subsystems, creates the channel,
// serves one request at a time until a terminate request, then ends the subsystems in reverse
// order. Returns when the server ends. In the client's build it executes the server's program
// with the same command line in its place (and returns -1 only when it cannot).
[[nodiscard]] int run_session_server(const char* session_id, const char* ctl_file_name);

#endif  // DORIX_SESSIONCHANNEL_H_
