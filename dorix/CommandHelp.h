// CommandHelp: the syntax help of the command language, built from the command table.
//
//   if (is_help_word(argv[1])) { print_all_commands_help(stdout); }
//
// One command's syntax is its word, then each parameter as NAME=<type>, optional ones in
// brackets with their default, and "OUTPUT (name, ...)" with its output names when it has any.
#ifndef DORIX_COMMANDHELP_H_
#define DORIX_COMMANDHELP_H_

#include <cstdio>
#include <string>

#include "dorix/CommandTable.h"

// Whether |word| asks for help: "?", "/?", "-h", "--help" or "help" (any case), a trailing ";"
// allowed.
[[nodiscard]] bool is_help_word(const char* word);

// Whether |word| asks for the program's version: "--version" or "-v".
[[nodiscard]] bool is_version_word(const char* word);

// The syntax of one command, ending with a line end.
std::string command_help_text(const CommandTableEntry& entry);

// Every command's syntax, in table order, each followed by an empty line.
std::string all_commands_help_text();

// Handles the help forms of the command line (the arguments after the program name): none, a
// help word alone (every command), or a command followed or preceded by a help word (that
// command: "LOGON ?" and "help LOGON"). Prints
// to |out| and returns true when the arguments were a help request; an unknown command before a
// help word is reported on |err| and *out_status is set to -1 (else 0).
[[nodiscard]] bool handle_help_request(int argc, const char* const* argv, std::FILE* out,
                                       std::FILE* err, int* out_status);

#endif  // DORIX_COMMANDHELP_H_
