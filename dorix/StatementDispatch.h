// StatementDispatch: checks a parsed statement against the command table and runs it, in the
// client (INIT, TERM, STARTSESSION, EXECUTEFILE, VERSION) or through the session server.
//
//   ParsedStatement statement;  ...parse_argv_statement...
//   return dispatch_statement(statement) == 0 ? 0 : 255;
//
// Messages go to the streams of the DispatchActions; a value marked secret is never shown.
#ifndef DORIX_STATEMENTDISPATCH_H_
#define DORIX_STATEMENTDISPATCH_H_

#include <cstdio>
#include <string>

#include "dorix/StatementParser.h"

// What dispatch does to reach outside the process; the defaults are the channel's functions and
// the standard streams. Tests put their own in. Each function returns 0 or -1 and has reported
// its failure itself.
struct DispatchActions {
  // Sends a validated statement to the session server and prints its reply.
  int (*forward)(const char* session_id, const ParsedStatement& statement);
  int (*init)(const char* session_id, const char* ctl_file_name);
  int (*term)(const char* session_id);
  int (*start_session)(const char* session_id, const char* ctl_file_name);
  std::FILE* out;  // VERSION's text
  std::FILE* err;  // messages
  // Asks for a secret that the statement left out (|prompt| is shown where the user can see
  // it): 0 with the zero-terminated answer in |out| (|size| bytes), -1 when there is no answer,
  // kSecretHoldsNul (|out| emptied) when the answer holds a NUL byte, kSecretTooLong (|out|
  // emptied) when it holds more than |size| - 1 bytes, kSecretCancelled when the user typed
  // Ctrl-C at the prompt. Null: nothing is asked.
  int (*read_secret)(const char* prompt, char* out, size_t size) = nullptr;
};

// What read_secret returns for an answer that holds a NUL byte: a value travels as
// zero-terminated text, so the secret would be cut there without a word. It is refused.
inline constexpr int kSecretHoldsNul = 1;
// What read_secret returns for an answer longer than its room: cut to its first bytes it would
// be another secret. It is refused.
inline constexpr int kSecretTooLong = 2;
// What read_secret returns when Ctrl-C was typed at the prompt.
inline constexpr int kSecretCancelled = 3;
const DispatchActions& default_dispatch_actions();

// The version that "VERSION" prints.
const char* dorix_version_text();

// Checks |statement| against the command table: a known command; each parameter known to it,
// given once, of its type (integers in range, YES/NO, a dd/mm/yyyy date that exists, one word of
// an enumeration, kept upper case); every mandatory one present; the defaults of the others
// added. Then, for "ALL", appends the command's output names (expand_all_outputs), and refuses an
// output name the command does not have (the message lists those it has). Sets
// statement->command_index. 0, or -1 with a message in |out_error|.
[[nodiscard]] int validate_statement(ParsedStatement* statement, std::string* out_error);
// The same against another table of |table_count| entries (tests); the index is into |table|.
[[nodiscard]] int validate_statement_in(const CommandTableEntry* table, int table_count,
                                        ParsedStatement* statement, std::string* out_error);

// The session id of a validated statement: its SESSIONID, else the environment's
// DORIXSESSIONID; null when neither gives one. (A statement of a script without a SESSIONID
// runs in the session of the EXECUTEFILE statement that runs the script.)
[[nodiscard]] const char* statement_session_id(const ParsedStatement& statement);

// The parameters whose value names a file or folder of the local machine. The session server
// runs in the folder where INIT started it, so before a statement leaves the client each of
// these that holds a relative path is made absolute against the client's working folder.
inline constexpr const char* kLocalPathParameters[] = {"LOCALFOLDER", "PARMFILE", "LOGONFILE",
                                                       "CERTFILE", "NTAUTHAGENTKEYFILENAME",
                                                       "KEYFILEPATH"};

// Makes every relative value of the kLocalPathParameters of |statement| absolute against
// |working_folder| (an absolute path; "" means the process's working folder): "a/b" becomes
// "<folder>/a/b". Empty and absolute values stay as they are; nothing is resolved or checked on
// disk. 0, or -1 with a message when the working folder cannot be read or a path does not fit.
[[nodiscard]] int make_local_paths_absolute(ParsedStatement* statement,
                                            const std::string& working_folder,
                                            std::string* out_error);

// Asks, through |actions|.read_secret, for the secrets that a forwarded statement did not give
// and the session server needs, because the server has no console: the password of a "LOGON"
// that names neither PASSWORD nor LOGONFILE (and is not NTAUTH), and the proxy password of a
// "DEFINEFROMFILE" with PROMPTFORPROXYPASSWORD=YES (sent as its PROXYPASSWORD). An answer is
// added to the statement as a secret parameter; an empty line adds nothing (a LOGON without
// a password is then refused by refuse_empty_logon_password, and the server says what else is
// missing). 0, or -1 with a message when no answer could be read (the input ended
// before its first line: nothing is sent, so no logon attempt is spent on an empty password) or
// it does not fit in the statement.
[[nodiscard]] int ask_for_missing_secrets(ParsedStatement* statement,
                                          const DispatchActions& actions, std::string* out_error);

// Reads the secret parameters whose value names where the secret is, so that it need not stand
// on the command line: "@-" is the first line of standard input (asked without echo on a
// terminal, through |actions|.read_secret), "@file:PATH" the first line of the file PATH
// (relative to the folder where dorix runs). The line, without its line end, becomes the value.
// Any other value is the secret itself. 0, or -1 with a message that names the parameter (never
// a secret) when the source cannot be read, holds no line, its line holds a NUL byte, or the
// value does not fit.
[[nodiscard]] int read_secret_sources(ParsedStatement* statement, const DispatchActions& actions,
                                      std::string* out_error);

// A LOGON that logs on with a password (no LOGONFILE, no NTAUTH) and whose PASSWORD is empty
// or missing once the secrets were read and asked for: the vault would only count one more
// failed logon attempt. 0, or -1 with a message; nothing is sent then.
[[nodiscard]] int refuse_empty_logon_password(const ParsedStatement& statement,
                                              std::string* out_error);

// Validates |statement| and runs it. 0 on success, -1 on failure (reported on actions.err).
[[nodiscard]] int dispatch_statement(ParsedStatement* statement,
                                     const DispatchActions& actions = default_dispatch_actions());

// "EXECUTEFILE": runs the statements of the script file |file_name| one after the other, each
// validated and dispatched as if given on the command line, and stops at the first statement
// that fails to parse, to validate or to run (a later statement may rest on an earlier one, such
// as a logon). A UTF-8 byte-order mark at the start of the file is skipped. A script that a script
// runs is named relative to the folder of the script that names it. A statement of the script
// without a SESSIONID of its own runs in |session_id| (the session of the EXECUTEFILE statement;
// null: DORIXSESSIONID's), and so do those of the scripts it runs. 0 when every statement
// succeeded, -1 otherwise.
[[nodiscard]] int execute_script_file(const char* file_name, const DispatchActions& actions,
                                      const char* session_id = nullptr);

#endif  // DORIX_STATEMENTDISPATCH_H_
