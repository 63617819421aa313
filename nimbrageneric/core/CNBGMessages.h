// CNBGMessages: the process-wide message catalogue (552 coded messages).
//
//   CNBGMessages& catalogue = CNBGMessages::GetInstance();   // loads all six tables once
//   int32_t n = CNBGMessages::CodeToNumber("NBSGE007E");     // -2166007, pure arithmetic
//   char text[256];
//   va_list args; ...
//   catalogue.FormatV(text, sizeof text, "NBSIP001E", args); // "NBSIP001E Wrong IP address ..."
//
// A code is a three-letter prefix, two family characters, three digits and a severity letter
// last ("E", "S", "U" failures: negative numbers; "W", "I": positive; any other letter: -1).
// Its number is base(prefix) + ((c4 - 65) * 27 + (c5 - 65)) * 1000 + digits 6-8, the characters
// read as signed 8-bit values. Every stored text begins with its code and a blank.
//
// The rows live in CNBGMessages.def (NB_MESSAGE_TABLE / NB_MESSAGE), one table per loader class
// below. Once GetInstance has returned, the catalogue never changes: lookups run on any thread
// without a lock, and the texts and components it hands out live until the process ends.
// Unknown prefixes and rejected family characters raise CNBGExceptionAssertion.
#ifndef NIMBRAGENERIC_CNBGMESSAGES_H_
#define NIMBRAGENERIC_CNBGMESSAGES_H_

#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <vector>

#include "nimbrageneric/strings/MuscleString.h"

class CNBGMessages {
 public:
  struct PrefixRow {
    char prefix[4];
    int32_t base;
    int32_t top;  // base + 999,999; kept with the row, not read
  };
  struct Entry {
    int32_t number = 0;
    MuscleString code;
    MuscleString text;  // the code, a blank, the table's text
    char component[5] = {};
  };

  // The prefix rows in table order ("QEL", "NBS", "KFQ", "DWZ", "GXR").
  static const PrefixRow kPrefixes[5];
  // The family part may reach this value and no more.
  static constexpr int32_t kMaxFamilyPart = 1000000;
  // Rows of the shipped tables.
  static constexpr size_t kMessageCount = 552;
  static constexpr const char* kComponent = "Nimb";

  // The catalogue, created and fully loaded by the first call (thread-safe).
  static CNBGMessages& GetInstance();

  // The message number of |code| from its characters alone (no row needed). Throws
  // CNBGExceptionAssertion "undefined message prefix for: <code>" or "Message characters <code>
  // are problematic.".
  static int32_t CodeToNumber(const char* code);
  static int32_t CodeToNumber(const MuscleString& code) { return CodeToNumber(code.Cstr()); }
  // The row whose prefix equals the first three characters of |code|; throws as above.
  static const PrefixRow& FindPrefix(const char* code);

  // Returns the number; |out_text| receives the entry's text and |*out_component| (when given)
  // its component. A code without a row: -1, the text "Code message [<code>] does not exist."
  // and component "". Throws as CodeToNumber does.
  int32_t Lookup(const char* code, MuscleString& out_text, const char** out_component) const;
  int32_t Lookup(const MuscleString& code, MuscleString& out_text,
                 const char** out_component) const {
    return Lookup(code.Cstr(), out_text, out_component);
  }
  // The entry's text, or the "does not exist" text.
  MuscleString GetText(const char* code) const;
  // The entry of |number|, or nullptr.
  const Entry* Find(int32_t number) const;
  // Every entry, ordered by number.
  const std::map<int32_t, Entry>& GetEntries() const { return entries_; }

  // Formats the text of |code| with |args| into |out| (emptied first, at most |out_size| - 1
  // characters, always zero-terminated when |out_size| > 0). Returns the number (-1 for a code
  // without a row, whose "does not exist" text is formatted instead). Throws as CodeToNumber.
  int32_t FormatV(char* out, size_t out_size, const char* code, va_list args) const;
  // Formats a plain |format| the same way.
  static void FormatTextV(size_t out_size, char* out, const char* format, va_list args);

  // Adds one row while loading. Returns 0; throws CNBGExceptionAssertion "Duplicates Codes: %s -
  // %s" when the number is taken (the older entry stays), or as CodeToNumber.
  int AddMessage(const char* code, const char* text, const char* component);

  virtual ~CNBGMessages();

  // An empty catalogue with the prefix rows (the first GetInstance builds one and loads it).
  CNBGMessages();
  CNBGMessages(const CNBGMessages&) = delete;
  CNBGMessages& operator=(const CNBGMessages&) = delete;

  // Runs the six loaders in load order on this catalogue.
  void LoadAllTables();

 private:
  std::map<int32_t, Entry> entries_;
  std::vector<PrefixRow> prefixes_;
};

// One row of CNBGMessages.def; a row with a null code opens the table named by |text|. The row
// holds the places of its texts in the catalogue's text block, not pointers.
struct CNBGMessageRow {
  static constexpr uint32_t kNoCode = UINT32_MAX;
  uint32_t code_at = kNoCode;
  uint32_t text_at = 0;
  // The row's code, or nullptr for a table opener.
  const char* code() const;
  // The message's text without its code, or the opened table's loader class name.
  const char* text() const;
};

// Base of the six loaders; each derived constructor adds its table's rows in row order.
class CNBGMessagesLoader {
 public:
  virtual ~CNBGMessagesLoader();

 protected:
  CNBGMessagesLoader(CNBGMessages& catalogue, const char* table_name);
  // Forwards to the catalogue being loaded.
  int AddMessage(const char* code, const char* text, const char* component);

 private:
  CNBGMessages& catalogue_;
};

// The six tables, in load order.
#define NB_MESSAGE_LOADERS(X) \
  X(CNBGMessagesGenPrivate)   \
  X(CNBGMessagesGenGpl)       \
  X(CNBGMessagesClient)       \
  X(CNBGMessagesServer)       \
  X(CNBGMessagesI18N)         \
  X(CNBGMessagesSedes)

#define NB_DECLARE_MESSAGE_LOADER(Name)                                              \
  class Name : public CNBGMessagesLoader {                                           \
   public:                                                                           \
    explicit Name(CNBGMessages& catalogue) : CNBGMessagesLoader(catalogue, #Name) {} \
  };
NB_MESSAGE_LOADERS(NB_DECLARE_MESSAGE_LOADER)
#undef NB_DECLARE_MESSAGE_LOADER

// The rows of every table, in file order (table openers included), and the count of message
// rows in one table; exposed for the loaders and the tests.
std::span<const CNBGMessageRow> NBGMessageRows();
size_t NBGMessageTableSize(const char* table_name);

#endif  // NIMBRAGENERIC_CNBGMESSAGES_H_
