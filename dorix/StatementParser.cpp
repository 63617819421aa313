// The driver of the generated scanner and parser: the token source for each kind of input, and
// the noexcept helpers that the grammar's actions call.
#include "dorix/StatementParser.h"

#include <strings.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <vector>

#include "CommandLangParser.h"
#include "CommandLangScanner.h"
#include "dorix/CommandLangState.h"
#include "dorix/MessageText.h"

void ParsedStatement::Reset() {
  wipe_parameter_block(parameters);
  parameters = ParameterBlock();
  outputs = OutputNameList();
  flags = OutputFlags();
  std::memset(command, 0, sizeof command);
  command_index = -1;
}

namespace {

// Copies a token's text upper-cased into |dest| of |dest_size| bytes; false when it is longer
// than |max_len| (the copy then holds its first characters).
bool UpperCopy(LangToken token, char* dest, size_t dest_size, size_t max_len) {
  const size_t n = token.len < dest_size - 1 ? token.len : dest_size - 1;
  for (size_t i = 0; i < n; ++i) {
    dest[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(token.text[i])));
  }
  dest[n] = '\0';
  return token.len <= max_len;
}

std::string Shown(LangToken token) {
  constexpr size_t kMaxShown = 40;
  std::string text =
      printable_text(std::string_view(token.text, token.len < kMaxShown ? token.len : kMaxShown));
  if (token.len > kMaxShown) {
    text += "...";
  }
  return text;
}

// Whether |name| (any case, |len| bytes) names a parameter whose value is a secret: by the
// rule of the command table's names, or because the table marks it so for |command|.
bool NamesSecret(const char* name, size_t len, const char* command) {
  char upper[kMaxParameterNameLength + 2];
  if (!UpperCopy({name, len}, upper, sizeof upper, kMaxParameterNameLength)) {
    return false;
  }
  if (is_secret_parameter_name(upper)) {
    return true;
  }
  const int index = find_command(command);
  const CommandParamDef* param_def =
      index < 0 ? nullptr : find_param_def(kCommandTable[index], upper);
  return param_def != nullptr && param_def->secret;
}

// argv mode: whether argument |arg| (0-based) is, by its name part, a secret parameter's name.
bool ArgumentNamesSecret(const LangParseState* state, int arg) {
  if (arg < 0 || arg >= state->argc) {
    return false;
  }
  const std::vector<char>& name = state->name_parts[static_cast<size_t>(arg)];
  return NamesSecret(name.data(), std::strlen(name.data()), state->statement->command);
}

// argv mode: whether argument |arg| (0-based) is "NAME=..." with NAME a parameter of the
// statement's command. After "NAME=" such an argument is a parameter of its own, not the empty
// value's text: a script's "VAULT=$NAME" that expanded to nothing must not swallow "PORT=1".
bool ArgumentIsParameterOfCommand(const LangParseState* state, int arg) {
  if (arg < 1 || arg >= state->argc || std::strchr(state->argv[arg], '=') == nullptr) {
    return false;
  }
  const std::vector<char>& name = state->name_parts[static_cast<size_t>(arg)];
  char upper[kMaxParameterNameLength + 2];
  if (!UpperCopy({name.data(), std::strlen(name.data())}, upper, sizeof upper,
                 kMaxParameterNameLength)) {
    return false;
  }
  const int index = find_command(state->statement->command);
  return index >= 0 && find_param_def(kCommandTable[index], upper) != nullptr;
}

// argv mode: whether argument |arg| (0-based) begins the output clause: the word OUTPUT (any
// case) and "(", in this argument or, after an argument that is the word alone, at the start of
// the next. The output clause is never a value: after "NAME=" it leaves the value empty, as a
// "NAME=..." of the command does.
bool ArgumentBeginsOutputClause(const LangParseState* state, int arg) {
  if (arg < 1 || arg >= state->argc) {
    return false;
  }
  const auto after_blanks = [](const char* text) {
    while (*text == ' ' || *text == '\t') {
      ++text;
    }
    return text;
  };
  const char* text = after_blanks(state->argv[arg]);
  if (strncasecmp(text, "OUTPUT", 6) != 0) {
    return false;
  }
  text = after_blanks(text + 6);
  if (*text == '\0' && arg + 1 < state->argc) {
    text = after_blanks(state->argv[arg + 1]);
  }
  return *text == '(';
}

// Records whether the token just read may be quoted in a message (see last_hidden).
void NoteTokenForMessages(LangParseState* state, int kind, LangToken value) {
  const bool parameter_name =
      kind == WORD && !state->at_statement_start && !state->in_output_clause;
  const bool secret_name =
      parameter_name && NamesSecret(value.text, value.len, state->statement->command);
  bool hidden = secret_name || state->after_secret_name;
  if (state->argv_mode && state->token_arg > 1) {
    // The argument that is, or follows, a secret parameter's name is never quoted, whatever
    // token of it the parser stopped at.
    hidden = hidden || ArgumentNamesSecret(state, state->token_arg - 1) ||
             ArgumentNamesSecret(state, state->token_arg - 2);
  }
  state->last_hidden = hidden;
  state->after_secret_name = secret_name;
  if (kind == OUTPUT) {
    state->in_output_clause = true;
  } else if (kind == RPAREN || kind == SEMICOLON) {
    state->in_output_clause = false;
  }
  state->at_statement_start = kind == SEMICOLON;
}

// Where the value token just read lies: "(argument N)" or "(line L, column C)".
std::string ValueWhere(const LangParseState* state) {
  if (state->argv_mode) {
    return "(argument " + std::to_string(state->token_arg) + ")";
  }
  return "(line " + std::to_string(state->extra.token_line) + ", column " +
         std::to_string(state->extra.token_column) + ")";
}

// Remembers where in the arguments the secret value |value| lies.
void NoteSecretSpan(LangParseState* state, LangToken value) {
  for (int i = 0; i < state->argc; ++i) {
    const char* arg = state->argv[i];
    const size_t len = std::strlen(arg);
    if (value.text >= arg && value.text + value.len <= arg + len) {
      try {
        state->secret_spans.push_back({i, static_cast<size_t>(value.text - arg), value.len});
      } catch (...) {
        // No memory: the value stays in the arguments, as it would without this step.
      }
      return;
    }
  }
}

int Fail(LangParseState* state, std::string message) noexcept {
  state->failed = true;
  try {
    state->error = std::move(message);
  } catch (...) {
    state->error.clear();  // no memory: the status still says it failed
  }
  return -1;
}

// The next token of the program's arguments (see StatementParser.h for how they are cut).
int NextArgvToken(LangParseState* state, LangToken* value) {
  while (true) {
    if (state->name_scanning) {
      const int kind = langscan_lex(state->scanner);
      if (kind != 0) {
        *value = state->extra.value;
        return kind;
      }
      state->name_scanning = false;
      langscan__delete_buffer(static_cast<YY_BUFFER_STATE>(state->name_buffer), state->scanner);
      state->name_buffer = nullptr;
    }
    if (state->pending_assign != 0) {
      state->pending_assign = 0;
      *value = {"=", 1};
      return ASSIGN;
    }
    if (state->pending_value) {
      state->pending_value = false;
      *value = state->value;
      return VALUE;
    }
    ++state->arg_index;
    if (state->arg_index >= state->argc) {
      state->token_arg = 0;  // the end of the statement
      if (!state->terminator_sent) {
        state->terminator_sent = true;
        *value = {";", 1};
        return SEMICOLON;
      }
      *value = {"", 0};
      return 0;
    }
    const bool last = state->arg_index == state->argc - 1;
    const char* arg = state->argv[state->arg_index];
    size_t len = std::strlen(arg);
    state->token_arg = state->arg_index + 1;
    if (last && len > 0 && arg[len - 1] == ';') {
      --len;  // the statement's own ";" (a SEMICOLON follows at the end)
    }
    const char* eq = static_cast<const char*>(std::memchr(arg, '=', len));
    const size_t name_len = eq == nullptr ? len : static_cast<size_t>(eq - arg);
    if (name_len > 0) {
      // The scanner reads the copy made before the parse began: the tokens point into it, and
      // it lives until the parse ends.
      std::vector<char>& name = state->name_parts[state->arg_index];
      YY_BUFFER_STATE buffer = langscan__scan_buffer(name.data(), name.size(), state->scanner);
      if (buffer == nullptr) {
        *value = {"", 0};
        return BAD;
      }
      langscan__switch_to_buffer(buffer, state->scanner);
      state->name_buffer = buffer;  // the current buffer: lex_destroy frees it on an abort
      state->name_scanning = true;
    }
    if (eq != nullptr) {
      state->pending_assign = 1;
      const char* v = eq + 1;
      size_t v_len = len - name_len - 1;
      if (v_len == 0 && !last && !ArgumentIsParameterOfCommand(state, state->arg_index + 1) &&
          !ArgumentBeginsOutputClause(state, state->arg_index + 1)) {
        // "NAME=" "value" or "=" "value": the next argument is the value, whole.
        ++state->arg_index;
        v = state->argv[state->arg_index];
        v_len = std::strlen(v);
        if (state->arg_index == state->argc - 1 && v_len > 0 && v[v_len - 1] == ';') {
          --v_len;
        }
      }
      if (v_len >= 2 && v[0] == '"' && v[v_len - 1] == '"') {
        ++v;
        v_len -= 2;
      }
      state->value = {v, v_len};
      state->pending_value = true;
    }
  }
}

}  // namespace

int yylex(LangToken* value, LangParseState* state) {
  *value = {"", 0};
  int kind = 0;
  if (!state->mode_sent) {
    state->mode_sent = true;
    return state->argv_mode ? MODE_ARGV : MODE_SCRIPT;
  }
  if (state->argv_mode) {
    kind = NextArgvToken(state, value);
  } else {
    kind = langscan_lex(state->scanner);
    *value = state->extra.value;
  }
  NoteTokenForMessages(state, kind, *value);
  state->last_token = kind;
  state->last_text = *value;
  return kind;
}

int lang_begin_statement(LangParseState* state, LangToken command) noexcept {
  ParsedStatement* statement = state->statement;
  if (!state->argv_mode) {
    statement->Reset();
    state->statement_line = state->extra.token_line;
  }
  state->output_words = 0;
  // A longer word is kept cut one past the longest name, so that it matches no command.
  UpperCopy(command, statement->command, sizeof statement->command, kMaxCommandNameLength);
  return 0;
}

int lang_add_parameter(LangParseState* state, LangToken name, LangToken value) noexcept {
  char upper[kMaxParameterNameLength + 2];
  if (!UpperCopy(name, upper, sizeof upper, kMaxParameterNameLength)) {
    return Fail(state, "The parameter name " + Shown(name) + " is longer than 39 characters.");
  }
  if (value.len >= kParameterTextSize) {
    return Fail(state, std::string("The value of parameter ") + upper + " is too long.");
  }
  if (std::memchr(value.text, '\0', value.len) != nullptr) {
    // A value travels as zero-terminated text: everything after the NUL would be dropped
    // without a word, and "12<NUL>abc" would pass as 12.
    return Fail(state, std::string("The value of parameter ") + upper + " " + ValueWhere(state) +
                           " holds a NUL byte, which no value may hold.");
  }
  const bool secret = NamesSecret(upper, std::strlen(upper), state->statement->command);
  if (secret && state->argv_mode) {
    NoteSecretSpan(state, value);
  }
  switch (add_parameter(state->statement->parameters, upper, value.text,
                        static_cast<uint32_t>(value.len), secret)) {
    case AddParameterResult::kAdded:
      return 0;
    case AddParameterResult::kRepeated:
      return Fail(state, std::string("Parameter ") + upper + " is given more than once.");
    case AddParameterResult::kTooMany:
      return Fail(state, "The statement has more than 80 parameters.");
    case AddParameterResult::kNameTooLong:
      return Fail(state, "The parameter name " + Shown(name) + " is longer than 39 characters.");
    case AddParameterResult::kNoRoom:
      return Fail(state, "The parameter values of the statement are longer than " +
                             std::to_string(kParameterTextSize - 1) + " bytes together.");
  }
  return Fail(state, "Internal error while adding a parameter.");
}

int lang_output_word(LangParseState* state, LangToken word) noexcept {
  ParsedStatement* statement = state->statement;
  char upper[kMaxOutputNameLength + 2];
  const bool fits = UpperCopy(word, upper, sizeof upper, kMaxOutputNameLength);
  const int position = state->output_words++;
  if (std::strcmp(upper, "ALL") == 0) {
    if (position != 0) {
      return Fail(state, "ALL may stand only first in the output clause.");
    }
    statement->flags.all = true;
    return 0;
  }
  if (std::strcmp(upper, "ENCLOSE") == 0) {
    statement->flags.enclose = true;
    return 0;
  }
  if (std::strcmp(upper, "RAW") == 0) {
    statement->flags.raw = true;
    return 0;
  }
  if (std::strcmp(upper, "OEM") == 0) {
    statement->flags.oem = true;
    return 0;
  }
  if (!fits) {
    return Fail(state, "The output name " + Shown(word) + " is longer than 39 characters.");
  }
  if (!add_output_name(statement->outputs, upper)) {
    return Fail(state, "The output clause names more than " + std::to_string(kMaxOutputNames) +
                           " outputs (" + upper + " is one too many).");
  }
  return 0;
}

int lang_end_statement(LangParseState* state) noexcept {
  if (state->argv_mode) {
    return 0;
  }
  int status = 0;
  try {
    status = (*state->handler)(*state->statement, state->statement_line);
  } catch (...) {
    status = -1;
  }
  if (status != 0) {
    state->stop_status = status;
    return -1;
  }
  return 0;
}

void lang_syntax_error(LangParseState* state, const char* message) noexcept {
  try {
    std::string what = message;
    const std::string kPrefix = "syntax error, ";
    if (what.compare(0, kPrefix.size(), kPrefix) == 0) {
      what.erase(0, kPrefix.size());
    }
    std::string where;
    // A value's text is never shown (it may be a password), nor the text of an open quote.
    const bool unclosed = state->last_token == BAD && state->extra.bad_text != nullptr;
    std::string near;
    if (state->last_token == VALUE) {
      near = "a value";
    } else if (!unclosed && !state->last_hidden) {
      near = '"' + Shown(state->last_text) + '"';
    }
    if (state->argv_mode) {
      if (state->token_arg == 0) {
        where = "at the end of the statement";
      } else {
        where =
            "in argument " + std::to_string(state->token_arg) + (near.empty() ? "" : " at " + near);
      }
    } else if (state->last_token == 0) {
      where = "at the end of the script (line " + std::to_string(state->extra.line) + ")";
    } else {
      where = "at line " + std::to_string(state->extra.token_line) + ", column " +
              std::to_string(state->extra.token_column) + (near.empty() ? "" : " (" + near + ")");
    }
    if (state->last_token == BAD && state->extra.bad_text != nullptr) {
      what = state->extra.bad_text;
    }
    Fail(state, "Syntax error " + where + ": " + what + ".");
  } catch (...) {
    Fail(state, "Syntax error.");
  }
}

namespace {

// Runs the parser over a prepared state; the scanner is made and destroyed here.
int RunParser(LangParseState* state, const char* text, size_t text_len) {
  if (langscan_lex_init_extra(&state->extra, &state->scanner) != 0) {
    return Fail(state, "Out of memory while parsing the statement.");
  }
  // The script's text may hold passwords: scan our own copy, wiped afterwards, rather than a
  // copy the scanner would free without wiping. The scanner wants two zeros at the end.
  std::vector<char> copy;
  YY_BUFFER_STATE buffer = nullptr;
  if (text != nullptr) {
    copy.assign(text, text + text_len);
    copy.push_back('\0');
    copy.push_back('\0');
    buffer = langscan__scan_buffer(copy.data(), copy.size(), state->scanner);
  }
  const int rc = yyparse(state);
  if (buffer != nullptr) {
    langscan__delete_buffer(buffer, state->scanner);
  }
  langscan_lex_destroy(state->scanner);
  state->scanner = nullptr;
  if (!copy.empty()) {
    explicit_bzero(copy.data(), copy.size());
  }
  if (state->stop_status != 0) {
    return state->stop_status;
  }
  if (rc != 0 || state->failed) {
    if (state->error.empty()) {
      state->error = rc == 2 ? "Out of memory while parsing the statement." : "Syntax error.";
    }
    return -1;
  }
  return 0;
}

}  // namespace

namespace {

int ParseArgv(int argc, const char* const* argv, ParsedStatement* out, std::string* out_error,
              std::vector<LangParseState::ArgSpan>* out_secret_spans) {
  out->Reset();
  LangParseState state;
  state.argv_mode = true;
  state.argc = argc;
  state.argv = argv;
  state.statement = out;
  // Each argument's name part (up to its first "="; the last one without its ";"), with the
  // two zeros the scanner wants at the end of a buffer it scans in place.
  state.name_parts.resize(static_cast<size_t>(argc));
  for (int i = 0; i < argc; ++i) {
    size_t len = std::strlen(argv[i]);
    if (i == argc - 1 && len > 0 && argv[i][len - 1] == ';') {
      --len;
    }
    const char* eq = static_cast<const char*>(std::memchr(argv[i], '=', len));
    const size_t name_len = eq == nullptr ? len : static_cast<size_t>(eq - argv[i]);
    state.name_parts[static_cast<size_t>(i)].assign(argv[i], argv[i] + name_len);
    state.name_parts[static_cast<size_t>(i)].push_back('\0');
    state.name_parts[static_cast<size_t>(i)].push_back('\0');
  }
  const int rc = RunParser(&state, nullptr, 0);
  if (rc != 0 && out_error != nullptr) {
    *out_error = state.error;
  }
  if (out_secret_spans != nullptr) {
    *out_secret_spans = std::move(state.secret_spans);
    // A secret typed without its "=" ("PASSWORD" "s3cret") is no value to the parser, which
    // refuses the statement; it is wiped all the same.
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::strchr(argv[i], '=') == nullptr && ArgumentNamesSecret(&state, i)) {
        out_secret_spans->push_back({i + 1, 0, std::strlen(argv[i + 1])});
      }
    }
  }
  for (std::vector<char>& name : state.name_parts) {
    explicit_bzero(name.data(), name.size());
  }
  return rc == 0 ? 0 : -1;
}

}  // namespace

int parse_argv_statement(int argc, const char* const* argv, ParsedStatement* out,
                         std::string* out_error) {
  return ParseArgv(argc, argv, out, out_error, nullptr);
}

int parse_program_arguments(int argc, char** argv, ParsedStatement* out, std::string* out_error) {
  std::vector<LangParseState::ArgSpan> spans;
  const int rc = ParseArgv(argc, argv, out, out_error, &spans);
  for (const LangParseState::ArgSpan& span : spans) {
    explicit_bzero(argv[span.arg] + span.offset, span.len);
  }
  return rc;
}

int parse_script_text(const char* text, size_t text_len, const StatementHandler& handler,
                      std::string* out_error) {
  ParsedStatement statement;
  LangParseState state;
  state.argv_mode = false;
  state.handler = &handler;
  state.statement = &statement;
  const int rc = RunParser(&state, text, text_len);
  if (rc != 0 && state.stop_status == 0 && out_error != nullptr) {
    *out_error = state.error;
  }
  return rc;
}
