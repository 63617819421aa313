// The text operations of CNBGI18NString.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "nimbrageneric/nimbrai18n/CNBGI18NDestructibleString.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

using i18ntest::I18NTest;
using i18ntest::ThrownCode;

CNBGI18NString U(const char* utf8) { return CNBGI18NString(kI18NEncodingUTF8, utf8, 0); }

std::vector<std::string> Texts(std::vector<CNBGI18NString>& parts) {
  std::vector<std::string> texts;
  for (CNBGI18NString& part : parts) {
    texts.push_back(part.GetUTF8());
  }
  return texts;
}

using CNBGI18NStringTextTest = I18NTest;

TEST_F(CNBGI18NStringTextTest, SubstringsArePinnedToTheSource) {
  struct Case {
    int32_t start;
    int32_t length;
    const char* appended;  // AppendSubstring onto "" of "abcd"
    const char* assigned;  // AssignSubstring of "abcd"
  };
  const Case cases[] = {
      {-1, -1, "abcd", "abcd"}, {2, -1, "cd", "cd"}, {-1, 3, "abc", "abc"},
      {10, 5, "", ""},          {1, -5, "", ""},     {-7, 2, "ab", "ab"},
      {1, 100, "bcd", "bcd"},   {1, 0, "", ""},      {4, -1, "", ""},
  };
  CNBGI18NString source = U("abcd");
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.start << "," << c.length);
    CNBGI18NString appended = U(">");
    appended.AppendSubstring(source, c.start, c.length);
    EXPECT_EQ(std::string(appended.GetUTF8()), std::string(">") + c.appended);
    CNBGI18NString assigned(kI18NEncodingLocal, "old text", 0);
    assigned.AssignSubstring(source, c.start, c.length);
    EXPECT_STREQ(assigned.GetUTF8(), c.assigned);
  }
  CNBGI18NString right;
  right.AssignRight(source, 99);
  EXPECT_TRUE(right.IsEmpty());
  right.AssignRight(source, 1);
  EXPECT_STREQ(right.GetAscii(), "bcd");
  // A string may take a part of itself.
  right.AssignSubstring(right, 1, 1);
  EXPECT_STREQ(right.GetAscii(), "c");
}

TEST_F(CNBGI18NStringTextTest, TruncateCutsOrEmpties) {
  const std::pair<int32_t, const char*> cases[] = {
      {0, ""}, {-3, ""}, {100, "hello"}, {2, "he"}, {5, "hello"}};
  for (const auto& [n, expected] : cases) {
    SCOPED_TRACE(n);
    CNBGI18NString s = U("hello");
    s.Truncate(n);
    EXPECT_STREQ(s.GetUTF8(), expected);
  }
}

TEST_F(CNBGI18NStringTextTest, ReplaceAllNeverRescansItsReplacements) {
  struct Case {
    const char* text;
    const char* find;
    const char* replacement;
    const char* expected;
  };
  const Case cases[] = {
      {"aaa", "a", "aa", "aaaaaa"},    {"aaa", "aa", "b", "ba"},
      {"abc", "", "x", "abc"},  // an empty find changes nothing
      {"a.b.c", ".", "\\", "a\\b\\c"}, {"x\xC3\xA9x", "\xC3\xA9", "e", "xex"},
  };
  for (int destructible = 0; destructible <= 1; ++destructible) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.text << " " << destructible);
      CNBGI18NString s(kI18NEncodingUTF8, c.text, destructible);
      s.ReplaceAll(U(c.find), U(c.replacement));
      EXPECT_STREQ(s.GetUTF8(), c.expected);
    }
  }
}

TEST_F(CNBGI18NStringTextTest, SearchesWithAndWithoutCase) {
  struct Case {
    const char* text;
    const char* needle;
    int32_t start;
    int32_t length;
    bool case_sensitive;
    int32_t first;
    int32_t last;
  };
  const Case cases[] = {
      {"abc", "B", -1, -1, true, -1, -1},
      {"abc", "B", -1, -1, false, 1, 1},
      {"abc", "", -1, -1, true, -1, -1},
      {"abc", "c", 5, -1, true, -1, -1},
      {"abca", "a", -1, -1, true, 0, 3},
      {"abca", "a", 0, 3, true, 0, 0},
      {"abca", "a", 1, -1, true, 3, 3},
      {"abca", "ca", 0, 3, true, -1, -1},  // a match must lie wholly inside the range
      {"Root/N=Name/n=x", "/n=", -1, -1, false, 4, 11},
      // U+0130 lower-cases to two units, which shifts what follows in the working copy.
      {"\xC4\xB0x", "x", -1, -1, false, 2, 2},
      {"\xC4\xB0x", "x", -1, -1, true, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.text << " / " << c.needle << " " << c.start << ","
                                      << c.length << " " << c.case_sensitive);
    CNBGI18NString s = U(c.text);
    CNBGI18NString needle = U(c.needle);
    EXPECT_EQ(s.IndexOf(needle, c.start, c.length, c.case_sensitive), c.first);
    EXPECT_EQ(s.LastIndexOf(needle, c.start, c.length, c.case_sensitive), c.last);
  }
  // Half of a surrogate pair never matches inside the pair.
  CNBGI18NString emoji = U("\xF0\x9F\x98\x80");
  CNBGI18NString high_half(emoji, 0);
  high_half.Truncate(1);
  EXPECT_EQ(emoji.IndexOf(high_half), -1);
}

TEST_F(CNBGI18NStringTextTest, SplitWithAndWithoutEmptyParts) {
  struct Case {
    const char* text;
    const char* delimiter;
    bool keep_empty;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {"a,,b,", ",", false, {"a", "b"}},
      {"a,,b,", ",", true, {"a", "", "b", ""}},
      {",a", ",", false, {"a"}},
      {",a", ",", true, {"", "a"}},
      {"", ",", false, {}},
      {"", ",", true, {""}},
      {"abc", "", false, {"abc"}},
      {"aaa", "aa", false, {"a"}},
      {"aaa", "aa", true, {"", "a"}},
      {"x\xC3\xA9y\xC3\xA9z", "\xC3\xA9", false, {"x", "y", "z"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << "'" << c.text << "' at '" << c.delimiter << "' " << c.keep_empty);
    CNBGI18NString s(kI18NEncodingUTF8, c.text, 1);
    std::vector<CNBGI18NString> parts;
    parts.emplace_back(kI18NEncodingLocal, "stale", 0);
    s.Split(U(c.delimiter), parts, c.keep_empty);
    EXPECT_EQ(Texts(parts), c.parts);
    for (CNBGI18NString& part : parts) {
      EXPECT_FALSE(part.IsDestructible());
    }
  }
}

TEST_F(CNBGI18NStringTextTest, SplitPathAtTheLastBackslash) {
  struct Case {
    const char* path;
    int32_t result;
    const char* folder;
    const char* name;
  };
  const Case cases[] = {
      {"Root\\Folder\\Sub", 0, "Root\\Folder", "Sub"},
      {"Sub", -1, "", ""},
      {"\\Sub", -1, "", ""},
      {"A\\", 0, "A", ""},
      {"A/B", -1, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    CNBGI18NString folder = U("old folder");
    CNBGI18NString name = U("old name");
    EXPECT_EQ(U(c.path).SplitPath(folder, name), c.result);
    EXPECT_STREQ(folder.GetUTF8(), c.folder);
    EXPECT_STREQ(name.GetUTF8(), c.name);
  }
}

TEST_F(CNBGI18NStringTextTest, CompareByCollation) {
  struct Case {
    const char* source;
    const char* target;
    bool ignore_case;
    int32_t length;
    int32_t expected;
  };
  const Case cases[] = {
      {"abc", "ABC", true, -1, 0},
      {"abc", "ABC", false, -1, -1},  // lower case sorts first at tertiary strength
      {"Resume", "r\xC3\xA9sum\xC3\xA9", true, -1, 0},
      {"Resume", "r\xC3\xA9sum\xC3\xA9", false, -1, -1},
      {"a", "b", true, -1, -1},
      {"a", "b", false, -1, -1},
      {"b", "a", true, -1, 1},
      {"abX", "abY", true, 2, 0},
      {"abX", "abY", true, 3, -1},
      {"abc", "xyz", true, 0, 0},
      {"abc", "xyz", false, -2, 0},
      {"", "", true, -1, 0},
      {"", "a", true, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.source << " vs " << c.target << " " << c.ignore_case << " " << c.length);
    CNBGI18NString target = U(c.target);
    EXPECT_EQ(U(c.source).Compare(target, c.ignore_case, c.length, 0), c.expected);
  }
  CNBGI18NString a = U("a");
  CNBGI18NString b = U("B");
  EXPECT_EQ(a.Compare(b, true, -1, 12), -1);  // a collator made for the call
  EXPECT_EQ(U("STRASSE").Compare(U("strasse"), true, -1, 4), 0);
  EXPECT_EQ(ThrownCode([&] { a.Compare(b, true, -1, 23); }), "NBS8N027E");
}

TEST_F(CNBGI18NStringTextTest, CharCountCountsCodePoints) {
  CNBGI18NString emoji = U("\xF0\x9F\x98\x80");
  EXPECT_EQ(emoji.GetCharCount(), 1);
  EXPECT_EQ(emoji.GetLength(), 2);
  CNBGI18NString none;
  EXPECT_EQ(none.GetCharCount(), 0);
  EXPECT_EQ(U("r\xC3\xA9sum\xC3\xA9").GetCharCount(), 6);
}

TEST_F(CNBGI18NStringTextTest, CopyToUTF8NBehavesLikeStrncpy) {
  struct Case {
    const char* text;
    int32_t n;
    std::string written;  // the first n bytes, zeros included
  };
  const Case cases[] = {
      {"ab", 3, std::string("ab\0", 3)},
      {"abcd", 3, "abc"},
      {"\xC3\xA9", 1, "\xC3"},
      {"", 2, std::string("\0\0", 2)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buffer[8];
    std::memset(buffer, 'Z', sizeof buffer);
    U(c.text).CopyToUTF8N(buffer, c.n);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(c.n)), c.written);
    EXPECT_EQ(buffer[c.n], 'Z');
  }
}

TEST_F(CNBGI18NStringTextTest, DestructibleStringsForwardToTheirInnerString) {
  CNBGI18NDestructibleString upper(kI18NEncodingUTF8, "P\xC3\xA4ss");
  CNBGI18NDestructibleString lower(kI18NEncodingUTF8, "p\xC3\xA4ss");
  EXPECT_EQ(upper.Compare(lower, true, -1, 0), 0);
  EXPECT_EQ(upper.Compare(lower, false, -1, 0), 1);
  EXPECT_EQ(upper.GetCharCount(), 4);
  char buffer[8] = {};
  upper.CopyToUTF8N(buffer, 7);
  EXPECT_STREQ(buffer, "P\xC3\xA4ss");
}

TEST(CNBGI18NStringTextLifecycleTest, TextOperationsNeedTheStartedLayer) {
  SNBGI18NGlobal::Start(SNBGI18NGlobal());
  CNBGI18NString s(kI18NEncodingLocal, "a\\b", 0);
  CNBGI18NString t(kI18NEncodingLocal, "b", 0);
  CNBGI18NString folder;
  CNBGI18NString name;
  CNBGI18NString::StopI18N();
  EXPECT_EQ(ThrownCode([&] { s.AppendSubstring(t, -1, -1); }), "NBS8N001E");
  EXPECT_EQ(ThrownCode([&] { s.AssignRight(t, 0); }), "NBS8N001E");
  EXPECT_EQ(ThrownCode([&] { s.ReplaceAll(t, t); }), "NBS8N001E");
  EXPECT_EQ(ThrownCode([&] { s.LastIndexOf(t); }), "NBS8N001E");
  EXPECT_EQ(ThrownCode([&] { s.SplitPath(folder, name); }), "NBS8N001E");
  EXPECT_EQ(ThrownCode([&] { s.GetCharCount(); }), "NBS8N001E");
  char buffer[4];
  EXPECT_EQ(ThrownCode([&] { s.CopyToUTF8N(buffer, 3); }), "NBS8N001E");
  SNBGI18NGlobal::Start(SNBGI18NGlobal());
}

}  // namespace
