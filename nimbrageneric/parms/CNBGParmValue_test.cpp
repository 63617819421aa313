#include "nimbrageneric/parms/CNBGParmValue.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ParmsTestUtil.h"
#include "nimbrageneric/parms/CNBGParmVals.h"

namespace {

using parms_test::CodeOf;

TEST(CNBGParmValueTest, ParseListSplitsAtSeparatorsAndKeepsQuotedText) {
  const struct {
    const char* value;
    std::vector<std::string> texts;
    bool quoted;
  } kCases[] = {
      {"a", {"a"}, false},
      {"a,b;c", {"a", "b", "c"}, false},
      {"a, b", {"a", "b"}, false},  // a blank before an element is skipped
      {"a b", {"a b"}, false},      // a blank inside an element stays in it
      {"a ,b", {"a", "b"}, false},  // blanks before a separator are dropped
      {"a  b ; c d ,e", {"a  b", "c d", "e"}, false},
      {"\"a b\"", {"a b"}, true},
      {"\"a,b;c # =\",d", {"a,b;c # =", "d"}, false},  // separators and marks inside quotes
      {"x,\"y\"", {"x", "y"}, true},                   // quoted: the last element was quoted
      {"\"x\" ,y", {"x", "y"}, false},
      {"C:\\dir\\file", {"C:\\dir\\file"}, false},  // no escape character
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    CNBGParmStringValue entry(nullptr, "Key", nullptr);
    entry.ParseList(c.value, ",;");
    std::vector<std::string> texts;
    for (const Stringic& t : entry.GetTexts()) {
      texts.emplace_back(t.Cstr());
    }
    EXPECT_EQ(texts, c.texts);
    EXPECT_EQ(entry.IsQuoted(), c.quoted);
    EXPECT_TRUE(entry.IsSet());
  }
}

TEST(CNBGParmValueTest, ParseListRefusesMalformedLists) {
  const struct {
    const char* value;
    int code;
  } kCases[] = {
      {"a,,b", kParmsErrEmptyListElement},  // doubled separator
      {",a", kParmsErrEmptyListElement},    // leading separator
      {"a,", kParmsErrEmptyListElement},    // trailing separator
      {"\"\"", kParmsErrEmptyQuotes},       // quotes around nothing
      {"a,\"\",b", kParmsErrEmptyQuotes},   //   ... in the middle of a list
      {"\"a\"b", kParmsErrTextAfterQuote},  // text right after the closing quote
      {"\"a\"\"b\"", kParmsErrTextAfterQuote},
      {"\"a\" b", kParmsErrTextAfterQuote},  // a blank and more text after the closing quote
      {"a, \"b\" c", kParmsErrTextAfterQuote},
      {"a\"b\"", kParmsErrQuoteInValue},  // a quote inside an unquoted element
      {"\"abc", kParmsErrOpenQuotes},     // never closed
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.value);
    CNBGParmStringValue entry(nullptr, "Key", nullptr);
    EXPECT_EQ(CodeOf([&] { entry.ParseList(c.value, ",;"); }), c.code);
  }
}

TEST(CNBGParmValueTest, EmptySeparatorsKeepTheWholeText) {
  CNBGParmStringValue entry(nullptr, "Key", nullptr);
  entry.ParseList("a, \"b\" c", "");
  ASSERT_EQ(entry.GetCount(), 1u);
  EXPECT_STREQ(entry.GetTexts()[0].Cstr(), "a, \"b\" c");
}

TEST(CNBGParmValueTest, ReadsByIndexAndUsableValue) {
  CNBGParmStringValue entry(nullptr, "Key", nullptr);
  entry.ParseList("a,b", ",;");
  MuscleString text("junk");
  // Not validated yet: set but not valid.
  EXPECT_EQ(entry.GetValidText(1, text), CNBGParmValue::kNoUsableValue);
  EXPECT_EQ(entry.GetText(2, text), 0);
  EXPECT_STREQ(text.Cstr(), "b");
  EXPECT_EQ(entry.GetText(0, text), CNBGParmValue::kNoSuchIndex);
  EXPECT_STREQ(text.Cstr(), "");
  EXPECT_EQ(entry.GetText(3, text), CNBGParmValue::kNoSuchIndex);

  // Without a stream the entry counts as non-strict: unknown, but kept and valid.
  EXPECT_EQ(entry.Validate(), 0);
  EXPECT_EQ(entry.GetValidText(1, text), 0);
  EXPECT_STREQ(text.Cstr(), "a");
  EXPECT_EQ(entry.SetTextAt(2, "z"), 0);
  EXPECT_EQ(entry.SetTextAt(3, "z"), -1);
  EXPECT_EQ(entry.SetTextAt(0, "z"), -1);
  EXPECT_EQ(entry.GetValidText(2, text), 0);
  EXPECT_STREQ(text.Cstr(), "z");

  entry.Clear();
  EXPECT_EQ(entry.GetCount(), 0u);
  EXPECT_FALSE(entry.IsSet() || entry.IsValid() || entry.IsExamined() || entry.IsDefaulted());
}

TEST(CNBGParmValueTest, OrdinalTexts) {
  const struct {
    uint32_t n;
    const char* text;
  } kCases[] = {{1, "1st"},   {2, "2nd"},   {3, "3rd"},   {4, "4th"},
                {11, "11th"}, {12, "12th"}, {21, "21th"}, {33, "33th"}};
  for (const auto& c : kCases) {
    EXPECT_STREQ(ParmsOrdinalText(c.n).Cstr(), c.text);
  }
}

}  // namespace
