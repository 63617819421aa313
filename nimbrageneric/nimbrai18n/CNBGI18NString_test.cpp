#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

using i18ntest::I18NTest;
using i18ntest::ThrownCode;

using CNBGI18NStringTest = I18NTest;

TEST_F(CNBGI18NStringTest, DefaultStringIsEmptyInEveryView) {
  CNBGI18NString s;
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_EQ(s.GetLength(), 0);
  EXPECT_STREQ(s.GetAscii(), "");
  EXPECT_STREQ(s.GetUTF8(), "");
  ASSERT_NE(s.GetUChars(), nullptr);
  EXPECT_EQ(s.GetUChars()[0], 0);
  EXPECT_EQ(s.GetMaxSize(), CNBGI18NString::kNoMaxSize);
}

TEST_F(CNBGI18NStringTest, LocalTextReadsBackWithoutConversion) {
  // Not valid UTF-8: a round trip through UTF-16 would replace the byte.
  const char bytes[] =
      "a\xFF"
      "b";
  CNBGI18NString s(kI18NEncodingLocal, bytes, 0);
  EXPECT_NE(s.GetAscii(), bytes);  // copied, not referenced
  EXPECT_STREQ(s.GetAscii(), bytes);
  EXPECT_STREQ(s.GetUTF8(),
               "a\xEF\xBF\xBD"
               "b");
  EXPECT_EQ(s.GetLength(), 3);
  EXPECT_EQ(s.GetMaxSize(), CNBGI18NString::kMaxSizeNotSet);
}

TEST_F(CNBGI18NStringTest, ViewsConvertBetweenEncodings) {
  CNBGI18NString s(kI18NEncodingUTF8, "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80", 0);
  EXPECT_EQ(s.GetLength(), 9);  // the emoji takes two UTF-16 units
  EXPECT_EQ(s.GetUChars()[1], 0x00E9);
  EXPECT_STREQ(s.GetAscii(), "r\xC3\xA9sum\xC3\xA9 \xF0\x9F\x98\x80");
  s.AssignAscii("plain");
  EXPECT_STREQ(s.GetUTF8(), "plain");
  EXPECT_EQ(s.GetUChars()[4], u'n');
}

TEST_F(CNBGI18NStringTest, InPlaceInputIsUsedUntilTheStringChanges) {
  char area[16] = "in place";
  CNBGI18NString s;
  // An area used in place needs its size.
  EXPECT_EQ(ThrownCode([&] { s.AssignAsciiEx(ReadOnlyReusableExternalBuffer, area, -2); }),
            "NBS8N107E");
  s.AssignAsciiEx(ReadOnlyReusableExternalBuffer, area, sizeof area);
  EXPECT_EQ(s.GetAscii(), area);
  EXPECT_STREQ(s.GetUTF8(), "in place");
  s.AssignAscii("own copy");
  EXPECT_NE(s.GetAscii(), area);
  EXPECT_STREQ(s.GetAscii(), "own copy");
  EXPECT_STREQ(area, "in place");
}

TEST_F(CNBGI18NStringTest, MaximumSizeIsKeptButNotEnforced) {
  CNBGI18NString s;
  s.AssignAscii("abc", 20);
  EXPECT_EQ(s.GetMaxSize(), 20);
  s.AssignAscii("defg", CNBGI18NString::kMaxSizeNotSet);
  EXPECT_EQ(s.GetMaxSize(), 20);
  std::string forty(40, 'x');
  s.AssignAscii(forty.c_str(), 10);
  EXPECT_EQ(s.GetMaxSize(), 10);
  EXPECT_EQ(s.GetLength(), 40);
  EXPECT_EQ(std::string(s.GetAscii()), forty);
}

TEST_F(CNBGI18NStringTest, InvalidUTF8IsReplacedOrRefusedWhenStrict) {
  CNBGI18NString s;
  s.AssignUTF8("a\xC3\x28");
  EXPECT_STREQ(s.GetUTF8(), "a\xC3\x28");  // the UTF-8 view is the stored bytes
  EXPECT_EQ(s.GetUChars()[1], 0xFFFD);
  EXPECT_EQ(s.GetUChars()[2], u'(');
  EXPECT_EQ(
      ThrownCode([&] { s.AssignUTF8Ex(ConstLiteralInputExternalBuffer, "a\xC3\x28", -2, true); }),
      "NBS8N202E");
  s.AssignUTF8Ex(ConstLiteralInputExternalBuffer, "ok", -2, true);
  EXPECT_STREQ(s.GetAscii(), "ok");
}

TEST_F(CNBGI18NStringTest, TextConstructorRefusesOtherKindsAndNull) {
  EXPECT_EQ(ThrownCode([] { CNBGI18NString s(3, "x", 0); }), "NBS8N022E");
  EXPECT_EQ(ThrownCode([] { CNBGI18NString s(5, "x", 0); }), "NBS8N022E");
  EXPECT_EQ(ThrownCode([] { CNBGI18NString s(7, "x", 0); }), "NBS8N003E");
  EXPECT_EQ(ThrownCode([] { CNBGI18NString s(kI18NEncodingUTF8, nullptr, 0); }), "NBS8N021E");
}

TEST_F(CNBGI18NStringTest, FailedAssignmentLeavesAnEmptyString) {
  CNBGI18NString s(kI18NEncodingLocal, "secret", 0);
  EXPECT_EQ(ThrownCode([&] { s.AssignAscii(nullptr); }), "NBS8N021E");
  EXPECT_TRUE(s.IsEmpty());
  EXPECT_STREQ(s.GetUTF8(), "");
}

struct CopyCase {
  const char* name;
  bool assign_utf8;  // source text parked in (and so read back from) its UTF-8 view
  bool truncate;
  int32_t size;
  const char* expected;   // buffer contents, or null when the copy must fail
  bool returns_own_view;  // the source's Ascii view was current before the copy
};

class CopyToAsciiTest : public I18NTest, public ::testing::WithParamInterface<CopyCase> {};

TEST_P(CopyToAsciiTest, FixedBufferTruncatesOrOverflows) {
  const CopyCase& c = GetParam();
  for (int destructible = 0; destructible <= 1; ++destructible) {
    SCOPED_TRACE(destructible);
    CNBGI18NString s(destructible);
    if (c.assign_utf8) {
      s.AssignUTF8("abcdefghij");
    } else {
      s.AssignAscii("abcdefghij");
    }
    char buffer[16];
    std::memset(buffer, 'Z', sizeof buffer);
    if (c.expected == nullptr) {
      EXPECT_EQ(ThrownCode([&] { s.CopyToAscii(buffer, c.size, c.truncate); }), "NBS8N102E");
      if (destructible == 1) {
        for (int32_t i = 0; i < c.size; ++i) {
          EXPECT_EQ(buffer[i], '\0') << i;
        }
      } else {
        EXPECT_EQ(buffer[0], '\0');
      }
      // The string's own views are intact.
      EXPECT_STREQ(s.GetAscii(), "abcdefghij");
      continue;
    }
    const char* own = s.CopyToAscii(buffer, c.size, c.truncate);
    EXPECT_STREQ(buffer, c.expected);
    if (c.returns_own_view) {
      ASSERT_NE(own, nullptr);
      EXPECT_STREQ(own, "abcdefghij");
    } else {
      EXPECT_EQ(own, nullptr);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CopyToAsciiTest,
    ::testing::Values(CopyCase{"CurrentFits", false, false, 11, "abcdefghij", true},
                      CopyCase{"CurrentTruncated", false, true, 4, "abc", true},
                      CopyCase{"CurrentOverflows", false, false, 4, nullptr, false},
                      CopyCase{"ConvertedFits", true, false, 16, "abcdefghij", false},
                      CopyCase{"ConvertedTruncated", true, true, 4, "abc", false},
                      CopyCase{"ConvertedOverflows", true, false, 10, nullptr, false}),
    [](const ::testing::TestParamInfo<CopyCase>& info) { return info.param.name; });

TEST_F(CNBGI18NStringTest, TruncatedLocalTextEndsOnACharacterBoundary) {
  // U+00E9 is two bytes in UTF-8: a 3-byte buffer holds "a" and not half of it.
  CNBGI18NString parked(kI18NEncodingLocal, "a\xC3\xA9z", 0);
  CNBGI18NString converted(kI18NEncodingUTF8, "a\xC3\xA9z", 0);
  for (CNBGI18NString* s : {&parked, &converted}) {
    char buffer[3] = {'Z', 'Z', 'Z'};
    s->CopyToAscii(buffer, sizeof buffer, true);
    EXPECT_STREQ(buffer, "a");
  }
}

TEST_F(CNBGI18NStringTest, UTF8CopyDoesNotTruncate) {
  CNBGI18NString s(kI18NEncodingLocal, "abcdef", 0);
  char buffer[4];
  EXPECT_EQ(ThrownCode([&] { s.CopyToUTF8(buffer, sizeof buffer); }), "NBS8N102E");
  char big[8];
  s.CopyToUTF8(big, sizeof big);
  EXPECT_STREQ(big, "abcdef");
}

TEST_F(CNBGI18NStringTest, ClearZeroesTheFormerCharacterStorage) {
  for (int destructible = 0; destructible <= 1; ++destructible) {
    for (bool grown_by_icu : {false, true}) {
      SCOPED_TRACE(::testing::Message() << destructible << grown_by_icu);
      CNBGI18NString s(destructible);
      s.AssignUTF8("a fairly long secret text, longer than any inline storage");
      if (grown_by_icu) {
        CNBGI18NString tail(kI18NEncodingUTF8, " and a tail that makes the value grow", 0);
        s.Append(tail);
      }
      int32_t length = s.GetLength();
      const UChar* units = s.GetUChars();
      s.Clear();
      EXPECT_TRUE(s.IsEmpty());
      // The value keeps its storage after Clear, so reading it here is reading live memory.
      for (int32_t i = 0; i < length; ++i) {
        ASSERT_EQ(units[i], 0) << i;
      }
    }
  }
}

TEST_F(CNBGI18NStringTest, CopiesFollowTheirSourcesMaximumSize) {
  CNBGI18NString utf8_source;
  utf8_source.AssignUTF8("abc", 50);  // its UTF-8 view is current
  CNBGI18NString value_source(kI18NEncodingLocal, "abc", 0);
  value_source.SetMaxSize(60);
  value_source.GetLength();  // value current, no UTF-8 view

  CNBGI18NString target;
  target.SetMaxSize(7);
  target.Assign(utf8_source);
  EXPECT_EQ(target.GetMaxSize(), 7);  // through UTF-8: the target's own maximum stays
  EXPECT_STREQ(target.GetAscii(), "abc");
  target.Assign(value_source);
  EXPECT_EQ(target.GetMaxSize(), 60);
  EXPECT_STREQ(target.GetUTF8(), "abc");

  CNBGI18NString copy_of_utf8(utf8_source, 0);
  EXPECT_EQ(copy_of_utf8.GetMaxSize(), 50);
  CNBGI18NString copy_of_value(value_source, 1);
  EXPECT_EQ(copy_of_value.GetMaxSize(), 60);
  EXPECT_TRUE(copy_of_value.IsDestructible());

  target.Assign(target);
  EXPECT_STREQ(target.GetUTF8(), "abc");
}

TEST_F(CNBGI18NStringTest, ChangingACopyLeavesItsSourceAlone) {
  CNBGI18NString source(kI18NEncodingUTF8, "shared text", 0);
  source.GetLength();
  CNBGI18NString copy(source, 0);
  copy.Truncate(3);
  CNBGI18NString more(kI18NEncodingLocal, "!", 0);
  copy.Append(more);
  EXPECT_STREQ(copy.GetUTF8(), "sha!");
  EXPECT_STREQ(source.GetUTF8(), "shared text");
}

TEST_F(CNBGI18NStringTest, ConcatenationMakesAThirdPlainString) {
  CNBGI18NString left(kI18NEncodingLocal, "left", 1);
  CNBGI18NString right(kI18NEncodingUTF8, "\xC3\xA9", 0);
  CNBGI18NString sum = left + right;
  EXPECT_STREQ(sum.GetUTF8(), "left\xC3\xA9");
  EXPECT_FALSE(sum.IsDestructible());
  EXPECT_STREQ(left.GetAscii(), "left");
  EXPECT_STREQ(right.GetUTF8(), "\xC3\xA9");
  left.Append(left);
  EXPECT_STREQ(left.GetUTF8(), "leftleft");
}

TEST_F(CNBGI18NStringTest, LocaleTable) {
  EXPECT_EQ(CNBGI18NString::GetLocale(16), CNBGI18NString::GetLocale(9));
  EXPECT_STREQ(CNBGI18NString::GetLocale(0).getName(), "en_US");
  EXPECT_STREQ(CNBGI18NString::GetLocale(22).getName(), "fr_CA");
  EXPECT_EQ(ThrownCode([] { CNBGI18NString::GetLocale(23); }), "NBS8N027E");
  EXPECT_EQ(ThrownCode([] { CNBGI18NString::GetLocale(-1); }), "NBS8N027E");
}

TEST_F(CNBGI18NStringTest, FailuresAreReportedWhenRaised) {
  i18ntest::LogCapture capture;
  try {
    CNBGI18NString::GetLocale(23);
    FAIL() << "no exception";
  } catch (const CNBGI18NWrongUsageException& e) {
    EXPECT_EQ(e.GetComponent(), "I18N");
    EXPECT_EQ(e.GetCode(), CNBGMessages::CodeToNumber("NBS8N027E"));
    EXPECT_EQ(e.GetReason(), "NBS8N027E No such Collation (23).");
    EXPECT_EQ(e.GetClassName(), "class CNBGI18NString");
  }
  std::vector<i18ntest::LoggedMessage> logged = capture.Take();
  ASSERT_EQ(logged.size(), 1u);
  EXPECT_EQ(logged[0].mask, 16u);
  EXPECT_EQ(logged[0].text, "NBS8N027E No such Collation (23).");
}

// Every operation but Clear refuses to run outside Start .. StopI18N.
TEST(CNBGI18NStringLifecycleTest, OperationsNeedTheStartedLayer) {
  SNBGI18NGlobal::Start(SNBGI18NGlobal());
  CNBGI18NString s(kI18NEncodingLocal, "text", 0);
  CNBGI18NString other(kI18NEncodingLocal, "t", 0);
  CNBGI18NString::StopI18N();
  const std::vector<std::pair<const char*, std::function<void()>>> operations = {
      {"GetAscii", [&] { s.GetAscii(); }},
      {"GetUTF8", [&] { s.GetUTF8(); }},
      {"GetUChars", [&] { s.GetUChars(); }},
      {"GetLength", [&] { s.GetLength(); }},
      {"IsEmpty", [&] { s.IsEmpty(); }},
      {"AssignAscii", [&] { s.AssignAscii("x"); }},
      {"AssignUTF8", [&] { s.AssignUTF8("x"); }},
      {"Assign", [&] { s.Assign(other); }},
      {"Copy", [&] { CNBGI18NString copy(s, 0); }},
      {"FromText", [&] { CNBGI18NString made(kI18NEncodingUTF8, "x", 0); }},
      {"Append", [&] { s.Append(other); }},
      {"Compare", [&] { s.Compare(other); }},
      {"IndexOf", [&] { s.IndexOf(other); }},
      {"Split",
       [&] {
         std::vector<CNBGI18NString> parts;
         s.Split(other, parts, false);
       }},
      {"Truncate", [&] { s.Truncate(1); }},
      {"SmartSprintf", [&] { s.SmartSprintf(-1); }},
      {"EscapeXml", [&] { s.EscapeXml(); }},
      {"GetUTF8BOM", [] { CNBGI18NString::GetUTF8BOM(); }},
      {"FileExists", [&] { s.FileExists(); }},
  };
  for (const auto& [name, operation] : operations) {
    SCOPED_TRACE(name);
    EXPECT_EQ(ThrownCode(operation), "NBS8N001E");
  }
  EXPECT_EQ(ThrownCode([&] { s.Clear(); }), "");
  CNBGI18NString never_set;
  EXPECT_EQ(ThrownCode([&] { never_set.Clear(); }), "");
  EXPECT_EQ(ThrownCode([] { CNBGI18NString::StopI18N(); }), "NBS8N015E");

  SNBGI18NGlobal::Start(SNBGI18NGlobal());
  EXPECT_TRUE(s.IsEmpty());
  s.AssignAscii("back");
  EXPECT_STREQ(s.GetUTF8(), "back");
}

TEST_F(CNBGI18NStringTest, OnlyTheICUImplementationRuns) {
  CNBGI18NString s(kI18NEncodingLocal, "x", 0);
  SNBGI18NGlobal::SetImplementationTypeForTest(0);
  EXPECT_EQ(ThrownCode([&] { s.GetAscii(); }), "NBS8N005E");
  EXPECT_EQ(ThrownCode([&] { s.Clear(); }), "NBS8N005E");
  SNBGI18NGlobal::SetImplementationTypeForTest(2);
  EXPECT_EQ(ThrownCode([&] { s.GetLength(); }), "NBS8N002E");
  SNBGI18NGlobal::SetImplementationTypeForTest(1);
  EXPECT_STREQ(s.GetAscii(), "x");
}

TEST_F(CNBGI18NStringTest, OneStringIsSafeToShareBetweenThreads) {
  CNBGI18NString shared(kI18NEncodingUTF8, "Shared R\xC3\xA9sum\xC3\xA9", 0);
  CNBGI18NString same(kI18NEncodingLocal, "shared resume", 0);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 500; ++i) {
        char buffer[64];
        shared.CopyToAscii(buffer, sizeof buffer, false);
        if (std::strcmp(buffer, "Shared R\xC3\xA9sum\xC3\xA9") != 0 ||
            shared.Compare(same, true, -1, 0) != 0 || shared.GetLength() != 13) {
          ++failures[t];
        }
      }
    });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  EXPECT_EQ(failures, std::vector<int>(4, 0));
}

}  // namespace
