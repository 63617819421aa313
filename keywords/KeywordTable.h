// KeywordTable: the keyword rows of keywords/Keywords.def as a constexpr table, with the facts
// about them that the registry relies on pinned at compile time.
//
//   for (const KeywordInfo& k : kKeywords) { ... k.number, k.name, k.class_word ... }
//   if (KeywordNumberIsSecret(65)) { ...print "*" instead of the value... }
//
// Everything here is constant; nothing is registered, allocated or logged.
#ifndef KEYWORDS_KEYWORDTABLE_H_
#define KEYWORDS_KEYWORDTABLE_H_

#include <cstddef>
#include <cstdint>
#include <iterator>

// Slots of the name and number-text tables: numbers 0..997.
inline constexpr int32_t kKeywordSlotCount = 998;
// At most 80 characters of name and the terminating NUL.
inline constexpr size_t kKeywordNameSlotSize = 81;
// Decimal text of a slot number and the terminating NUL.
inline constexpr size_t kKeywordNumberTextSlotSize = 10;
// The longest number text ("997") and its NUL.
inline constexpr size_t kKeywordNumberTextMinSize = 4;

struct KeywordInfo {
  int32_t number;
  const char* name;        // as sent, letter case included
  const char* class_word;  // TSSVCKEYWORD_<class_word>_ASSIGN_CLASS
  bool is_secret;          // request logs mask the value
};

// One entry per row of Keywords.def, in its order.
inline constexpr KeywordInfo kKeywords[] = {
#define TSSVC_KEYWORD(NUMBER, NAME, WORD, SECRET) {NUMBER, #NAME, #WORD, SECRET},
#include "keywords/Keywords.def"
};
inline constexpr size_t kKeywordCount = std::size(kKeywords);

namespace keyword_table_detail {

constexpr size_t Length(const char* text) {
  size_t n = 0;
  while (text[n] != '\0') {
    ++n;
  }
  return n;
}

constexpr bool NumbersAscending() {
  for (size_t i = 1; i < kKeywordCount; ++i) {
    if (kKeywords[i].number < kKeywords[i - 1].number) {
      return false;
    }
  }
  return true;
}

constexpr bool NumbersInSlots() {
  for (const KeywordInfo& k : kKeywords) {
    if (k.number < 0 || k.number >= kKeywordSlotCount) {
      return false;
    }
  }
  return true;
}

constexpr size_t LongestName() {
  size_t longest = 0;
  for (const KeywordInfo& k : kKeywords) {
    longest = Length(k.name) > longest ? Length(k.name) : longest;
  }
  return longest;
}

constexpr int32_t HighestNumber() {
  int32_t highest = -1;
  for (const KeywordInfo& k : kKeywords) {
    highest = k.number > highest ? k.number : highest;
  }
  return highest;
}

}  // namespace keyword_table_detail

// True when some keyword with |number| carries a secret. A request carries only the number, and
// a number declared by two keywords may stand for either, so one secret row masks the number.
constexpr bool KeywordNumberIsSecret(int32_t number) {
  for (const KeywordInfo& k : kKeywords) {
    if (k.number == number && k.is_secret) {
      return true;
    }
  }
  return false;
}

// The largest keyword number of the table.
inline constexpr int32_t kHighestKeywordNumber = keyword_table_detail::HighestNumber();

static_assert(kKeywordCount == 487, "the protocol has 487 keyword classes");
static_assert(keyword_table_detail::NumbersAscending(),
              "rows must ascend by number: registration order decides which of two rows with one "
              "number keeps the name slot");
static_assert(keyword_table_detail::NumbersInSlots(),
              "a keyword number outside 0..997 would write past the name and number-text tables");
static_assert(keyword_table_detail::LongestName() == 32 &&
                  keyword_table_detail::LongestName() < kKeywordNameSlotSize,
              "the longest name has 32 characters and must fit a name slot uncut");
static_assert(kHighestKeywordNumber == 486, "the number-text table is filled up to 486");

#endif  // KEYWORDS_KEYWORDTABLE_H_
