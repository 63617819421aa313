// One run of quillset: `quillset <file> <mode> [/option [value] ...]`.
//
//   ProcessConsole console;
//   return RunQuillset(argc, argv, stdout, stderr, console);
//
// The run builds the option and command tables, pre-fills options from an existing file of the
// mode's kind, parses the command line (asking on |input| for what is missing), checks the
// requested restrictions and how strongly they bind the file, runs the mode's handler, prints
// the outcome on |err| and wipes every argument and option value. Returns the exit status
// (see ToExitStatus).
#ifndef QUILLSET_QUILLSETTOOL_H_
#define QUILLSET_QUILLSETTOOL_H_

#include <cstdio>

class ConsoleInput;
struct CommandRecord;
struct OptionRecord;
struct ToolContext;

// Exit statuses besides 0 (success, or help shown) and the parser's 2, 10, 11 and 12.
inline constexpr int kExitSyntaxError = 1;  // a syntax error; its message and the usage shown
inline constexpr int kExitFailure = 255;    // every other failure (-1 and negative numbers)

int RunQuillset(int argc, char** argv, FILE* out, FILE* err, ConsoleInput& input);

// Fills a zeroed |context| over the run's tables (kOptionCount options, kCommandCount
// commands), file name, streams and console; no command chosen yet.
void FillToolContext(ToolContext& context, OptionRecord* options, CommandRecord* commands,
                     char** file_name, FILE* out, FILE* err, ConsoleInput* input);

// The exit status of a run's |status|: 0 stays 0, and the parser's 2, 10, 11 and 12 and the
// syntax error 1 stay; everything else (-1, a negative message number, a library's result)
// becomes 255, so that no failure is cut to 8 bits that read as success.
int ToExitStatus(int status);

#endif  // QUILLSET_QUILLSETTOOL_H_
