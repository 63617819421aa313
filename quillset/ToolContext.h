// ToolContext: what one run of quillset hands to its parser, prompter and mode handlers.
// One per run, on the main function's stack, zeroed before it is filled.
#ifndef QUILLSET_TOOLCONTEXT_H_
#define QUILLSET_TOOLCONTEXT_H_

#include <cstddef>
#include <cstdio>

#include "quillset/OptionTable.h"

class ConsoleInput;
struct ToolContext;

inline constexpr size_t kCommandTextSize = 250;
inline constexpr size_t kContextErrorSize = 250;

using CommandHandler = int (*)(ToolContext& context);

struct CommandRecord {
  int index;
  char name[kCommandTextSize];
  char description[kCommandTextSize];
  CommandHandler handler;
};

struct ToolContext {
  char program_text[kCommandTextSize];  // "Quillset <Filename>"
  char prefix[4];                       // put in front of the EX message codes
  int command_index;                    // the chosen mode; -1 when the word is unknown
  OptionRecord* options;
  int option_count;
  CommandRecord* commands;
  int command_count;
  char** file_name;  // points at the first program argument
  char default_command[50];
  // A message that the parser or a mode handler leaves for the end-of-run output.
  char error_text[kContextErrorSize];
  // Where the run writes and reads (stdout, stderr and the process's console in the program).
  FILE* out;
  FILE* err;
  ConsoleInput* input;
};

#endif  // QUILLSET_TOOLCONTEXT_H_
