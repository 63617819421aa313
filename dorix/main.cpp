// dorix: the command-line client of the vault, and (with "STARTSESSION") its session server.
//
// The statement comes from the arguments after the program name, already split by the shell;
// no arguments, or a help word, print the syntax of the commands. The values of secret parameters
// are wiped from the arguments as soon as the statement is parsed. The exit status is 0 on
// success and 255 (-1) on failure.
#include <cstdio>
#include <string>

#include "dorix/CommandHelp.h"
#include "dorix/ExecutorRegistry.h"
#include "dorix/SessionServer.h"
#include "dorix/StatementDispatch.h"
#include "dorix/StatementParser.h"

int main(int argc, char** argv) {
  const int count = argc > 0 ? argc - 1 : 0;
  char** args = argc > 0 ? argv + 1 : argv;
  int status = 0;
  if (handle_help_request(count, args, stdout, stderr, &status)) {
    return status == 0 ? 0 : 255;
  }
  // A session server started from this program runs the executors of this program.
  SessionServer::SetDefaultExecutorLookup(&find_executor);
  ParsedStatement statement;
  std::string error;
  if (parse_program_arguments(count, args, &statement, &error) != 0) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 255;
  }
  return dispatch_statement(&statement) == 0 ? 0 : 255;
}
