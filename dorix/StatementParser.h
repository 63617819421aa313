// StatementParser: the scanner and parser of the command language (flex and bison).
//
//   ParsedStatement statement;
//   std::string error;
//   if (parse_argv_statement(argc - 1, argv + 1, &statement, &error) != 0) { print error; }
//
//   parse_script_text(text, text_len, [](ParsedStatement& s, int line) { ...; return 0; }, &error);
//
// A statement is a command word, parameters NAME=value, an optional output clause
// "OUTPUT (name, ...)" and ";". Keywords and names are case-insensitive (kept upper case);
// values keep their case. Two sources:
//   - the program's arguments, already split and unquoted by the shell: each argument is one
//     token source. In an argument that holds "=", everything after the first "=" is the value,
//     whole (blanks, "=" and all); an argument that ends in "=" takes the next argument whole as
//     its value, unless that one is "NAME=..." for a parameter of the command or begins the
//     output clause (then the value is empty, and the next argument a parameter of its own or
//     the clause); one pair of double quotes around a value is dropped. The last argument's
//     trailing ";" ends the statement; the ";" is added when it is missing. Exactly one statement.
//   - a script's text: blanks separate tokens; a value runs to the next blank or ";", or is
//     written in double quotes (a doubled quote stands for one quote); "#" or "//" begins a
//     comment to the line's end; statements follow one another, each ended by ";".
// The parser only records what the statement says; validate_statement checks it against the
// command table. Parse errors say where (argument number, or line and column) and never show a
// value's text, which may be a password, nor the text of a token that is or follows the name of a
// secret parameter (a password typed without its "="); control bytes they do show are escaped.
// A value that holds a NUL byte is refused.
#ifndef DORIX_STATEMENTPARSER_H_
#define DORIX_STATEMENTPARSER_H_

#include <cstddef>
#include <functional>
#include <string>

#include "dorix/OutputNameList.h"
#include "dorix/ParameterBlock.h"

// One parsed statement. Wipes its parameter block when it dies or is reset.
struct ParsedStatement {
  ParsedStatement() = default;
  ParsedStatement(const ParsedStatement&) = delete;
  ParsedStatement& operator=(const ParsedStatement&) = delete;
  ~ParsedStatement() { wipe_parameter_block(parameters); }
  void Reset();

  char command[kMaxCommandNameLength + 2] = {};  // upper case; longer words are cut one past
  int command_index = -1;                        // set by validate_statement
  ParameterBlock parameters;
  OutputNameList outputs;
  OutputFlags flags;
};

// Parses the |argc| arguments at |argv| (the program name not among them) as one statement into
// |out|. 0, or -1 with a message in |out_error|.
[[nodiscard]] int parse_argv_statement(int argc, const char* const* argv, ParsedStatement* out,
                                       std::string* out_error);

// The same for the program's own arguments (main's argv without the program name). Once the
// statement is parsed, whether or not it parses, the values of its secret parameters are wiped in
// |argv| itself: the arguments are what other local users read in /proc/<pid>/cmdline and ps for
// as long as the process runs. A secret typed without "=" after its name is wiped too.
[[nodiscard]] int parse_program_arguments(int argc, char** argv, ParsedStatement* out,
                                          std::string* out_error);

// Called for each statement of a script, with the line it begins on; a non-zero result stops
// the script and is returned.
using StatementHandler = std::function<int(ParsedStatement& statement, int line)>;

// Parses |text| (|text_len| bytes, need not be zero-terminated) statement by statement and hands
// each to |handler| as soon as it is parsed. 0 when every statement parsed and the handler
// returned 0 for each; the handler's result when it stopped; -1 with a message in |out_error| at
// the first parse error (statements before it have run).
[[nodiscard]] int parse_script_text(const char* text, size_t text_len,
                                    const StatementHandler& handler, std::string* out_error);

#endif  // DORIX_STATEMENTPARSER_H_
