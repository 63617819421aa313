#include "nimbrageneric/accesscontrol/CNBACRulesXmlParser.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "nimbrageneric/accesscontrol/NBACLib.h"
#include "nimbrageneric/xml/NBXMLTestSupport.h"

namespace {

class CNBACRulesXmlParserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NBACLibInitialize();
    parser_ = CNBACRulesXmlParser::GetInstance();
    ASSERT_NE(parser_, nullptr);
  }
  void TearDown() override { NBACLibTerminate(); }

  CNBACRulesXmlParser* parser_ = nullptr;
};

std::string Rule(const std::string& parts) { return "<RuleSpec>" + parts + "</RuleSpec>"; }

std::string ResourceBag(const std::string& attrs, const char* op = "eq") {
  return std::string("<AttrBag Name=\"ResourceBag\" Operator=\"") + op + "\">" + attrs +
         "</AttrBag>";
}

constexpr char kLevel7[] = "<AttrNumeric Name=\"access-level\" Operator=\"bitand\" Value=\"7\"/>";

TEST(BuildAccessLevelRuleXmlTest, GivesTheDefaultRuleDocument) {
  EXPECT_STREQ(BuildAccessLevelRuleXml(31).Cstr(),
               "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?><RuleSpec>   "
               "<AttrBag Name=\"ResourceBag\" Operator=\"eq\">      "
               "<AttrNumeric Name=\"access-level\" Operator=\"bitand\" Value=\"31\"/>   "
               "</AttrBag></RuleSpec>");
  const std::string negative = BuildAccessLevelRuleXml(-1).Cstr();
  EXPECT_NE(negative.find("Value=\"-1\"/>"), std::string::npos) << negative;
  const std::string widest = BuildAccessLevelRuleXml(INT64_MIN).Cstr();
  EXPECT_NE(widest.find("Value=\"-9223372036854775808\"/>"), std::string::npos) << widest;
}

TEST_F(CNBACRulesXmlParserTest, AccessLevels) {
  const std::string built31 = BuildAccessLevelRuleXml(31).Cstr();
  const std::string built_minus1 = BuildAccessLevelRuleXml(-1).Cstr();
  const std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE RuleSpec [ <!ENTITY x \"7\"> ]>" +
                              Rule(ResourceBag(kLevel7));
  const std::string external =
      "<!DOCTYPE RuleSpec [ <!ENTITY x SYSTEM \"file:///etc/hostname\"> ]>"
      "<RuleSpec><AttrBag Name=\"ResourceBag\" Operator=\"eq\"><AttrNumeric "
      "Name=\"access-level\" Operator=\"bitand\" Value=\"&x;\"/></AttrBag></RuleSpec>";
  const struct {
    const char* what;
    std::string text;
    int result;
    int64_t level;       // -99: left as preset
    const char* error;   // the start of the error text ("" for none)
  } cases[] = {
      {"built 31", built31, 0, 31, ""},
      {"built -1", built_minus1, 0, -1, ""},
      {"any element name for the part, spaces around", Rule("\n <Bag Name=\"ResourceBag\" "
                                                            "Operator=\"ne\">\n" +
                                                            std::string(kLevel7) + "\n</Bag>\n"),
       0, 7, ""},
      {"wrong root", "<RuleSpecs>" + ResourceBag(kLevel7) + "</RuleSpecs>", -1, -99,
       "Failed to parse rule attributes Xml stream. Code=6. CodeEx=0. Reason: Missing XML rule "
       "element."},
      {"document type declaration", doctype, -1, -99,
       "Failed to parse rule attributes Xml stream. Code=2. CodeEx=2. Reason: SAX parse error"},
      {"external entity", external, -1, -99,
       "Failed to parse rule attributes Xml stream. Code=2. CodeEx=1. Reason: SAX parse error"},
      {"not XML", "access-level=7", -1, -99,
       "Failed to parse rule attributes Xml stream. Code=2."},
      {"empty text", "", -1, -99, "Failed to parse rule attributes Xml stream. Code=2."},
      {"level as a string",
       Rule(ResourceBag("<AttrString Name=\"access-level\" Operator=\"eq\" Value=\"7\"/>")), -2,
       0, "Rule doesn't contain access level attributes."},
      {"level name in capitals",
       Rule(ResourceBag("<AttrNumeric Name=\"Access-Level\" Operator=\"eq\" Value=\"7\"/>")), -2,
       0, "Rule doesn't contain access level attributes."},
      {"level nested in a bag",
       Rule(ResourceBag("<AttrBag Name=\"b\" Operator=\"eq\">" + std::string(kLevel7) +
                        "</AttrBag>")),
       -2, 0, "Rule doesn't contain access level attributes."},
      {"operator in capitals",
       Rule(ResourceBag("<AttrNumeric Name=\"access-level\" Operator=\"BITAND\" Value=\"7\"/>")),
       -1, -99,
       "Failed to parse rule attributes Xml stream. Code=4. CodeEx=0. Reason: Invalid XML data "
       "(code: Invalid operator)."},
      {"part without operator",
       Rule("<AttrBag Name=\"ResourceBag\">" + std::string(kLevel7) + "</AttrBag>"), -1, -99,
       "Failed to parse rule attributes Xml stream. Code=4. CodeEx=0."},
      {"subject bag only",
       Rule("<AttrBag Name=\"SubjectBag\" Operator=\"eq\">" + std::string(kLevel7) +
            "</AttrBag>"),
       -2, 0, "Rule doesn't contain access level attributes."},
      {"obligations and unknown parts are skipped",
       Rule("<AttrBag Name=\"ObligationsBag\" Operator=\"eq\"><AttrDate/></AttrBag>"
            "<AttrBag Name=\"Other\"/>" +
            ResourceBag(kLevel7)),
       0, 7, ""},
      {"the first of two levels decides",
       Rule(ResourceBag(kLevel7) +
            ResourceBag("<AttrNumeric Name=\"access-level\" Operator=\"eq\" Value=\"1\"/>")),
       0, 7, ""},
      {"a comment among the parts",
       Rule("<!-- c -->" + ResourceBag(kLevel7)), -1, -99,
       "Failed to parse rule attributes Xml stream. Code=3. CodeEx=0. Reason: Invalid node type "
       "for function."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int64_t level = -99;
    char error[261] = "untouched";
    EXPECT_EQ(parser_->GetAccessLevel(c.text.c_str(), &level, error, sizeof error), c.result);
    EXPECT_EQ(level, c.level);
    if (c.error[0] == '\0') {
      EXPECT_STREQ(error, "untouched");
    } else {
      EXPECT_EQ(std::string(error).rfind(c.error, 0), 0u) << error;
    }
  }
}

TEST_F(CNBACRulesXmlParserTest, ErrorBuffersAreCutAndTerminated) {
  int64_t level = -99;
  char error[10];
  memset(error, 'x', sizeof error);
  EXPECT_EQ(parser_->GetAccessLevel("<RuleSpecs/>", &level, error, sizeof error), -1);
  EXPECT_STREQ(error, "Failed to");
  memset(error, 'x', sizeof error);
  EXPECT_EQ(parser_->GetAccessLevel("<RuleSpec/>", &level, error, sizeof error), -2);
  EXPECT_STREQ(error, "Rule does");
  level = -99;
  EXPECT_EQ(parser_->GetAccessLevel("<RuleSpecs/>", &level, nullptr, 0), -1);
  EXPECT_EQ(level, -99);
  EXPECT_EQ(parser_->GetAccessLevel(BuildAccessLevelRuleXml(3).Cstr(), &level, nullptr, 0), 0);
  EXPECT_EQ(level, 3);
  EXPECT_EQ(parser_->GetAccessLevel(nullptr, &level, nullptr, 0), -1);
}

TEST_F(CNBACRulesXmlParserTest, EachTextIsParsedOnce) {
  const MuscleString text = BuildAccessLevelRuleXml(31);
  CNBACParsedXml* entry = parser_->GetParsedXml(text.Cstr(), nullptr, 0);
  ASSERT_NE(entry, nullptr);
  for (int i = 0; i < 3; ++i) {
    int64_t level = 0;
    EXPECT_EQ(parser_->GetAccessLevel(text.Cstr(), &level, nullptr, 0), 0);
    EXPECT_EQ(level, 31);
    EXPECT_EQ(parser_->GetParsedXml(text.Cstr(), nullptr, 0), entry);
  }
  // A rule without a level is kept too; a rule that fails is not, and fails again.
  int64_t level = 0;
  EXPECT_EQ(parser_->GetAccessLevel("<RuleSpec/>", &level, nullptr, 0), -2);
  EXPECT_EQ(parser_->CachedCount(), 2u);
  for (int i = 0; i < 2; ++i) {
    char error[100] = "";
    EXPECT_EQ(parser_->GetParsedXml("<RuleSpec>", error, sizeof error), nullptr);
    EXPECT_NE(std::string(error).find("Code=2."), std::string::npos) << error;
  }
  EXPECT_EQ(parser_->CachedCount(), 2u);

  // What the entry holds: the text, and the bags that the rule's parts point at.
  EXPECT_STREQ(entry->GetText(), text.Cstr());
  EXPECT_EQ(entry->GetRule()->GetPart(kNBACPartResource).GetBag(), entry->GetResourceBag());
  EXPECT_EQ(entry->GetRule()->GetPart(kNBACPartObligations).GetBag(), nullptr);
  EXPECT_STREQ(entry->GetResourceBag()->GetName().Cstr(), "ResourceBag");
  EXPECT_EQ(entry->GetResourceBag()->GetType(), kNBACTypeResourceBag);
}

TEST_F(CNBACRulesXmlParserTest, LongTextsAreCutForParsing) {
  const std::string rule = BuildAccessLevelRuleXml(5).Cstr();
  // Ends within the first 3,999 characters: the rest is blanks, cut away.
  const std::string padded = rule + std::string(5000 - rule.size(), ' ');
  int64_t level = 0;
  EXPECT_EQ(parser_->GetAccessLevel(padded.c_str(), &level, nullptr, 0), 0);
  EXPECT_EQ(level, 5);
  EXPECT_EQ(strlen(parser_->GetParsedXml(padded.c_str(), nullptr, 0)->GetText()), 3999u);
  // Ends past them: the cut document is not whole.
  const std::string filler(4000, ' ');
  const std::string late = Rule(filler + ResourceBag(kLevel7));
  char error[100] = "";
  EXPECT_EQ(parser_->GetAccessLevel(late.c_str(), &level, error, sizeof error), -1);
  EXPECT_NE(std::string(error).find("Code=2."), std::string::npos) << error;
}

TEST_F(CNBACRulesXmlParserTest, ClonedRulesOwnTheirBags) {
  std::unique_ptr<CNBACBaseRule> clone;
  {
    const CNBACParsedXml* entry =
        parser_->GetParsedXml(BuildAccessLevelRuleXml(9).Cstr(), nullptr, 0);
    ASSERT_NE(entry, nullptr);
    clone = entry->GetRule()->Clone();
    EXPECT_NE(clone->GetPart(kNBACPartResource).GetBag(), entry->GetResourceBag());
    EXPECT_EQ(clone->Dump().Cstr(),
              std::string(entry->GetRule()->CNBACBaseRule::Dump().Cstr()));
  }
  NBACLibTerminate();  // the cached rules go
  int64_t level = 0;
  EXPECT_TRUE(clone->GetPart(kNBACPartResource).FindNumber("access-level", &level));
  EXPECT_EQ(level, 9);
  NBACLibInitialize();
}

TEST(NBACLibTest, TheParserLivesBetweenStartAndStop) {
  EXPECT_EQ(CNBACRulesXmlParser::GetInstance(), nullptr);
  NBACLibInitialize();
  EXPECT_NE(CNBACRulesXmlParser::GetInstance(), nullptr);
  NBACLibTerminate();
  EXPECT_EQ(CNBACRulesXmlParser::GetInstance(), nullptr);
}

}  // namespace
