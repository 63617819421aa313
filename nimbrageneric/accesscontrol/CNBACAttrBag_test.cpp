// Attributes read from and written to their XML elements, the vocabulary, the factory, dumps.
#include "nimbrageneric/accesscontrol/CNBACAttrBag.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nimbrageneric/accesscontrol/CNBACAttrFactory.h"
#include "nimbrageneric/accesscontrol/CNBACAttrNumber.h"
#include "nimbrageneric/accesscontrol/CNBACAttrString.h"
#include "nimbrageneric/accesscontrol/CNBACException.h"
#include "nimbrageneric/accesscontrol/NBACLib.h"
#include "nimbrageneric/xml/CNBXMLDomParser.h"
#include "nimbrageneric/xml/CNBXMLException.h"
#include "nimbrageneric/xml/NBXMLTestSupport.h"

namespace {

class CNBACAttrXmlTest : public ::testing::Test {
 protected:
  void SetUp() override { NBACLibInitialize(); }
  void TearDown() override { NBACLibTerminate(); }

  // The attribute made from the root element of |text|.
  std::unique_ptr<CNBACBaseAttr> Load(const std::string& text) {
    parser_.ParseMemory("TestDoc", text.c_str(), false);
    return NBACCreateAttrFromXml(parser_.GetDocument().GetDocumentElement());
  }

  CNBXMLDomParser parser_;
};

TEST_F(CNBACAttrXmlTest, VocabularyNamesAreExact) {
#define NBAC_OPERATOR(CODE, ENUM, NAME)        \
  EXPECT_EQ(NBACOperatorCode(NAME), CODE);     \
  EXPECT_STREQ(NBACOperatorName(CODE), NAME);
#define NBAC_TYPE(CODE, ENUM, NAME)        \
  EXPECT_EQ(NBACTypeCode(NAME), CODE);     \
  EXPECT_STREQ(NBACTypeName(CODE), NAME);
#include "nimbrageneric/accesscontrol/NBACVocabulary.def"
  // The rows written out by hand, so a wrong row cannot pass by itself.
  EXPECT_EQ(NBACOperatorCode("bitand"), 10);
  EXPECT_EQ(NBACOperatorCode("YesNoDeny"), 11);
  EXPECT_EQ(NBACTypeCode("AttrNumeric"), 2);
  EXPECT_EQ(NBACTypeCode("ObligationsAttrBag"), 7);

  const struct {
    const char* what;
    std::function<void()> action;
    int code;
    const char* reason;
  } cases[] = {
      {"capital operator", [] { NBACOperatorCode("EQ"); }, kNBACErrInvalidXmlData,
       "Invalid XML data (code: Invalid operator)"},
      {"empty operator", [] { NBACOperatorCode(""); }, kNBACErrInvalidXmlData,
       "Invalid XML data (code: Invalid operator)"},
      {"operator 13", [] { NBACOperatorName(13); }, kNBACErrInvalidXmlData,
       "Invalid XML data (code: Invalid operator)"},
      {"operator 0", [] { NBACOperatorName(0); }, kNBACErrInvalidXmlData,
       "Invalid XML data (code: Invalid operator)"},
      {"type 9", [] { NBACTypeName(9); }, kNBACErrInvalidXmlData,
       "Invalid XML data (code: Invalid type)"},
      {"element", [] { NBACTypeCode("attrstring"); }, kNBACErrInvalidElement,
       "Invalid XML element type (code: attrstring)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.action();
      ADD_FAILURE() << "accepted";
    } catch (const CNBACException& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      EXPECT_EQ(e.GetCodeEx(), 0);
      EXPECT_EQ(e.GetReason(), c.reason);
      EXPECT_EQ(e.GetClassName(), "STATIC");
      EXPECT_EQ(e.GetTypeName(), "CNBACException");
    }
  }
}

TEST_F(CNBACAttrXmlTest, ValuesAreReadAsWritten) {
  const struct {
    const char* element;
    int64_t number;
  } numbers[] = {
      {"<AttrNumeric Name=\"n\" Operator=\"eq\" Value=\"-5\"/>", -5},
      {"<AttrNumeric Name=\"n\" Operator=\"eq\" Value=\"0x10\"/>", 0},
      {"<AttrNumeric Name=\"n\" Operator=\"eq\" Value=\"  +42abc\"/>", 42},
      {"<AttrNumeric Name=\"n\" Operator=\"eq\" Value=\"x\"/>", 0},
      {"<AttrNumeric Name=\"n\" Operator=\"eq\"/>", 0},
      {"<AttrNumeric Name=\"n\" Operator=\"eq\" Value=\"-9223372036854775808\"/>", INT64_MIN},
  };
  for (const auto& c : numbers) {
    SCOPED_TRACE(c.element);
    int64_t value = 0;
    EXPECT_TRUE(Load(c.element)->GetNumber(&value));
    EXPECT_EQ(value, c.number);
  }
  const auto text = Load("<AttrString Name=\"Who\" Operator=\"ieq\"/>");
  EXPECT_EQ(text->GetType(), kNBACTypeString);
  EXPECT_STREQ(text->GetName().Cstr(), "Who");
  EXPECT_EQ(text->GetOperator(), kNBACOpIEq);
  EXPECT_STREQ(static_cast<const CNBACAttrString&>(*text).GetValue().Cstr(), "");
  int64_t untouched = 9;
  EXPECT_FALSE(text->GetNumber(&untouched));
  EXPECT_EQ(untouched, 9);
}

TEST_F(CNBACAttrXmlTest, BagsKeepChildrenOfOneNameInDocumentOrder) {
  const auto attr = Load(
      "<AttrBag Name=\"b\" Operator=\"eq\">\n"
      "  <AttrString Name=\"x\" Operator=\"eq\" Value=\"first\"/>\n"
      "  <AttrNumeric Name=\"x\" Operator=\"eq\" Value=\"2\"/>\n"
      "  <AttrNumeric Name=\"n\" Operator=\"eq\" Value=\"1\"/>\n"
      "  <AttrNumeric Name=\"n\" Operator=\"eq\" Value=\"7\"/>\n"
      "  <AttrBag Name=\"inner\" Operator=\"ne\"><AttrString Name=\"s\" Operator=\"eq\" "
      "Value=\"v\"/></AttrBag>\n"
      "</AttrBag>");
  const auto& bag = static_cast<const CNBACAttrBag&>(*attr);
  EXPECT_EQ(bag.GetType(), kNBACTypeBag);
  EXPECT_EQ(bag.GetChildren().size(), 5u);
  int64_t number = -1;
  EXPECT_TRUE(bag.FindNumber("n", &number));
  EXPECT_EQ(number, 1);  // the first of the two
  EXPECT_FALSE(bag.FindNumber("N", &number));  // exact names
  // The first "x" is a string: FindNumber gives false though a number "x" follows.
  number = -1;
  EXPECT_FALSE(bag.FindNumber("x", &number));
  EXPECT_EQ(number, -1);
  MuscleString text;
  EXPECT_TRUE(bag.FindString("x", &text));
  EXPECT_STREQ(text.Cstr(), "first");
  EXPECT_FALSE(bag.FindString("n", &text));
  EXPECT_FALSE(bag.FindString("s", &text));  // direct children only
}

TEST_F(CNBACAttrXmlTest, BadElementsGiveTheirCodes) {
  const struct {
    const char* what;
    const char* element;
    int code;
    int code_ex;
    const char* reason;
  } cases[] = {
      {"no operator", "<AttrNumeric Name=\"n\" Value=\"1\"/>", kNBACErrInvalidXmlData, 0,
       "Invalid XML data (code: Invalid operator)"},
      {"operator in capitals", "<AttrString Name=\"n\" Operator=\"EQ\"/>",
       kNBACErrInvalidXmlData, 0, "Invalid XML data (code: Invalid operator)"},
      {"unknown element", "<AttrBag Name=\"b\" Operator=\"eq\"><AttrDate/></AttrBag>",
       kNBACErrInvalidElement, 0, "Invalid XML element type (code: AttrDate)"},
      {"a rule part's bag type", "<AttrBag Name=\"b\" Operator=\"eq\"><SubjectAttrBag/></AttrBag>",
       kNBACErrInvalidType, 4, "Invalid type (code: 4)"},
      {"description", "<AttrBag Name=\"b\" Operator=\"eq\"><Description/></AttrBag>",
       kNBACErrInvalidType, 8, "Invalid type (code: 8)"},
      // The child search takes a comment for an element: it fails by its name.
      {"comment among children",
       "<AttrBag Name=\"b\" Operator=\"eq\"><AttrString Name=\"a\" Operator=\"eq\"/>"
       "<!-- note --></AttrBag>",
       kNBACErrInvalidElement, 0, "Invalid XML element type (code: #comment)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      Load(c.element);
      ADD_FAILURE() << "loaded";
    } catch (const CNBACException& e) {
      EXPECT_EQ(e.GetCode(), c.code);
      EXPECT_EQ(e.GetCodeEx(), c.code_ex);
      EXPECT_EQ(e.GetReason(), c.reason);
    }
  }
  // Without prototypes the factory makes nothing.
  NBACLibTerminate();
  try {
    Load("<AttrString Name=\"n\" Operator=\"eq\"/>");
    ADD_FAILURE() << "loaded";
  } catch (const CNBACException& e) {
    EXPECT_EQ(e.GetCode(), kNBACErrInvalidType);
    EXPECT_EQ(e.GetClassName(), "CNBACAttrFactory");
  }
}

TEST_F(CNBACAttrXmlTest, ToXmlWritesWhatLoadFromXmlReads) {
  CNBACAttrBag bag("Top", kNBACTypeBag);
  bag.Add(std::make_unique<CNBACAttrNumber>("level", kNBACOpBitAnd, -5));
  bag.Add(std::make_unique<CNBACAttrString>("Who", kNBACOpRegExp, "^a & \"b\" <c>"));
  auto inner = std::make_unique<CNBACAttrBag>("inner", kNBACTypeBag);
  inner->Add(std::make_unique<CNBACAttrNumber>("n", kNBACOpYesNoDeny, 2));
  bag.Add(std::move(inner));

  parser_.ParseMemory("TestDoc", "<Holder/>", false);
  CNBXMLDomDocument document = parser_.GetDocument();
  CNBXMLDomNode holder = document.GetDocumentElement();
  bag.ToXml(document, holder);

  const CNBXMLDomNode top = holder.GetFirstChild(CNBXMLDomNode::kElement, "");
  EXPECT_STREQ(top.GetNodeName().Cstr(), "AttrBag");
  const CNBXMLDomNode level = top.GetFirstChild(CNBXMLDomNode::kElement, "AttrNumeric");
  EXPECT_STREQ(level.GetAttribute("Operator").Cstr(), "bitand");
  EXPECT_STREQ(level.GetAttribute("Value").Cstr(), "-5");
  const auto read = NBACCreateAttrFromXml(top);
  EXPECT_STREQ(read->Dump().Cstr(), bag.Dump().Cstr());
}

TEST(CNBACAttrDumpTest, DumpsFrameEachLevel) {
  const std::string line(37, '-');
  const std::string header = line + "\nObject type:CNBACBaseAttrHeader\nm_Type: 2\nm_stName: n\n" +
                             line + "\n";
  const std::string base = line + "\nObject type:CNBACBaseAttr\n" + header + "Operator: 10\n" +
                           line + "\n";
  const std::string number = line + "\nObject type:CNBACAttrNumber\n" + base +
                             "m_i64Value: -3\n" + line + "\n";
  const CNBACAttrNumber attr("n", kNBACOpBitAnd, -3);
  EXPECT_EQ(attr.Dump().Cstr(), number);
  CNBACAttrBag bag("b", kNBACTypeResourceBag);
  bag.Add(attr.Clone());
  EXPECT_EQ(bag.Dump().Cstr(), line + "\nObject type:CNBACAttrBag\n" + number + line + "\n");
}

}  // namespace
