#include "keywords/KeywordRegistry.h"

#include <cstring>

#include "keywords/TSSVCKeywords.h"

namespace {

// The longest name a slot keeps; the slot's last byte is always the NUL.
constexpr size_t kMaxStoredNameLength = kKeywordNameSlotSize - 1;

struct NameSlots {
  char slot[kKeywordSlotCount][kKeywordNameSlotSize];
};

struct NumberTextSlots {
  char slot[kKeywordSlotCount][kKeywordNumberTextSlotSize];
};

// Writes the decimal text of |number| (0 <= number < 10^9) with its NUL; returns its length.
constexpr size_t FormatNumber(int32_t number, char* out) {
  char digits[kKeywordNumberTextSlotSize] = {};
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number > 0);
  for (size_t i = 0; i < count; ++i) {
    out[i] = digits[count - 1 - i];
  }
  out[count] = '\0';
  return count;
}

// The name table as the table's rows leave it: registered in row order, so of two rows with one
// number the later one's name stays.
consteval NameSlots BuildNameSlots() {
  NameSlots names{};
  for (const KeywordInfo& k : kKeywords) {
    char* slot = names.slot[k.number];
    size_t i = 0;
    for (; i < kMaxStoredNameLength && k.name[i] != '\0'; ++i) {
      slot[i] = k.name[i];
    }
    for (; i < kKeywordNameSlotSize; ++i) {
      slot[i] = '\0';
    }
  }
  return names;
}

consteval NumberTextSlots BuildNumberTextSlots() {
  NumberTextSlots texts{};
  for (int32_t n = 0; n <= kHighestKeywordNumber; ++n) {
    FormatNumber(n, texts.slot[n]);
  }
  return texts;
}

// Constant-initialised, hence complete before any static initialiser of any file runs: a
// request built that early still carries real keyword numbers.
constinit NameSlots g_names = BuildNameSlots();
constinit int32_t g_highest = kHighestKeywordNumber;
constinit NumberTextSlots g_number_texts = BuildNumberTextSlots();

// The vaults before 5.0 numbered the keywords after ClientIP one lower, up to MaxFilesNumber.
constexpr BINVERSIONINFO kFirstVersionWithoutRenumbering = {5, 0, kBinVersionAnyPart,
                                                            kBinVersionAnyPart};
constexpr int32_t kRenumberedAbove = TSSVCKEYWORD_CLIENT_IP_ASSIGN_CLASS::kNumber;
constexpr int32_t kRenumberedUpTo = TSSVCKEYWORD_FIND_FILE_MAX_FILES_NUMBER_ASSIGN_CLASS::kNumber;
static_assert(kRenumberedAbove == 219 && kRenumberedUpTo == 326,
              "the old vaults' numbering moved ConfirmationHandling..MaxFilesNumber");

constexpr bool NoSecretNear(int32_t low, int32_t high) {
  for (int32_t n = low; n <= high; ++n) {
    if (KeywordNumberIsSecret(n)) {
      return false;
    }
  }
  return true;
}
static_assert(NoSecretNear(kRenumberedAbove, kRenumberedUpTo),
              "KeywordNumberTextIsSecret masks by number alone; a secret in the renumbered range "
              "would need the vault's version");

constexpr char ToLowerAscii(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

// ASCII-only on purpose: the protocol's names are ASCII, and the locale must not change a match.
bool EqualsIgnoringAsciiCase(const char* a, const char* b) {
  for (; *a != '\0' && *b != '\0'; ++a, ++b) {
    if (ToLowerAscii(*a) != ToLowerAscii(*b)) {
      return false;
    }
  }
  return *a == *b;
}

// The first slot whose name matches (byte for byte when |exact|, else ignoring ASCII case), or
// -1. Empty slots hold no keyword and never match, not
// even an empty name (else "" would give 370, a number without a keyword).
int32_t FindNumberByName(const char* name, bool exact = false) {
  if (name == nullptr || name[0] == '\0') {
    return -1;
  }
  for (int32_t n = 0; n < kKeywordSlotCount; ++n) {
    if (g_names.slot[n][0] != '\0' && (exact ? std::strcmp(g_names.slot[n], name) == 0
                                             : EqualsIgnoringAsciiCase(g_names.slot[n], name))) {
      return n;
    }
  }
  return -1;
}

char* WriteNumberText(int32_t number, char* out_text, size_t out_size) {
  char text[kKeywordNumberTextSlotSize];
  size_t length = FormatNumber(number, text);
  if (out_text != nullptr && length < out_size) {
    std::memcpy(out_text, text, length + 1);
  }
  return out_text;
}

// Reads a number text as described for KeywordNumberTextToName; false when its value lies
// outside the slots. Digits past the slot range stop the read early, so no overflow is possible.
bool ParseSlotNumber(const char* text, int32_t* out_number) {
  if (text == nullptr) {
    return false;
  }
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) {
    ++text;
  }
  bool negative = false;
  if (*text == '+' || *text == '-') {
    negative = *text == '-';
    ++text;
  }
  int32_t value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value >= kKeywordSlotCount) {
      return false;
    }
  }
  if (negative && value != 0) {
    return false;
  }
  *out_number = value;
  return true;
}

}  // namespace

const char (&KeywordNameTable)[kKeywordSlotCount][kKeywordNameSlotSize] = g_names.slot;
const int32_t& HighestKeywordNumber = g_highest;
const char (&KeywordNumberTextTable)[kKeywordSlotCount][kKeywordNumberTextSlotSize] =
    g_number_texts.slot;

bool RegisterKeywordName(int32_t number, const char* name) {
  // The slot index comes from the caller; an unchecked one would write past the table.
  if (number < 0 || number >= kKeywordSlotCount || name == nullptr) {
    return false;
  }
  char* slot = g_names.slot[number];
  std::strncpy(slot, name, kMaxStoredNameLength);
  slot[kMaxStoredNameLength] = '\0';
  if (number > g_highest) {
    g_highest = number;
  }
  return true;
}

void PrecomputeKeywordNumberTexts() {
  RegisterKeywordObjects();
  for (int32_t n = 0; n <= g_highest; ++n) {
    FormatNumber(n, g_number_texts.slot[n]);
  }
}

char* KeywordNameToNumberText(const char* name, char* out_text, size_t out_size) {
  int32_t number = FindNumberByName(name);
  return number < 0 ? out_text : WriteNumberText(number, out_text, out_size);
}

namespace {

char* NumberTextForVault(int32_t number, const BINVERSIONINFO& vault_version, char* out_text,
                         size_t out_size) {
  if (number < 0) {
    return out_text;
  }
  if (BinVersionIsOlder(vault_version, kFirstVersionWithoutRenumbering) &&
      number > kRenumberedAbove && number <= kRenumberedUpTo) {
    --number;
  }
  return WriteNumberText(number, out_text, out_size);
}

}  // namespace

char* KeywordNameToNumberTextForVault(const char* name, const BINVERSIONINFO& vault_version,
                                      char* out_text, size_t out_size) {
  return NumberTextForVault(FindNumberByName(name), vault_version, out_text, out_size);
}

char* KeywordExactNameToNumberTextForVault(const char* name, const BINVERSIONINFO& vault_version,
                                           char* out_text, size_t out_size) {
  return NumberTextForVault(FindNumberByName(name, /*exact=*/true), vault_version, out_text,
                            out_size);
}

char* KeywordNumberTextToName(const char* number_text, char* out_name, size_t out_size) {
  int32_t number = 0;
  if (out_name == nullptr || !ParseSlotNumber(number_text, &number)) {
    return nullptr;
  }
  const char* name = g_names.slot[number];
  size_t length = std::strlen(name);
  if (length >= out_size) {
    return nullptr;
  }
  std::memcpy(out_name, name, length + 1);
  return out_name;
}

bool KeywordNumberTextIsSecret(const char* number_text) {
  int32_t number = 0;
  return ParseSlotNumber(number_text, &number) && KeywordNumberIsSecret(number);
}
