#include "nimbrageneric/strings/MuscleString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

MuscleString Repeat(char c, uint32_t n) { return MuscleString().Padded(n, true, c); }

TEST(MuscleStringTest, EmptyStringsHaveNoStorage) {
  const char empty[] = "";
  const MuscleString cases[] = {MuscleString(), MuscleString(nullptr), MuscleString(empty),
                                MuscleString("abc", 0)};
  for (const MuscleString& s : cases) {
    MuscleString copy(s);
    EXPECT_EQ(s.Length(), 0u);
    EXPECT_EQ(s.Capacity(), 0u);
    EXPECT_STREQ(s.Cstr(), "");
    EXPECT_TRUE(s.Equals(MuscleString()));
    EXPECT_TRUE(s.IsDigits());
    EXPECT_FALSE(s.IsNegativeInteger());
    EXPECT_FALSE(s.IsValidPath(true, true));
    EXPECT_FALSE(s.IsBareName());
    EXPECT_EQ(copy.CollapseRuns('a'), 0u);
    EXPECT_EQ(copy.ReplaceChar('a', 'b'), 0u);
    EXPECT_EQ(copy.Capacity(), 0u);
  }
}

TEST(MuscleStringTest, AssignCharsStopsAtZeroOrLimit) {
  const char text[] = {'a', 'b', 'c', '\0', 'd', 'e', 'f'};
  EXPECT_STREQ(MuscleString(text, 7).Cstr(), "abc");
  EXPECT_STREQ(MuscleString(text, 2).Cstr(), "ab");
  // No zero byte within the limit: the copy must not read past it.
  const char unterminated[] = {'x', 'y', 'z'};
  MuscleString s(unterminated, 3);
  EXPECT_EQ(s.Length(), 3u);
  EXPECT_STREQ(s.Cstr(), "xyz");
  // Assigning a part of its own text.
  s.AssignChars(s.Cstr() + 1);
  EXPECT_STREQ(s.Cstr(), "yz");
}

// The inline buffer holds up to 65 bytes of text; growth doubles once a buffer exists.
TEST(MuscleStringTest, InlineHeapBoundary) {
  const MuscleString t65 = Repeat('x', 65);
  const MuscleString t66 = Repeat('y', 66);

  MuscleString fits(t65.Cstr());
  EXPECT_EQ(fits.Capacity(), MuscleString::kInlineSize);
  EXPECT_EQ(fits.Length(), 65u);

  MuscleString fresh(t66.Cstr());
  EXPECT_EQ(fresh.Capacity(), 67u) << "no storage yet: exactly the size";

  MuscleString grown("a");
  ASSERT_EQ(grown.Capacity(), MuscleString::kInlineSize);
  grown.AssignChars(t66.Cstr());
  EXPECT_EQ(grown.Capacity(), 134u) << "had its inline buffer: twice the size";
  EXPECT_TRUE(grown.Equals(t66));

  // Appending across the boundary keeps the text.
  MuscleString appended(t65);
  appended.AppendChar('!');
  EXPECT_EQ(appended.Capacity(), 134u);
  EXPECT_EQ(std::string(appended.Cstr()), std::string(65, 'x') + "!");

  // Storage never shrinks.
  grown.AssignChars("short");
  EXPECT_EQ(grown.Capacity(), 134u);
  grown.AssignChars("");
  EXPECT_EQ(grown.Capacity(), 134u);
  EXPECT_STREQ(grown.Cstr(), "");
}

TEST(MuscleStringTest, AssignRangeClipsAndAllowsSelf) {
  const MuscleString src("0123456789");
  EXPECT_STREQ(MuscleString(src, 5, 3).Cstr(), "");
  EXPECT_STREQ(MuscleString(src, 2, MuscleString::kNoLimit).Cstr(), "23456789");
  EXPECT_STREQ(MuscleString(src, 8, 100).Cstr(), "89");
  EXPECT_STREQ(src.Mid(3, 4).Cstr(), "3456");
  EXPECT_STREQ(src.Substring(7).Cstr(), "789");

  MuscleString self(Repeat('a', 80) + "tail");
  self.AssignRange(self, 78, MuscleString::kNoLimit);
  EXPECT_STREQ(self.Cstr(), "aatail");
  const MuscleString& alias = self;  // self-assignment, through a reference
  self = alias;
  EXPECT_STREQ(self.Cstr(), "aatail");
}

TEST(MuscleStringTest, AppendAndBuild) {
  MuscleString s("ab");
  s += MuscleString("cd");
  s += MuscleString();
  s.Append(s);
  EXPECT_STREQ(s.Cstr(), "abcdabcd");

  // Appending itself across the inline boundary reads the moved text.
  MuscleString big(Repeat('q', 40));
  big.Append(big);
  EXPECT_EQ(std::string(big.Cstr()), std::string(80, 'q'));

  EXPECT_STREQ((MuscleString("a") + "b" + 'c').Cstr(), "abc");
  EXPECT_STREQ(("x" + MuscleString("y")).Cstr(), "xy");
  EXPECT_STREQ(MuscleString("ab").AppendRepeated(MuscleString("-="), 3).Cstr(), "ab-=-=-=");
  EXPECT_STREQ(MuscleString("ab").PrependRepeated(MuscleString("0"), 2).Cstr(), "00ab");
  EXPECT_STREQ(MuscleString("7").Padded(3, false, '0').Cstr(), "007");
  EXPECT_STREQ(MuscleString("7").Padded(3, true, '.').Cstr(), "7..");
  EXPECT_STREQ(MuscleString("1234").Padded(3, false, '0').Cstr(), "1234");
}

TEST(MuscleStringTest, AppendPath) {
  struct Case {
    const char* base;
    const char* component;
    const char* expected;
  } cases[] = {
      {"", "a", "a"},         {"x", "a", "x\\a"}, {"x\\", "a", "x\\a"},
      {"x", "\\a", "x\\\\a"},  // a leading separator of the component is not trimmed
      {"x", "", "x\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.base) + " + " + c.component);
    MuscleString path;
    path.AppendPath(MuscleString(c.base), MuscleString(c.component));
    EXPECT_STREQ(path.Cstr(), c.expected);
  }
  MuscleString self("Root");
  self.AppendPath(self, MuscleString("Safe"));
  EXPECT_STREQ(self.Cstr(), "Root\\Safe");
  self.AppendPath(MuscleString("Top"), self);
  EXPECT_STREQ(self.Cstr(), "Top\\Root\\Safe");
}

TEST(MuscleStringTest, PartsOfTheText) {
  EXPECT_STREQ(MuscleString("\t a b\r\n").Trim().Cstr(), "a b");
  EXPECT_STREQ(MuscleString("   ").Trim().Cstr(), "");
  EXPECT_STREQ(MuscleString("\va\f").Trim().Cstr(), "\va\f");
  EXPECT_STREQ(MuscleString("AbC-\xC4").ToLowerCase().Cstr(), "abc-\xC4");
  EXPECT_STREQ(MuscleString("a\\b\\").WithoutTrailingSeparator().Cstr(), "a\\b");
  EXPECT_STREQ(MuscleString("a\\b").WithoutTrailingSeparator().Cstr(), "a\\b");

  MuscleString folder("keep");
  MuscleString name("keep");
  EXPECT_EQ(MuscleString("a\\b\\c").SplitAtLastSeparator(folder, name), 0);
  EXPECT_STREQ(folder.Cstr(), "a\\b");
  EXPECT_STREQ(name.Cstr(), "c");
  MuscleString untouched("keep");
  EXPECT_EQ(MuscleString("\\a").SplitAtLastSeparator(untouched, untouched), -1);
  EXPECT_EQ(MuscleString("abc").SplitAtLastSeparator(untouched, untouched), -1);
  EXPECT_STREQ(untouched.Cstr(), "keep");
}

TEST(MuscleStringTest, Search) {
  const MuscleString s("abcabc");
  EXPECT_EQ(s.IndexOfChar('c'), 2);
  EXPECT_EQ(s.IndexOfChar('c', 3), 5);
  EXPECT_EQ(s.IndexOfChar('a', 6), -1);  // start outside the text
  EXPECT_EQ(s.IndexOf(MuscleString("bc"), 2), 4);
  EXPECT_EQ(s.IndexOf(MuscleString(""), 3), 3);
  EXPECT_EQ(s.IndexOf(MuscleString("cab"), 3), -1);
  EXPECT_EQ(s.LastIndexOfChar('a'), 3);
  EXPECT_EQ(s.LastIndexOfChar('a', 4), -1);
  EXPECT_EQ(s.LastIndexOf(MuscleString("abc")), 3);
  EXPECT_EQ(s.LastIndexOf(MuscleString("abc"), 2), 0);
  EXPECT_EQ(s.LastIndexOf(MuscleString("b"), 6), -1);
  EXPECT_EQ(s.LastIndexOf(MuscleString("abcabcx")), -1);
  EXPECT_EQ(s.LastIndexOf(MuscleString()), 5);
  EXPECT_EQ(MuscleString("aaab").IndexOfFirstNot('a'), 3);
  EXPECT_EQ(MuscleString("aaa").IndexOfFirstNot('a'), -1);
  EXPECT_TRUE(s.StartsWith(MuscleString("abc")));
  EXPECT_TRUE(s.StartsWith(MuscleString("ca"), 2));
  EXPECT_FALSE(s.StartsWith(MuscleString("abcd"), 3));
  EXPECT_FALSE(s.StartsWith(MuscleString("a"), 7));
  EXPECT_TRUE(s.EndsWith(MuscleString("bc")));
  EXPECT_FALSE(MuscleString("c").EndsWith(MuscleString("bc")));
  EXPECT_EQ(s.CountChar('b'), 2u);
  EXPECT_TRUE(MuscleString("0110").ConsistsOf(MuscleString("01")));
  EXPECT_FALSE(MuscleString("012").ConsistsOf(MuscleString("01")));
  EXPECT_TRUE(MuscleString().ConsistsOf(MuscleString("01")));
}

TEST(MuscleStringTest, CountOfIsNonOverlapping) {
  struct Case {
    const char* text;
    const char* search;
    uint32_t count;
  } cases[] = {
      {"aaaa", "aa", 2}, {"aaa", "aa", 1}, {"abab", "ab", 2}, {"abc", "", 0}, {"", "a", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.search);
    EXPECT_EQ(MuscleString(c.text).CountOf(MuscleString(c.search)), c.count);
  }
}

TEST(MuscleStringTest, ReplaceAll) {
  struct Case {
    const char* text;
    const char* search;
    const char* replacement;
    int result;
    const char* expected;
  } cases[] = {
      {"aaaa", "aa", "b", 2, "bb"},
      {"aaaa", "a", "a", 4, "aaaa"},  // equal texts: counted, nothing changes
      {"xax", "a", "aa", 1, "xaax"},  // a replacement is never searched again
      {"aaa", "a", "aa", 3, "aaaaaa"},
      {"a.b.c", ".", "", 2, "abc"},
      {"a.b.c", ".", ":", 2, "a:b:c"},
      {"abc", "x", "yy", 0, "abc"},
      {"abc", "", "y", -1, "abc"},
      {"ab", "ab", "", 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.search + " -> " + c.replacement);
    MuscleString s(c.text);
    EXPECT_EQ(s.ReplaceAll(MuscleString(c.search), MuscleString(c.replacement)), c.result);
    EXPECT_STREQ(s.Cstr(), c.expected);
    EXPECT_EQ(s.Length(), strlen(c.expected));
  }
}

TEST(MuscleStringTest, ReplaceAllAcrossTheInlineBoundary) {
  MuscleString s(Repeat('a', 60));
  EXPECT_EQ(s.ReplaceAll(MuscleString("a"), MuscleString("bc")), 60);
  EXPECT_EQ(std::string(s.Cstr()), [] {
    std::string r;
    for (int i = 0; i < 60; ++i) r += "bc";
    return r;
  }());
  EXPECT_GT(s.Capacity(), MuscleString::kInlineSize);
  const uint32_t heap = s.Capacity();
  EXPECT_EQ(s.ReplaceAll(MuscleString("bc"), MuscleString("d")), 60);
  EXPECT_EQ(std::string(s.Cstr()), std::string(60, 'd'));
  EXPECT_EQ(s.Capacity(), heap) << "shrinking edits in place";

  MuscleString small("a-b");
  EXPECT_EQ(small.ReplaceAll(MuscleString("-"), MuscleString("--")), 1);
  EXPECT_STREQ(small.Cstr(), "a--b");
  EXPECT_EQ(small.Capacity(), MuscleString::kInlineSize) << "short results stay inline";
}

TEST(MuscleStringTest, EditingInPlace) {
  MuscleString s("a\\\\\\b\\c");
  EXPECT_EQ(s.CollapseRuns('\\'), 2u);
  EXPECT_STREQ(s.Cstr(), "a\\b\\c");
  EXPECT_EQ(s.ReplaceChar('\\', '/'), 2u);
  EXPECT_STREQ(s.Cstr(), "a/b/c");
  EXPECT_EQ(s.ReplaceChar('/', '/'), 0u);
}

TEST(MuscleStringTest, SwapMovesBlocksAndCopiesInlineTexts) {
  const MuscleString long_text = Repeat('L', 100);
  MuscleString a("short");
  MuscleString b(long_text);
  const char* block = b.Cstr();
  a.Swap(b);
  EXPECT_EQ(a.Cstr(), block) << "the heap block changes owner";
  EXPECT_TRUE(a.Equals(long_text));
  EXPECT_STREQ(b.Cstr(), "short");
  EXPECT_EQ(b.Capacity(), MuscleString::kInlineSize);

  MuscleString c("one");
  MuscleString d("three");
  c.Swap(d);
  EXPECT_STREQ(c.Cstr(), "three");
  EXPECT_STREQ(d.Cstr(), "one");

  MuscleString none;
  none.Swap(c);
  EXPECT_STREQ(none.Cstr(), "three");
  EXPECT_EQ(c.Length(), 0u);
  EXPECT_EQ(c.Capacity(), 0u);
  c.Swap(c);
  EXPECT_EQ(c.Length(), 0u);
}

TEST(MuscleStringTest, Comparison) {
  const MuscleString a("abc");
  EXPECT_TRUE(a.Equals(a));
  EXPECT_TRUE(a.Equals(MuscleString("abc")));
  EXPECT_FALSE(a.Equals(MuscleString("ABC")));
  EXPECT_FALSE(a.Equals(MuscleString("ab")));
  EXPECT_FALSE(a > a);
  EXPECT_TRUE(MuscleString("abd") > a);
  EXPECT_TRUE(MuscleString("abcd") > a);
  EXPECT_FALSE(a > MuscleString("abcd"));
  EXPECT_TRUE(MuscleString("\xE9") > MuscleString("z")) << "bytes compare as unsigned";
}

TEST(MuscleStringTest, NumberTests) {
  struct Case {
    const char* text;
    bool digits;
    bool negative;
  } cases[] = {
      {"0123", true, false}, {"12 ", false, false},  {"-", false, true},
      {"-12", false, true},  {"-12a", false, false}, {"1-2", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(MuscleString(c.text).IsDigits(), c.digits);
    EXPECT_EQ(MuscleString(c.text).IsNegativeInteger(), c.negative);
  }
}

TEST(MuscleStringTest, GeneralPathRule) {
  struct Case {
    const char* path;
    bool trailing;
    bool leading;
    bool valid;
  } cases[] = {
      {"a\\b", false, false, true},        {"a", false, false, true},
      {"\\a", false, false, false},                                        // leading separator
      {"\\a", false, true, true},          {"a\\", false, false, false},   // trailing separator
      {"a\\", true, false, true},          {"a\\\\b", true, true, false},  // doubled separator
      {"\\\\srv\\a", false, true, true},  // network path: doubled only at the start
      {"\\\\srv\\a", false, false, false}, {"a/b", true, true, false},  // the other slash
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(MuscleString(c.path).IsValidPath(c.trailing, c.leading), c.valid);
  }
  EXPECT_TRUE(MuscleString("name").IsBareName());
  EXPECT_FALSE(MuscleString("a\\b").IsBareName());
}

TEST(MuscleStringTest, SerializedForm) {
  const MuscleString s("ab");
  EXPECT_FALSE(s.HasFixedSize());
  EXPECT_EQ(s.GetTypeCode(), 0x43535452u);
  ASSERT_EQ(s.GetSerializedSize(), 3u);
  uint8_t out[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  EXPECT_EQ(s.SerializeTo(out, 2), -1) << "too small: nothing written";
  EXPECT_EQ(out[0], 0xEE);
  ASSERT_EQ(s.SerializeTo(out, sizeof(out)), 0);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], 'b');
  EXPECT_EQ(out[2], 0);
  EXPECT_EQ(out[3], 0xEE);
  EXPECT_EQ(MuscleString().GetSerializedSize(), 1u);

  const uint8_t in[] = {'x', 'y', 'z', 0, 'w'};
  MuscleString back;
  ASSERT_EQ(back.DeserializeFrom(in, sizeof(in)), 0);
  EXPECT_STREQ(back.Cstr(), "xyz");
  ASSERT_EQ(back.DeserializeFrom(in, 2), 0) << "bounded by the given size";
  EXPECT_STREQ(back.Cstr(), "xy");
}

}  // namespace
