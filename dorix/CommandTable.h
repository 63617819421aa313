// CommandTable: the static table of the command language, one entry per command, expanded from
// dorix/CommandTable.def.
//
//   int index = find_command("LOGON");              // -1 when there is no such command
//   const CommandTableEntry& entry = kCommandTable[index];
//   const CommandParamDef* param_def = find_param_def(entry, "PASSWORD");
//   for (int i = 0; i < entry.output_count; ++i) { entry.outputs[i].output_name ... }
//
// The command index (a position in kCommandTable) is what travels to the session server and what
// the executors read from the ExecutionContext; it means nothing outside the running program.
// Every entry is checked at compile time: name lengths, the limits of 80 parameters and 65
// outputs, display types 0..92, unique command, parameter and output names.
//
// The table holds no pointer: the texts of its parameters (names, defaults, word lists) are
// offsets into one block, kCommandTexts, so the program's loader has nothing to relocate in it
// and its pages are read from the file only when a statement looks at them.
#ifndef DORIX_COMMANDTABLE_H_
#define DORIX_COMMANDTABLE_H_

#include <cstddef>
#include <cstdint>

#include "dorix/ExecutorId.h"  // generated from the EXECUTOR column of CommandTable.def

// The type of a parameter value; the statement text is checked against it at dispatch.
enum class ParameterType : int32_t {
  kString = 0,
  kInt = 1,    // 32-bit signed decimal
  kInt64 = 2,  // 64-bit signed decimal
  kYesNo = 3,  // YES or NO, any case
  kDate = 4,   // dd/mm/yyyy
  kEnum = 5,   // one word of the parameter's list, any case
};

inline constexpr int kMaxCommandNameLength = 31;
inline constexpr int kMaxParameterNameLength = 39;
inline constexpr int kMaxOutputNameLength = 39;
inline constexpr int kMaxCommandParameters = 80;
inline constexpr int kMaxCommandOutputs = 65;
inline constexpr int kMaxDisplayType = 92;

// Every text of the table's parameters, each with its zero, in the order of the rows.
extern const char kCommandTexts[];

// A text of the table: where it lies from the start of kCommandTexts, or none. It reads as the
// text's const char* (null for none). The table's own texts are offsets fixed at compile time;
// entries made at run time (tests of dispatch) may name any text that outlives them.
class TableText {
 public:
  constexpr TableText() = default;
  constexpr explicit TableText(uintptr_t offset) : offset_(offset) {}
  // Any text that outlives the entry, for entries made at run time; null gives none.
  static TableText Of(const char* text) {
    return text == nullptr ? TableText()
                           : TableText(reinterpret_cast<uintptr_t>(text) -
                                       reinterpret_cast<uintptr_t>(kCommandTexts));
  }
  operator const char*() const {
    return offset_ == kNone ? nullptr
                            : reinterpret_cast<const char*>(
                                  reinterpret_cast<uintptr_t>(kCommandTexts) + offset_);
  }
  // A text is no truth value: compare it with nullptr.
  operator bool() const = delete;
  constexpr uintptr_t offset() const { return offset_; }

 private:
  static constexpr uintptr_t kNone = ~uintptr_t{0};
  uintptr_t offset_ = kNone;
};

// One parameter slot of a command.
struct CommandParamDef {
  TableText name;  // upper case
  ParameterType type = ParameterType::kString;
  bool mandatory = false;
  TableText default_value;  // null when the parameter has no default
  TableText enum_words;     // kEnum only: "WORD1|WORD2|..."
  bool secret = false;      // a password, PIN or key: wiped, never shown
  // VAULT or USER naming the vault or user of the session that LOGON opened, not something the
  // command acts on: the statement runs only when it names the session's own.
  bool session_selector = false;
};

// One output of a command: the name output clauses use, the key under which the record's printer
// registers the member it prints ("" when none), and the display type handed to the formatter.
struct CommandOutputSlot {
  char output_name[40] = {};
  char member_name[40] = {};
  int32_t display_type = 0;
};

struct CommandTableEntry {
  char name[32] = {};  // the upper-case command word
  ExecutorId executor = ExecutorId{};
  int32_t param_count = 0;
  CommandParamDef params[kMaxCommandParameters] = {};
  int32_t output_count = 0;  // 0 for a command that prints nothing
  CommandOutputSlot outputs[kMaxCommandOutputs] = {};
};

extern const CommandTableEntry kCommandTable[];
extern const int kCommandCount;

// The index of the command named |name| (compared without case), or -1.
[[nodiscard]] int find_command(const char* name);

// The slot of parameter |name| (compared without case) of |entry|, or null.
[[nodiscard]] const CommandParamDef* find_param_def(const CommandTableEntry& entry,
                                                    const char* name);

// Whether a parameter of this name holds a secret (passwords, PINs, keys, secrets, tokens,
// passphrases); the table marks such slots from their names with this same rule.
[[nodiscard]] constexpr bool is_secret_parameter_name(const char* name);

// ---- implementation of the constexpr rule ----
namespace command_table_detail {
constexpr bool Contains(const char* text, const char* part) {
  for (const char* t = text; *t != '\0'; ++t) {
    const char* a = t;
    const char* b = part;
    while (*b != '\0' && *a == *b) {
      ++a;
      ++b;
    }
    if (*b == '\0') {
      return true;
    }
  }
  return false;
}
constexpr bool EndsWith(const char* text, const char* tail) {
  size_t n = 0;
  size_t m = 0;
  while (text[n] != '\0') {
    ++n;
  }
  while (tail[m] != '\0') {
    ++m;
  }
  if (m > n) {
    return false;
  }
  for (size_t i = 0; i < m; ++i) {
    if (text[n - m + i] != tail[i]) {
      return false;
    }
  }
  return true;
}
}  // namespace command_table_detail

constexpr bool is_secret_parameter_name(const char* name) {
  using command_table_detail::Contains;
  using command_table_detail::EndsWith;
  // Names are upper case in the table. "KEYFILENAME" names a file, not a key, so only names that
  // end in KEY count, beside the words that always mean a secret.
  return Contains(name, "PASSWORD") || Contains(name, "PASSCODE") || Contains(name, "PASSPHRASE") ||
         Contains(name, "SECRET") || Contains(name, "TOKENCODE") || EndsWith(name, "PIN") ||
         EndsWith(name, "KEY") || EndsWith(name, "OTP");
}

#endif  // DORIX_COMMANDTABLE_H_
