// The table-driven command-line parser of quillset, with its usage and help texts.
//
// Two passes: the first matches the whole argument list (file name, command word, options)
// against every option of every mode to find the command word; the second matches the
// arguments after the command word against the chosen mode's options only. Values go straight
// into the option table. When a mode with mandatory options is named without any option, every
// option of the mode is asked for on the console (OptionPrompter).
//
//   char* args[] = {file, "Password", "/Username", "alice"};
//   const int rc = ParseCommandLine(4, args, context);
//   // 0: go on (context.command_index set); kParseStopped: help was printed;
//   // kParseSyntaxError: a message and the usage were printed; 2, 10, 11: an EX message is in
//   // context.error_text; -1: no tables or no memory.
#ifndef QUILLSET_COMMANDLINEPARSER_H_
#define QUILLSET_COMMANDLINEPARSER_H_

#include <cstddef>

#include "quillset/ToolContext.h"

// Results of ParseCommandLine besides 0 and the check results.
inline constexpr int kParseStopped = 1;  // help or acknowledgements shown
inline constexpr int kParseUnknownCommand = 2;
inline constexpr int kParseSyntaxError = 3;  // the parser printed its message and the usage
inline constexpr int kCheckLengthOutOfRange = 10;
inline constexpr int kCheckEmptyValue = 11;
inline constexpr int kCheckNotYesNo = 12;
// An answer read at a prompt that holds a zero byte, where the value would end (exit 255).
inline constexpr int kCheckHoldsZeroByte = 13;
// A value that holds what its option cannot take (CheckOptionText says why; exit 255).
inline constexpr int kCheckRefusedText = 14;

// Flags of a parameter descriptor.
inline constexpr int kParmCheckBounds = 1;
inline constexpr int kParmMandatory = 2;
inline constexpr int kParmValueOptional = 4;

struct ParmDescriptor {
  char name[50];  // empty for the positional command parameter
  int type;       // kOptionYesNo (a switch) ... kOptionSecret
  void* target;   // the option's value text, or an int for a switch
  int target_size;
  char description[50];
  char min_text[32];
  char max_text[32];
  int given;
  int flags;
  char aliases[5][50];
};

struct ParseState {
  int arg_count;
  char** args;
  int descriptor_count;
  ParmDescriptor* descriptors;
  char error_text[1000];
  int command_position;  // the argument stored into the positional parameter; -1 when none
};

int ParseCommandLine(int arg_count, char** args, ToolContext& context);

// The walk of one pass: 0, 1 (help or acknowledgements shown) or 2 (the CLP message is in
// |state.error_text|). The first argument, the file name, is never matched.
int WalkArguments(ParseState& state, ToolContext& context);
// Checks and stores |text| into |parm|: 0, or the CLP code 5, 6 or 7 after writing its
// message into |error_text|.
int StoreParmValue(ParmDescriptor& parm, const char* text, char* error_text, size_t size);
// 0 and the index of the first descriptor whose name or an alias equals |arg| after its first
// character, without regard to case; 2 when none.
int FindParmByName(int count, const ParmDescriptor* descriptors, const char* arg, int& out_index);
bool MatchParmAlias(const ParmDescriptor& parm, const char* word);
bool IsNumericText(const char* text, bool decimals);
void FormatParseError(int code, const char* value, const char* description, const char* name,
                      const char* min_text, const char* max_text, char* error_text, size_t size);
// Index of the command row named |name| (without regard to case); -1 when none.
int FindCommand(const ToolContext& context, const char* name);
// 0, kCheckLengthOutOfRange, kCheckEmptyValue or kCheckNotYesNo; trims the value in place.
int CheckOptionValue(OptionRecord& row);
// What the value of |row| may hold, beyond its length: a user name (Username, ProxyUser) is
// UTF-8 text without a line break, a double quote or a comma (the file keeps it as a quoted
// value of one line, and a comma would split it), and a vault user name (Username) neither
// begins nor ends with a blank nor holds a format character, as no vault takes one; a secret
// is UTF-8 text. 0, or kCheckRefusedText with |out_why| set to the end of the EX011I message.
int CheckOptionText(const OptionRecord& row, const char** out_why);
// Removes one line break at the end and the blanks at the beginning, in place.
void TrimInput(char* text);

void PrintUsage(const ToolContext& context);
void PrintHelp(const ToolContext& context);

#endif  // QUILLSET_COMMANDLINEPARSER_H_
