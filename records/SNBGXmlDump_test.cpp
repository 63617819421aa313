#include "records/SNBGXmlDump.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

class XmlDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }
};

// The value text of one member line at level 0.
template <typename T>
std::string ValueOf(T value, const char* type, unsigned flags = 0, unsigned options = 0) {
  MuscleString text;
  SNBGXmlMember(text, 0, "M", type, value, flags, options);
  const std::string line(text.Cstr(), text.Length());
  const size_t start = line.find('>') + 1;
  return line.substr(start, line.rfind("</Field>") - start);
}

TEST_F(XmlDumpTest, ValuesFollowTheDeclaredType) {
  struct Case {
    const char* what;
    std::function<std::string()> value;
    const char* expected;
  };
  const Case cases[] = {
      {"unsigned long wraps", [] { return ValueOf(uint32_t{4294967295u}, "unsigned long"); }, "-1"},
      {"unsigned short wraps", [] { return ValueOf(uint16_t{65535}, "unsigned short"); }, "-1"},
      {"bool", [] { return ValueOf(true, "bool"); }, "1"},
      {"char", [] { return ValueOf(static_cast<int8_t>(-3), "char"); }, "-3"},
      {"int64", [] { return ValueOf(int64_t{-5000000000}, "int64"); }, "-5000000000"},
      {"time_t low 32 bits", [] { return ValueOf(int64_t{2147483648}, "time_t"); }, "-2147483648"},
      {"time_t in full", [] { return ValueOf(int64_t{4102444800}, "time_t", 0, kSnbgTimeTFull64); },
       "4102444800"},
      {"proxy type name", [] { return ValueOf(int32_t{4}, "ProxyType"); }, "NOPROXY"},
      {"proxy type unknown", [] { return ValueOf(int32_t{9}, "ProxyType"); }, ""},
      {"narrow text escaped", [] { return ValueOf(MuscleString("<'&'>"), "String"); },
       "&lt;&apos;&amp;&apos;&gt;"},
      {"narrow text as UTF-8", [] { return ValueOf(MuscleString("caf\xC3\xA9"), "String"); },
       "caf\xC3\xA9"},
      {"secret flag", [] { return ValueOf(CNBGI18NString(2, "pw"), "I18NString", kSnbgSecret); },
       "..."},
      {"wiping string, empty", [] { return ValueOf(destructablestring(), "DestructableString"); },
       "..."},
      {"wiping string, filled",
       [] { return ValueOf(destructablestring("hunter2"), "DestructableString"); }, "..."},
      {"buffer", [] { return ValueOf(CNBGBuffer(), "Buffer"); }, "..."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(c.value(), c.expected);
  }
  EXPECT_TRUE(SNBGXmlLeftOutInBrief(0, "time_t"));
  EXPECT_TRUE(SNBGXmlLeftOutInBrief(0, "XTSTIME"));
  EXPECT_TRUE(SNBGXmlLeftOutInBrief(kSnbgBriefOut, "int"));
  EXPECT_FALSE(SNBGXmlLeftOutInBrief(0, "int"));
}

TEST_F(XmlDumpTest, ItemHeadsByLevel) {
  MuscleString top;
  SNBGXmlOpenItem(top, "Error", 0, 7);  // no item number at level 0
  EXPECT_STREQ(top.Cstr(),
               "\t<!--============================================================================="
               "===============-->\n\t<Output Name=\"Error\">\n");
  MuscleString nested;
  SNBGXmlOpenItem(nested, "Error", 1, 0);
  SNBGXmlOpenItem(nested, "Error", 1, 3);
  EXPECT_STREQ(nested.Cstr(),
               "\t\t\t<Item Name=\"Error\">\n\t\t\t<Item Name=\"Error\" ItemNumber=\"3\">\n");
  const uint32_t closed_len = SNBGXmlCloseItem(nested, 1);
  EXPECT_EQ(closed_len, nested.Length());
  EXPECT_NE(std::string(nested.Cstr()).rfind("\t\t\t</Item>\n"), std::string::npos);
}

}  // namespace
