#include "nimbrageneric/core/CNBGMessages.h"

#include <array>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <tuple>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"

const CNBGMessages::PrefixRow CNBGMessages::kPrefixes[5] = {
    {"QEL", 1000000, 1999999}, {"NBS", 2000000, 2999999}, {"KFQ", 3000000, 3999999},
    {"DWZ", 4000000, 4999999}, {"GXR", 6000000, 6999999},
};

namespace {

// Every text of the catalogue in one block, in row order: a table opener gives its loader
// class's name, a message row its code and then its text, each with its zero. The rows hold
// offsets into the block, so the program's loader relocates nothing in the catalogue.
#define NB_MESSAGE_TABLE(LoaderClass) #LoaderClass "\0"
#define NB_MESSAGE(CodeText, FormatText) CodeText "\0" FormatText "\0"
constexpr char kMessageTexts[] = ""
#include "nimbrageneric/core/CNBGMessages.def"
    ;

// Which rows open a table, in row order.
#define NB_MESSAGE_TABLE(LoaderClass) true,
#define NB_MESSAGE(CodeText, FormatText) false,
constexpr bool kOpensTable[] = {
#include "nimbrageneric/core/CNBGMessages.def"
};

// Walks kMessageTexts once, row by row, and gives each row the places of its texts.
constexpr std::array<CNBGMessageRow, std::size(kOpensTable)> PlaceRows() {
  std::array<CNBGMessageRow, std::size(kOpensTable)> rows{};
  uint32_t at = 0;
  auto next_text = [&at] {
    const uint32_t start = at;
    while (kMessageTexts[at] != '\0') {
      ++at;
    }
    ++at;
    return start;
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    if (kOpensTable[i]) {
      rows[i].code_at = CNBGMessageRow::kNoCode;
      rows[i].text_at = next_text();
    } else {
      rows[i].code_at = next_text();
      rows[i].text_at = next_text();
    }
  }
  // A text holding a zero of its own would shift every row after it.
  if (at + 1 != sizeof kMessageTexts) {
    throw "kMessageTexts does not hold the rows' texts in row order";
  }
  return rows;
}

constexpr std::array<CNBGMessageRow, std::size(kOpensTable)> kRows = PlaceRows();

constexpr const char* CodeOf(const CNBGMessageRow& row) {
  return row.code_at == CNBGMessageRow::kNoCode ? nullptr : kMessageTexts + row.code_at;
}
constexpr const char* TextOf(const CNBGMessageRow& row) { return kMessageTexts + row.text_at; }

enum class CodeProblem { kNone, kUnknownPrefix, kBadFamily };

struct CodeNumber {
  int32_t number;
  CodeProblem problem;
  int prefix_index;
};

constexpr char kPrefixText[][4] = {"QEL", "NBS", "KFQ", "DWZ", "GXR"};
constexpr int32_t kPrefixBase[] = {1000000, 2000000, 3000000, 4000000, 6000000};

constexpr bool IsCSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The numbering rule, usable at compile time. |code| is zero-terminated.
constexpr CodeNumber NumberCode(const char* code) {
  size_t length = 0;
  while (code[length] != '\0') {
    ++length;
  }
  int prefix = -1;
  if (length >= 3) {
    for (int i = 0; i < 5 && prefix < 0; ++i) {
      if (code[0] == kPrefixText[i][0] && code[1] == kPrefixText[i][1] &&
          code[2] == kPrefixText[i][2]) {
        prefix = i;
      }
    }
  }
  if (prefix < 0) {
    return {0, CodeProblem::kUnknownPrefix, -1};
  }
  // The characters are signed 8-bit values: a digit in the family gives a negative part.
  const int32_t c4 = static_cast<int8_t>(code[3]);
  const int32_t c5 = length > 4 ? static_cast<int8_t>(code[4]) : 0;
  const int32_t family = ((c4 - 65) * 27 + (c5 - 65)) * 1000;
  if (family > CNBGMessages::kMaxFamilyPart) {
    return {0, CodeProblem::kBadFamily, prefix};
  }
  // Characters 6 to 8 read as the C library's atoi reads them.
  char digits[4] = {};
  for (size_t i = 0; i < 3 && 5 + i < length; ++i) {
    digits[i] = code[5 + i];
  }
  int pos = 0;
  while (pos < 3 && IsCSpace(digits[pos])) {
    ++pos;
  }
  bool negative = false;
  if (pos < 3 && (digits[pos] == '+' || digits[pos] == '-')) {
    negative = digits[pos] == '-';
    ++pos;
  }
  int32_t part = 0;
  while (pos < 3 && digits[pos] >= '0' && digits[pos] <= '9') {
    part = part * 10 + (digits[pos] - '0');
    ++pos;
  }
  if (negative) {
    part = -part;
  }
  const int32_t value = kPrefixBase[prefix] + family + part;
  switch (code[length - 1]) {
    case 'E':
    case 'S':
    case 'U':
      return {-value, CodeProblem::kNone, prefix};
    case 'W':
    case 'I':
      return {value, CodeProblem::kNone, prefix};
    default:
      return {-1, CodeProblem::kNone, prefix};
  }
}

static_assert(NumberCode("NBSGE007E").number == -2166007, "numbering rule");
static_assert(NumberCode("NBSRS0091I").number == 2477009, "numbering rule");
static_assert(NumberCode("GXRPT001E").number == -6424001, "numbering rule");
static_assert(NumberCode("NBS8N001E").number == -1770001, "numbering rule");

constexpr bool StartsTable(const CNBGMessageRow& row) {
  return row.code_at == CNBGMessageRow::kNoCode;
}

constexpr size_t CountMessages() {
  size_t count = 0;
  for (const CNBGMessageRow& row : kRows) {
    count += StartsTable(row) ? 0 : 1;
  }
  return count;
}

// Every row is numbered without a problem and no two rows share a number: loading could not
// complete otherwise.
constexpr bool RowsAreLoadable() {
  for (size_t i = 0; i < std::size(kRows); ++i) {
    if (StartsTable(kRows[i])) {
      continue;
    }
    const CodeNumber a = NumberCode(CodeOf(kRows[i]));
    if (a.problem != CodeProblem::kNone || a.number == -1) {
      return false;
    }
    for (size_t j = i + 1; j < std::size(kRows); ++j) {
      if (!StartsTable(kRows[j]) && NumberCode(CodeOf(kRows[j])).number == a.number) {
        return false;
      }
    }
  }
  return true;
}

static_assert(RowsAreLoadable(), "a catalogue row has a bad code or repeats a number");
static_assert(CountMessages() == CNBGMessages::kMessageCount, "the catalogue has 552 codes");

// Raised for codes the numbering rejects; |reason| is cut at |limit| characters.
[[noreturn]] void RaiseCodeProblem(const char* reason, size_t limit, int line) {
  throw CNBGExceptionAssertion(MuscleString(reason, static_cast<uint32_t>(limit)), -1, -1,
                               MuscleString("CNBGMessages"), MuscleString("Nimb"),
                               CNBGWinFSFileName("CNBGMessages"), line);
}

MuscleString MissingText(const char* code) {
  return MuscleString("Code message [") + code + "] does not exist.";
}

constinit CNBGCriticalSection g_creation_lock;
std::atomic<CNBGMessages*> g_catalogue{nullptr};

}  // namespace

std::span<const CNBGMessageRow> NBGMessageRows() { return kRows; }

const char* CNBGMessageRow::code() const { return CodeOf(*this); }
const char* CNBGMessageRow::text() const { return TextOf(*this); }

size_t NBGMessageTableSize(const char* table_name) {
  size_t count = 0;
  bool inside = false;
  for (const CNBGMessageRow& row : kRows) {
    if (StartsTable(row)) {
      inside = std::string_view(TextOf(row)) == table_name;
    } else if (inside) {
      ++count;
    }
  }
  return count;
}

CNBGMessages::CNBGMessages() {
  for (const PrefixRow& row : kPrefixes) {
    if (row.prefix[0] == '\0') {
      break;
    }
    prefixes_.push_back(row);
  }
}

CNBGMessages::~CNBGMessages() = default;

CNBGMessages& CNBGMessages::GetInstance() {
  CNBGMessages* catalogue = g_catalogue.load(std::memory_order_acquire);
  if (catalogue != nullptr) {
    return *catalogue;
  }
  std::lock_guard<CNBGCriticalSection> hold(g_creation_lock);
  catalogue = g_catalogue.load(std::memory_order_relaxed);
  if (catalogue == nullptr) {
    // Kept until the process ends: texts handed out must outlive every static destructor.
    auto* loading = new CNBGMessages();
    try {
      loading->LoadAllTables();
    } catch (...) {
      delete loading;
      throw;
    }
    catalogue = loading;
    g_catalogue.store(catalogue, std::memory_order_release);
  }
  return *catalogue;
}

void CNBGMessages::LoadAllTables() {
#define NB_RUN_MESSAGE_LOADER(Name) Name{*this};
  NB_MESSAGE_LOADERS(NB_RUN_MESSAGE_LOADER)
#undef NB_RUN_MESSAGE_LOADER
}

const CNBGMessages::PrefixRow& CNBGMessages::FindPrefix(const char* code) {
  const CodeNumber n = NumberCode(code != nullptr ? code : "");
  if (n.prefix_index < 0) {
    const std::string reason = std::string("undefined message prefix for: ") + (code ? code : "");
    RaiseCodeProblem(reason.c_str(), 128, __LINE__);
  }
  return kPrefixes[n.prefix_index];
}

int32_t CNBGMessages::CodeToNumber(const char* code) {
  const CodeNumber n = NumberCode(code != nullptr ? code : "");
  switch (n.problem) {
    case CodeProblem::kNone:
      return n.number;
    case CodeProblem::kUnknownPrefix:
      FindPrefix(code);  // raises
      break;
    case CodeProblem::kBadFamily: {
      char reason[256];
      std::snprintf(reason, sizeof reason, "Message characters %s are problematic.", code);
      RaiseCodeProblem(reason, 254, __LINE__);
    }
  }
  return -1;
}

const CNBGMessages::Entry* CNBGMessages::Find(int32_t number) const {
  auto it = entries_.find(number);
  return it == entries_.end() ? nullptr : &it->second;
}

int32_t CNBGMessages::Lookup(const char* code, MuscleString& out_text,
                             const char** out_component) const {
  const int32_t number = CodeToNumber(code);
  if (const Entry* entry = Find(number); entry != nullptr) {
    out_text = entry->text;
    if (out_component != nullptr) {
      *out_component = entry->component;
    }
    return number;
  }
  out_text = MissingText(code);
  if (out_component != nullptr) {
    *out_component = "";
  }
  return -1;
}

MuscleString CNBGMessages::GetText(const char* code) const {
  MuscleString text;
  Lookup(code, text, nullptr);
  return text;
}

int32_t CNBGMessages::FormatV(char* out, size_t out_size, const char* code, va_list args) const {
  const int32_t number = CodeToNumber(code);
  const Entry* entry = Find(number);
  if (out == nullptr || out_size == 0) {
    return entry != nullptr ? number : -1;
  }
  out[0] = '\0';
  if (entry == nullptr) {
    // The code comes from the caller and may hold "%": never use it as a format.
    std::snprintf(out, out_size, "%s", MissingText(code).Cstr());
    return -1;
  }
  std::vsnprintf(out, out_size, entry->text.Cstr(), args);
  return number;
}

void CNBGMessages::FormatTextV(size_t out_size, char* out, const char* format, va_list args) {
  if (out == nullptr || out_size == 0) {
    return;
  }
  out[0] = '\0';
  if (format != nullptr) {
    std::vsnprintf(out, out_size, format, args);
  }
}

int CNBGMessages::AddMessage(const char* code, const char* text, const char* component) {
  // Raises as FindPrefix does for an unknown prefix.
  const int32_t number = CodeToNumber(code);
  const auto at = entries_.lower_bound(number);
  if (at != entries_.end() && at->first == number) {
    char reason[256];
    std::snprintf(reason, sizeof reason, "Duplicates Codes: %s - %s", code, at->second.code.Cstr());
    RaiseCodeProblem(reason, 128, __LINE__);
  }
  // Built in its place with one allocation for its text: the catalogue's 552 rows are loaded
  // while the session server starts.
  Entry& entry = entries_.emplace_hint(at, std::piecewise_construct, std::forward_as_tuple(number),
                                       std::forward_as_tuple())
                     ->second;
  entry.number = number;
  entry.code.AssignChars(code);
  std::string whole;
  const std::string_view body = text != nullptr ? text : "";
  whole.reserve(entry.code.Length() + 1 + body.size());
  whole.append(code).append(1, ' ').append(body);
  entry.text.AssignChars(whole.c_str());
  std::strncpy(entry.component, component != nullptr ? component : "", 4);
  entry.component[4] = '\0';
  return 0;
}

CNBGMessagesLoader::CNBGMessagesLoader(CNBGMessages& catalogue, const char* table_name)
    : catalogue_(catalogue) {
  bool inside = false;
  for (const CNBGMessageRow& row : kRows) {
    if (StartsTable(row)) {
      inside = std::string_view(TextOf(row)) == table_name;
    } else if (inside) {
      AddMessage(CodeOf(row), TextOf(row), CNBGMessages::kComponent);
    }
  }
}

CNBGMessagesLoader::~CNBGMessagesLoader() = default;

int CNBGMessagesLoader::AddMessage(const char* code, const char* text, const char* component) {
  return catalogue_.AddMessage(code, text, component);
}
