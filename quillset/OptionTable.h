// The option table of quillset: one OptionRecord per option of its five modes (rows in
// QuillsetOptions.def), built on the caller's stack at the start of every run; the parser
// stores values into it, the prompter asks for its rows, the mode handlers read it by option
// id. Also the list of allowed application types.
//
//   OptionRecord options[kOptionCount];
//   BuildOptionTable(options);
//   ToolContext context = ...;               // context.options = options
//   bool not_secure = false;
//   GetYesNoOption(context, 3, not_secure);   // IsSet of the Password mode's NotSecure
//   ...
//   WipeOptionTable(options);                 // values, names and descriptions zeroed
#ifndef QUILLSET_OPTIONTABLE_H_
#define QUILLSET_OPTIONTABLE_H_

#include <cstddef>

class MuscleString;
struct ToolContext;

// The modes, by their command index.
enum : int {
  kCommandPassword = 0,
  kCommandPKI = 1,
  kCommandProxy = 2,
  kCommandConvert = 3,
  kCommandKeyPair = 4,
};

// Option types (the parser knows 1 to 3 as numbers; no option uses them).
enum : int {
  kOptionYesNo = 0,
  kOptionShort = 1,
  kOptionLong = 2,
  kOptionReal = 3,
  kOptionString = 4,
  kOptionSecret = 5,
};

inline constexpr size_t kOptionNameSize = 50;
inline constexpr size_t kOptionDescriptionSize = 513;
inline constexpr size_t kOptionValueSize = 1026;

struct OptionRecord {
  int command;
  int id;
  // 1 when the option was given on the command line, answered with a non-empty text, or (a
  // yes/no option) answered "yes". A yes/no option is on exactly when this is 1.
  int IsSet;
  int mandatory;
  int type;
  char name[kOptionNameSize];
  char description[kOptionDescriptionSize];
  // The default as built, then a pre-filled, given or typed value. May hold a secret.
  char value[kOptionValueSize];
  int min_length;
  int max_length;
};

inline constexpr int kOptionCount = 0
#define QS_OPTION(COMMAND, ID, NAME, TYPE, MANDATORY, DEFAULT, MIN, MAX, DESC) +1
#include "quillset/QuillsetOptions.def"
    ;

// Fills |out_rows| (kOptionCount rows) from the table, IsSet 0.
void BuildOptionTable(OptionRecord* out_rows);
// Zeroes every row's value, name and description.
void WipeOptionTable(OptionRecord* rows, int count);

// Position of the first row with |id|; -1 when none or when the context has no rows.
int FindOptionRecord(const ToolContext& context, int id);
// |out_on| = the row exists and its IsSet is 1.
void GetYesNoOption(const ToolContext& context, int id, bool& out_on);
// When the row exists and IsSet is 1, copies its value (cut to |size| - 1) and returns true;
// otherwise copies the empty text (when the row exists) and returns false.
bool GetStringOption(const ToolContext& context, int id, char* out_text, size_t size);
// When the row exists, assigns its value when IsSet is 1, else the empty text. Returns the row
// position or -1.
int GetStringOptionInto(const ToolContext& context, int id, MuscleString& out_text);

// The application types: 60 rows of at most 9 characters, used from the first; the first
// empty row ends the list.
inline constexpr int kAppTypeRows = 60;
// The name in row |row| (empty after the last used row), or null for a row of 60 or more.
const char* GetAppTypeName(int row);
// Whether |name| is one of the types that bind a file elsewhere and are exempt from the
// restriction-strength check (compared without regard to case).
bool IsStrengthExemptAppType(const char* name);

#endif  // QUILLSET_OPTIONTABLE_H_
