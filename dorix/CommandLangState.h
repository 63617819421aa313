// CommandLangState: what the generated scanner and parser share with StatementParser.cpp. Not a
// public header: use dorix/StatementParser.h.
//
// The parser (bison, "yyparse") and the scanner (flex, prefix "langscan_") are C code; no
// exception may cross their frames, so every call they make into C++ is noexcept and reports
// failure through the state.
#ifndef DORIX_COMMANDLANGSTATE_H_
#define DORIX_COMMANDLANGSTATE_H_

#include <cstddef>
#include <string>
#include <vector>

#include "dorix/StatementParser.h"

// The semantic value of a token: a span of the scanned text (not zero-terminated).
struct LangToken {
  const char* text;
  size_t len;
};

// What the flex scanner reports beside the token kind (its "extra" data).
struct LangScanExtra {
  LangToken value{nullptr, 0};
  int line = 1;
  int column = 1;      // of the next character
  int token_line = 1;  // where the last token began
  int token_column = 1;
  const char* bad_text = nullptr;  // set for an unterminated quote
};

struct LangParseState {
  // Input.
  bool argv_mode = false;
  int argc = 0;
  const char* const* argv = nullptr;
  const StatementHandler* handler = nullptr;  // script mode

  // The statement being built.
  ParsedStatement* statement = nullptr;
  int statement_line = 0;
  int output_words = 0;  // words of the current output clause so far

  // Scanner.
  void* scanner = nullptr;  // yyscan_t
  LangScanExtra extra;
  bool mode_sent = false;
  // argv walk: the argument being scanned and what is still to come from it.
  int arg_index = -1;
  int token_arg = 0;  // argument of the last token, 1-based
  int pending_assign = 0;
  bool pending_value = false;
  LangToken value{nullptr, 0};
  bool name_scanning = false;
  void* name_buffer = nullptr;                // YY_BUFFER_STATE of the argument's name part
  std::vector<std::vector<char>> name_parts;  // per argument, made before the parse
  bool terminator_written = false;            // the last argument ended with ";"
  bool terminator_sent = false;
  bool at_end = false;
  int last_token = 0;
  LangToken last_text{nullptr, 0};
  // Whether the last token's text may be quoted in a message: not when it is, or follows, the
  // name of a secret parameter (a password typed without its "=" would be shown otherwise).
  bool last_hidden = false;
  bool after_secret_name = false;
  bool at_statement_start = true;  // the next word is a command word
  bool in_output_clause = false;   // the words are output names

  // argv mode: where the values of secret parameters lie in the arguments (argument, offset,
  // length), so that the caller can wipe them from its argv.
  struct ArgSpan {
    int arg;
    size_t offset;
    size_t len;
  };
  std::vector<ArgSpan> secret_spans;

  // Result.
  bool failed = false;
  int stop_status = 0;  // the handler's non-zero result
  std::string error;
};

// Called by the parser's actions; each returns 0, or -1 after setting state->error.
int lang_begin_statement(LangParseState* state, LangToken command) noexcept;
int lang_add_parameter(LangParseState* state, LangToken name, LangToken value) noexcept;
int lang_output_word(LangParseState* state, LangToken word) noexcept;
int lang_end_statement(LangParseState* state) noexcept;
// The parser's error report: records the message with where it happened.
void lang_syntax_error(LangParseState* state, const char* message) noexcept;

#endif  // DORIX_COMMANDLANGSTATE_H_
