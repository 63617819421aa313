// SmartSprintf, EscapeXml and the byte-order mark of CNBGI18NString.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

using i18ntest::I18NTest;
using i18ntest::ThrownCode;

CNBGI18NString U(const char* utf8) { return CNBGI18NString(kI18NEncodingUTF8, utf8, 0); }

using CNBGI18NStringFormatTest = I18NTest;

TEST_F(CNBGI18NStringFormatTest, MarkersBecomeMessageArguments) {
  const std::pair<const char*, const char*> cases[] = {
      {"File system error %d on file %s", "File system error {0,number,integer} on file {1}"},
      {"%I64d and %lld and %ld",
       "{0,number,integer} and {1,number,integer} and {2,number,integer}"},
      {"Rate 100% done %s", "Rate 100% done {1}"},  // the unknown sign takes number 0
      {"%%s", "%{1}"},
      {"%S %u %5d %x %s", "%S %u %5d %x {4}"},
      {"no markers", "no markers"},
      {"trailing %", "trailing %"},
  };
  for (const auto& [pattern, converted] : cases) {
    SCOPED_TRACE(pattern);
    CNBGI18NString s = U(pattern);
    s.ConvertSprintfMarkers();
    EXPECT_STREQ(s.GetUTF8(), converted);
  }
  std::string many;
  for (int i = 0; i < 101; ++i) {
    many += "%s";
  }
  CNBGI18NString s = U(many.c_str());
  s.ConvertSprintfMarkers();
  std::string converted = s.GetUTF8();
  EXPECT_EQ(converted.substr(0, 6), "{0}{1}");
  EXPECT_EQ(converted.substr(converted.size() - 6), "{99}%s");
}

TEST_F(CNBGI18NStringFormatTest, SmartSprintfFormatsStringsAndIntegers) {
  CNBGI18NString path = U("C:\\a.txt");
  CNBGI18NString s = U("File system error %d on file %s");
  int32_t length = s.SmartSprintf(256, 5, path.GetUChars());
  EXPECT_STREQ(s.GetUTF8(), "File system error 5 on file C:\\a.txt");
  EXPECT_EQ(length, s.GetLength());
  EXPECT_EQ(s.GetMaxSize(), 256);

  CNBGI18NString numbers = U("%d|%d|%lld");
  numbers.SmartSprintf(-1, 1234567, -5, static_cast<int64_t>(0x100000002LL));
  EXPECT_STREQ(numbers.GetUTF8(), "1,234,567|-5|2");  // only the low 32 bits of the 64-bit one

  CNBGI18NString skipped = U("Rate 100% done %s");
  CNBGI18NString done = U("r\xC3\xA9sum\xC3\xA9");
  skipped.SmartSprintf(-1, static_cast<void*>(nullptr), done.GetUChars());
  EXPECT_STREQ(skipped.GetUTF8(), "Rate 100% done r\xC3\xA9sum\xC3\xA9");

  CNBGI18NString quoted = U("it's %s and '{'");
  CNBGI18NString x = U("x");
  quoted.SmartSprintf(-1, x.GetUChars());
  EXPECT_STREQ(quoted.GetUTF8(), "it's x and {");
}

TEST_F(CNBGI18NStringFormatTest, ResultsLongerThanTheBufferAreFormattedAgain) {
  std::string long_text(300, 'w');
  CNBGI18NString argument = U(long_text.c_str());
  for (int destructible = 0; destructible <= 1; ++destructible) {
    CNBGI18NString s(kI18NEncodingUTF8, "[%s]", destructible);
    EXPECT_EQ(s.SmartSprintf(-1, argument.GetUChars()), 302);
    EXPECT_EQ(std::string(s.GetUTF8()), "[" + long_text + "]");
  }
}

TEST_F(CNBGI18NStringFormatTest, SmartSprintfFailures) {
  CNBGI18NString text = U("0123456789");
  CNBGI18NString too_long = U("%s!");
  try {
    too_long.SmartSprintf(10, text.GetUChars());
    FAIL() << "no failure";
  } catch (const CNBGI18NIcuException& e) {
    EXPECT_EQ(e.GetMessageCode(), "NBS8N030E");
    EXPECT_EQ(e.GetReason(),
              "NBS8N030E SmartSprintf result length [11] is greater than allocated [10]");
  }
  EXPECT_EQ(too_long.GetMaxSize(), 10);
  EXPECT_STREQ(too_long.GetUTF8(), "{0}!");  // the converted pattern stays

  CNBGI18NString exact = U("%s!");
  EXPECT_EQ(exact.SmartSprintf(11, text.GetUChars()), 11);

  CNBGI18NString brace = U("a { b %s");
  try {
    brace.SmartSprintf(-1, text.GetUChars());
    FAIL() << "no failure";
  } catch (const CNBGI18NIcuException& e) {
    EXPECT_EQ(e.GetMessageCode(), "NBS8N029E");
    // The message quotes the converted pattern.
    EXPECT_NE(e.GetReason().find("Pattern=\"a { b {0}\""), std::string::npos) << e.GetReason();
  }
}

TEST_F(CNBGI18NStringFormatTest, EscapeXmlReplacesTheFiveSpecialCharacters) {
  const std::pair<const char*, const char*> cases[] = {
      {"<&\"'>", "&lt;&amp;&quot;&apos;&gt;"},
      {"&amp;", "&amp;amp;"},
      {"plain \xC3\xA9\t", "plain \xC3\xA9\t"},
      {"", ""},
  };
  for (const auto& [text, escaped] : cases) {
    SCOPED_TRACE(text);
    CNBGI18NString source(kI18NEncodingUTF8, text, 1);
    CNBGI18NString result = source.EscapeXml();
    EXPECT_STREQ(result.GetUTF8(), escaped);
    EXPECT_STREQ(source.GetUTF8(), text);
    EXPECT_FALSE(result.IsDestructible());
  }
}

TEST_F(CNBGI18NStringFormatTest, ByteOrderMarkIsMadeOnce) {
  const char* bom = CNBGI18NString::GetUTF8BOM();
  EXPECT_STREQ(bom, "\xEF\xBB\xBF");
  EXPECT_EQ(CNBGI18NString::GetUTF8BOM(), bom);
}

}  // namespace
