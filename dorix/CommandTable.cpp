// The command table, expanded from CommandTable.def at compile time. A row that breaks a limit
// (a name too long, more than 80 parameters or 65 outputs, a display type beyond 92, an unknown
// enumeration default) fails the build inside make_entry; the static_asserts below catch names
// that repeat.
#include "dorix/CommandTable.h"

#include <strings.h>

#include <initializer_list>

namespace {

enum class ItemKind { kParam, kOutput };

// A parameter as its row gives it, before its texts become offsets into kCommandTexts.
struct RowParam {
  const char* name;
  ParameterType type;
  bool mandatory;
  const char* default_value;
  const char* enum_words;
  bool secret;
  bool session_selector;
};

// One row inside an entry: a parameter or an output.
struct TableItem {
  ItemKind kind;
  RowParam param;
  const char* output_name;
  const char* member_name;
  int32_t display_type;
};

constexpr size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  return n;
}

constexpr bool SameText(const char* a, const char* b) {
  while (*a != '\0' && *a == *b) {
    ++a;
    ++b;
  }
  return *a == *b;
}

// strcmp's order of |word| against |name| with the ASCII letters of |name| upper-cased: for an
// upper-case |word| zero exactly when strcasecmp finds the two equal.
constexpr int CompareUpperCased(const char* word, const char* name) {
  for (;; ++word, ++name) {
    const int w = static_cast<unsigned char>(*word);
    int n = static_cast<unsigned char>(*name);
    if (n >= 'a' && n <= 'z') {
      n -= 'a' - 'A';
    }
    if (w != n || w == 0) {
      return w - n;
    }
  }
}

constexpr bool IsUpperName(const char* text) {
  if (*text == '\0') {
    return false;
  }
  for (; *text != '\0'; ++text) {
    const char c = *text;
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) {
      return false;
    }
  }
  return true;
}

// Whether |word| is one of the "|"-separated words of |words|.
constexpr bool IsEnumWord(const char* words, const char* word) {
  const size_t n = Length(word);
  const char* p = words;
  while (true) {
    size_t i = 0;
    while (i < n && p[i] == word[i]) {
      ++i;
    }
    if (i == n && (p[i] == '|' || p[i] == '\0')) {
      return true;
    }
    while (*p != '|' && *p != '\0') {
      ++p;
    }
    if (*p == '\0') {
      return false;
    }
    ++p;
  }
}

constexpr void CopyName(char* dest, size_t dest_size, const char* text) {
  if (Length(text) >= dest_size) {
    throw "a name of the command table is too long";  // a compile error in a constant expression
  }
  for (size_t i = 0; text[i] != '\0'; ++i) {
    dest[i] = text[i];
  }
}

// The type words of the table's rows.
enum class TableType { STRING, INT, INT64, YESNO, DATE };

constexpr ParameterType TypeOf(TableType type) {
  switch (type) {
    case TableType::STRING:
      return ParameterType::kString;
    case TableType::INT:
      return ParameterType::kInt;
    case TableType::INT64:
      return ParameterType::kInt64;
    case TableType::YESNO:
      return ParameterType::kYesNo;
    case TableType::DATE:
      return ParameterType::kDate;
  }
  return ParameterType::kString;
}

constexpr TableItem Param(const char* name, ParameterType type, bool mandatory,
                          const char* default_value) {
  return {ItemKind::kParam,
          {name, type, mandatory, default_value, nullptr,
           type == ParameterType::kString && is_secret_parameter_name(name), false},
          nullptr,
          nullptr,
          0};
}

// A session selector names the session's vault or its user, and nothing else.
constexpr TableItem SessionParam(const char* name) {
  if (!SameText(name, "VAULT") && !SameText(name, "USER")) {
    throw "a session selector is VAULT or USER";
  }
  return {ItemKind::kParam,
          {name, ParameterType::kString, false, nullptr, nullptr, false, true},
          nullptr,
          nullptr,
          0};
}

constexpr TableItem EnumParam(const char* name, bool mandatory, const char* default_value,
                              const char* words) {
  if (default_value != nullptr && !IsEnumWord(words, default_value)) {
    throw "the default of an enumeration parameter is not one of its words";
  }
  return {ItemKind::kParam,
          {name, ParameterType::kEnum, mandatory, default_value, words, false, false},
          nullptr,
          nullptr,
          0};
}

constexpr TableItem Output(const char* name, const char* member, int32_t display_type) {
  return {ItemKind::kOutput, {}, name, member, display_type};
}

}  // namespace

// The texts of every parameter row, in row order: its name, its default ("" when it has none)
// and, for an enumeration, its words, each with its zero. make_entry below walks the rows in
// the same order and checks each text where it expects it.
#define NB_NO_DEFAULT
#define NB_COMMAND(NAME, EXECUTOR)
#define NB_PARAM(NAME, TYPE, MANDATORY, DEFAULT) \
  NAME "\0"                                      \
       "" DEFAULT "\0"
#define NB_ENUM_PARAM(NAME, MANDATORY, DEFAULT, WORDS) \
  NAME "\0"                                            \
       "" DEFAULT "\0" WORDS "\0"
#define NB_SESSION_PARAM(NAME) NAME "\0\0"
#define NB_OUTPUT(NAME, MEMBER, DISPLAYTYPE)
#define NB_END_COMMAND()
constexpr char kCommandTexts[] = ""
#include "dorix/CommandTable.def"
    ;
#undef NB_NO_DEFAULT

namespace {

// The bytes an entry's parameters take in kCommandTexts, entry by entry.
constexpr uint32_t TextSize(const char* text) {
  return static_cast<uint32_t>(text == nullptr ? 1 : Length(text) + 1);
}
#define NB_NO_DEFAULT nullptr
#define NB_COMMAND(NAME, EXECUTOR) 0
#define NB_PARAM(NAME, TYPE, MANDATORY, DEFAULT) +TextSize(NAME) + TextSize(DEFAULT)
#define NB_ENUM_PARAM(NAME, MANDATORY, DEFAULT, WORDS) \
  +TextSize(NAME) + TextSize(DEFAULT) + TextSize(WORDS)
#define NB_SESSION_PARAM(NAME) +TextSize(NAME) + TextSize(nullptr)
#define NB_OUTPUT(NAME, MEMBER, DISPLAYTYPE)
#define NB_END_COMMAND() ,
constexpr uint32_t kEntryTextSizes[] = {
#include "dorix/CommandTable.def"
};
#undef NB_NO_DEFAULT

// Where the texts of entry |index| begin in kCommandTexts.
constexpr uint32_t TextStart(int index) {
  uint32_t start = 0;
  for (int i = 0; i < index; ++i) {
    start += kEntryTextSizes[i];
  }
  return start;
}

// The offset of |text| in kCommandTexts, which must hold it at |*at| (then |*at| moves past it).
// A null text (no default) takes the empty text's place and reads as none.
constexpr TableText PlaceText(const char* text, uint32_t* at) {
  const char* expected = text == nullptr ? "" : text;
  if (!SameText(kCommandTexts + *at, expected)) {
    throw "kCommandTexts does not hold the rows' texts in row order";
  }
  const uint32_t offset = *at;
  *at += static_cast<uint32_t>(Length(expected) + 1);
  return text == nullptr ? TableText() : TableText(offset);
}

constexpr CommandTableEntry make_entry(uint32_t text_start, const char* name, ExecutorId executor,
                                       std::initializer_list<TableItem> items) {
  CommandTableEntry entry{};
  uint32_t text_at = text_start;
  if (!IsUpperName(name)) {
    throw "a command name is not an upper-case word";
  }
  CopyName(entry.name, sizeof entry.name, name);
  entry.executor = executor;
  for (const TableItem& item : items) {
    if (item.kind == ItemKind::kParam) {
      if (entry.param_count == kMaxCommandParameters) {
        throw "a command has more than 80 parameters";
      }
      if (!IsUpperName(item.param.name) || Length(item.param.name) > kMaxParameterNameLength) {
        throw "a parameter name is not an upper-case word of at most 39 characters";
      }
      for (const TableItem& other : items) {
        if (&other == &item) {
          break;
        }
        if (other.kind == ItemKind::kParam && SameText(other.param.name, item.param.name)) {
          throw "a command declares a parameter twice";
        }
      }
      CommandParamDef& param = entry.params[entry.param_count++];
      param.name = PlaceText(item.param.name, &text_at);
      param.type = item.param.type;
      param.mandatory = item.param.mandatory;
      param.default_value = PlaceText(item.param.default_value, &text_at);
      if (item.param.type == ParameterType::kEnum) {
        param.enum_words = PlaceText(item.param.enum_words, &text_at);
      }
      param.secret = item.param.secret;
      param.session_selector = item.param.session_selector;
    } else {
      if (entry.output_count == kMaxCommandOutputs) {
        throw "a command has more than 65 outputs";
      }
      if (item.display_type < 0 || item.display_type > kMaxDisplayType) {
        throw "a display type lies outside 0..92";
      }
      if (!IsUpperName(item.output_name)) {
        throw "an output name is not an upper-case word";
      }
      CommandOutputSlot& slot = entry.outputs[entry.output_count];
      for (int i = 0; i < entry.output_count; ++i) {
        if (SameText(entry.outputs[i].output_name, item.output_name)) {
          throw "a command declares an output name twice";
        }
      }
      CopyName(slot.output_name, sizeof slot.output_name, item.output_name);
      CopyName(slot.member_name, sizeof slot.member_name, item.member_name);
      slot.display_type = item.display_type;
      ++entry.output_count;
    }
  }
  return entry;
}

}  // namespace

// Each entry learns its place among the entries from __COUNTER__, which counts up by one at
// each use in this file.
constexpr int kFirstEntryCounter = __COUNTER__ + 1;
#define NB_NO_DEFAULT nullptr
#define NB_COMMAND(NAME, EXECUTOR) \
  make_entry(TextStart(__COUNTER__ - kFirstEntryCounter), NAME, ExecutorId::EXECUTOR, {
#define NB_PARAM(NAME, TYPE, MANDATORY, DEFAULT) \
  Param(NAME, TypeOf(TableType::TYPE), MANDATORY, DEFAULT),
#define NB_ENUM_PARAM(NAME, MANDATORY, DEFAULT, WORDS) EnumParam(NAME, MANDATORY, DEFAULT, WORDS),
#define NB_SESSION_PARAM(NAME) SessionParam(NAME),
#define NB_OUTPUT(NAME, MEMBER, DISPLAYTYPE) Output(NAME, MEMBER, DISPLAYTYPE),
#define NB_END_COMMAND() \
  }),
constexpr CommandTableEntry kCommandTable[] = {
#include "dorix/CommandTable.def"
};
#undef NB_NO_DEFAULT
constexpr int kCommandCount = static_cast<int>(sizeof kCommandTable / sizeof kCommandTable[0]);
static_assert(sizeof kEntryTextSizes / sizeof kEntryTextSizes[0] == kCommandCount &&
                  TextStart(kCommandCount) + 1 == sizeof kCommandTexts,
              "kCommandTexts holds exactly the texts of the table's rows");

namespace {

constexpr bool CommandNamesUnique() {
  for (int i = 0; i < kCommandCount; ++i) {
    for (int j = i + 1; j < kCommandCount; ++j) {
      if (SameText(kCommandTable[i].name, kCommandTable[j].name)) {
        return false;
      }
    }
  }
  return true;
}
static_assert(CommandNamesUnique(), "two entries of CommandTable.def name the same command");

constexpr bool CommandNamesSorted() {
  for (int i = 1; i < kCommandCount; ++i) {
    if (CompareUpperCased(kCommandTable[i - 1].name, kCommandTable[i].name) >= 0) {
      return false;
    }
  }
  return true;
}
static_assert(CommandNamesSorted(),
              "CommandTable.def lists its commands in increasing order of their names: "
              "find_command halves the table");

constexpr bool HasClientCommands() {
  const char* const kClient[] = {"INIT", "TERM", "STARTSESSION", "EXECUTEFILE", "VERSION"};
  for (const char* name : kClient) {
    bool found = false;
    for (int i = 0; i < kCommandCount; ++i) {
      found = found || (SameText(kCommandTable[i].name, name) &&
                        kCommandTable[i].executor == ExecutorId::ExecClient);
    }
    if (!found) {
      return false;
    }
  }
  return true;
}
static_assert(HasClientCommands(),
              "dispatch runs INIT, TERM, STARTSESSION, EXECUTEFILE and VERSION in the client");

}  // namespace

int find_command(const char* name) {
  // By halves: an entry is some 9 KB, so a walk from the start touched a page of the table for
  // every command before the one named.
  int low = 0;
  int high = kCommandCount;
  while (low < high) {
    const int middle = low + (high - low) / 2;
    const int order = CompareUpperCased(kCommandTable[middle].name, name);
    if (order == 0) {
      return middle;
    }
    if (order < 0) {
      low = middle + 1;
    } else {
      high = middle;
    }
  }
  return -1;
}

const CommandParamDef* find_param_def(const CommandTableEntry& entry, const char* name) {
  for (int i = 0; i < entry.param_count; ++i) {
    if (strcasecmp(entry.params[i].name, name) == 0) {
      return &entry.params[i];
    }
  }
  return nullptr;
}
