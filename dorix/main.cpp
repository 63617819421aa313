// dorix: the command-line client of the vault, and (with "STARTSESSION") its session server.
//
// The statement comes from the arguments after the program name, already split by the shell;
// no arguments, or a help word, print the syntax of the commands; "--version" or "-v" alone prints
// the version, as VERSION does. The values of secret parameters
// are wiped from the arguments as soon as the statement is parsed. The exit status is 0 on
// success and 255 (-1) on failure.
#include <cstdio>
#include <string>

#include "dorix/CommandHelp.h"
#include "dorix/StatementDispatch.h"
#include "dorix/StatementParser.h"

int main(int argc, char** argv) {
  const int count = argc > 0 ? argc - 1 : 0;
  char** args = argc > 0 ? argv + 1 : argv;
  if (count == 1 && is_version_word(args[0])) {
    std::printf("dorix version %s\n", dorix_version_text());
    return 0;
  }
  int status = 0;
  if (handle_help_request(count, args, stdout, stderr, &status)) {
    return status == 0 ? 0 : 255;
  }
  ParsedStatement statement;
  std::string error;
  if (parse_program_arguments(count, args, &statement, &error) != 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 255;
  }
  return dispatch_statement(&statement) == 0 ? 0 : 255;
}
