#include "keywords/TSSVCKeywords.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <iterator>
#include <string>

#include "keywords/KeywordRegistry.h"
#include "keywords/TSSVCKeyWordsEngine.h"

namespace {

// A few classes pinned by hand: a class word mistyped in Keywords.def fails to compile here.
static_assert(TSSVCKEYWORD_SERVICENAME_ASSIGN_CLASS::kNumber == 0);
static_assert(TSSVCKEYWORD_SAFENAME_ASSIGN_CLASS::kNumber == 1);
static_assert(TSSVCKEYWORD_ICLUDEUSERLOG_ASSIGN_CLASS::kNumber == 123);
static_assert(TSSVCKEYWORD_CLIENT_TIME_OUT_ASSIGN_CLASS::kNumber == 367);
static_assert(TSSVCKEYWORD_FIND_FILE_SAFE_OPTIONS_ASSIGN_CLASS::kNumber == 325);
static_assert(TSSVCKEYWORD_GET_LICENSE_INFO_OPTIONS_ASSIGN_CLASS::kNumber == 364);
static_assert(TSSVCKEYWORD_SELFRESETTOKEN_ASSIGN_CLASS::kIsSecret);
static_assert(!TSSVCKEYWORD_NEW_GROUPNAME_ASSIGN_CLASS::kIsSecret);

std::string Lower(const char* text) {
  std::string out(text);
  for (char& c : out) {
    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return out;
}

TEST(TSSVCKeywords, ClassConstantsNameTheirKeyword) {
  EXPECT_STREQ(TSSVCKEYWORD_CLIENT_TIME_OUT_ASSIGN_CLASS::kName, "UserTimeOut");
  EXPECT_STREQ(TSSVCKEYWORD_FIND_FILE_SAFE_OPTIONS_ASSIGN_CLASS::kName, "SafeOptions");
  EXPECT_STREQ(TSSVCKEYWORD_GETOFFSETTABLE_ASSIGN_CLASS::kName, "GetOffstTable");
  EXPECT_STREQ(TSSVCKEYWORD_SHOW_ONLY_REQUESTS_USER_SHOULD_HANDLE_ASSIGN_CLASS::kName,
               "ShowOnlyRequestsUserShouldHandle");
}

// Every row as its class sees it, expanded from Keywords.def.
struct ClassRow {
  int32_t number;
  const char* name;
  bool is_secret;
};
constexpr ClassRow kClassRows[] = {
#define TSSVC_KEYWORD(NUMBER, NAME, WORD, SECRET)                                          \
  {TSSVCKEYWORD_##WORD##_ASSIGN_CLASS::kNumber, TSSVCKEYWORD_##WORD##_ASSIGN_CLASS::kName, \
   TSSVCKEYWORD_##WORD##_ASSIGN_CLASS::kIsSecret},
#include "keywords/Keywords.def"
};
static_assert(std::size(kClassRows) == kKeywordCount);

// The row that keeps the slot of |number|: the last one with that number.
const ClassRow* SlotOwner(int32_t number) {
  const ClassRow* owner = nullptr;
  for (const ClassRow& row : kClassRows) {
    if (row.number == number) {
      owner = &row;
    }
  }
  return owner;
}

bool AnyRowSecret(int32_t number) {
  for (const ClassRow& row : kClassRows) {
    if (row.number == number && row.is_secret) {
      return true;
    }
  }
  return false;
}

// The lowest number whose slot owner has |name| ignoring case, or -1.
int32_t FirstOwningNumber(const char* name) {
  for (int32_t n = 0; n < kKeywordSlotCount; ++n) {
    const ClassRow* owner = SlotOwner(n);
    if (owner != nullptr && Lower(owner->name) == Lower(name)) {
      return n;
    }
  }
  return -1;
}

// The lookups must agree with every row: the number finds the name unless a later row took the
// slot, and the name finds the number unless a lower number carries the same name ignoring
// case or the slot went to another row.
TEST(TSSVCKeywords, EveryRowIsReachableAsTheRegistryRulesSay) {
  int named_by_number = 0;
  int found_by_name = 0;
  for (const ClassRow& row : kClassRows) {
    SCOPED_TRACE(row.name);
    const std::string number_text = std::to_string(row.number);
    const ClassRow* owner = SlotOwner(row.number);
    char name[kKeywordNameSlotSize];
    ASSERT_NE(KeywordNumberTextToName(number_text.c_str(), name, sizeof(name)), nullptr);
    EXPECT_STREQ(name, owner->name);
    named_by_number += owner == &row;

    char text[kKeywordNumberTextMinSize] = "";
    KeywordNameToNumberText(row.name, text, sizeof(text));
    const int32_t expected = FirstOwningNumber(row.name);
    EXPECT_EQ(text, expected < 0 ? std::string() : std::to_string(expected));
    found_by_name += expected == row.number && owner == &row;

    EXPECT_STREQ(KeywordNumberTextTable[row.number], number_text.c_str());
    EXPECT_EQ(KeywordNumberTextIsSecret(number_text.c_str()), AnyRowSecret(row.number));
  }
  // 487 rows, three of which lost their slot to a later row with the same number.
  EXPECT_EQ(named_by_number, 484);
  // Of those, three more share a name but for case with a lower number.
  EXPECT_EQ(found_by_name, 481);
}

TEST(TSSVCKeywords, ObjectsRegisterOnceInTableOrder) {
  RegisterKeywordObjects();
  RegisterKeywordObjects();  // a second call must not register them again
  const auto& keywords = TSSVCKeyWordsEngine::GetInstance().Keywords();
  ASSERT_EQ(keywords.size(), kKeywordCount);
  size_t i = 0;
  for (const TSSVCKEYWORD_ASSIGN_CLASS_BASE* keyword : keywords) {
    SCOPED_TRACE(kKeywords[i].name);
    EXPECT_EQ(keyword->GetNumber(), kKeywords[i].number);
    EXPECT_STREQ(keyword->GetName().Cstr(), kKeywords[i].name);
    ++i;
  }
}

}  // namespace
