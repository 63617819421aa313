#include "nimbrageneric/xml/CNBXMLDomNode.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "nimbrageneric/xml/CNBXMLDomDocument.h"
#include "nimbrageneric/xml/CNBXMLDomParser.h"
#include "nimbrageneric/xml/CNBXMLException.h"
#include "nimbrageneric/xml/NBXMLTestSupport.h"

namespace {

class CNBXMLDomNodeTest : public ::testing::Test {
 protected:
  CNBXMLDomNode Root(const char* text) {
    parser_.ParseMemory("TestDoc", text, false);
    return parser_.GetDocument().GetDocumentElement();
  }
  CNBXMLDomParser parser_;
};

// The code and extended code |action| fails with.
std::pair<int, int> FailureOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const CNBXMLException& e) {
    return {e.GetCode(), e.GetCodeEx()};
  }
  return {-100, -100};
}

TEST_F(CNBXMLDomNodeTest, KindsAndNames) {
  const CNBXMLDomNode root = Root("<r>text<!--c--><![CDATA[d]]><?pi x?><e/></r>");
  const struct {
    int kind;
    const char* name;
  } expected[] = {{CNBXMLDomNode::kText, "#text"},
                  {CNBXMLDomNode::kOther, "#comment"},
                  {CNBXMLDomNode::kOther, "#cdata-section"},
                  {CNBXMLDomNode::kOther, "pi"},
                  {CNBXMLDomNode::kElement, "e"}};
  CNBXMLDomNode node = root.GetFirstChild(CNBXMLDomNode::kOther, "");
  for (const auto& e : expected) {
    ASSERT_FALSE(node.IsNull()) << e.name;
    EXPECT_EQ(node.GetNodeType(), e.kind) << e.name;
    EXPECT_STREQ(node.GetNodeName().Cstr(), e.name);
    node = node.GetNextSibling(CNBXMLDomNode::kOther, "");
  }
  EXPECT_TRUE(node.IsNull());
  EXPECT_EQ(CNBXMLDomNode().GetNodeType(), CNBXMLDomNode::kOther);
}

TEST_F(CNBXMLDomNodeTest, ChildSearchByMaskAndName) {
  const CNBXMLDomNode root = Root("<r>\n  <a/>\n  <B/>\n  <b n=\"1\"/>\n  <b n=\"2\"/>\n</r>");
  EXPECT_STREQ(root.GetFirstChild(CNBXMLDomNode::kElement, "").GetNodeName().Cstr(), "a");
  EXPECT_STREQ(root.GetFirstChild(CNBXMLDomNode::kText, "").GetNodeName().Cstr(), "#text");
  // Exact names: "B" is not "b".
  const CNBXMLDomNode b = root.GetFirstChild(CNBXMLDomNode::kElement, "b");
  EXPECT_STREQ(b.GetAttribute("n").Cstr(), "1");
  EXPECT_STREQ(b.GetNextSibling(CNBXMLDomNode::kElement, "b").GetAttribute("n").Cstr(), "2");
  EXPECT_TRUE(b.GetNextSibling(CNBXMLDomNode::kElement, "B").IsNull());
  EXPECT_TRUE(root.GetFirstChild(CNBXMLDomNode::kElement, "c").IsNull());
  EXPECT_TRUE(b.GetFirstChild(CNBXMLDomNode::kOther, "").IsNull());

  // A comment passes the element mask: its kind has every bit set.
  const CNBXMLDomNode commented = Root("<r> <!-- note --> <a/></r>");
  EXPECT_STREQ(commented.GetFirstChild(CNBXMLDomNode::kElement, "").GetNodeName().Cstr(),
               "#comment");
}

TEST_F(CNBXMLDomNodeTest, AttributesOfElementsOnly) {
  CNBXMLDomNode root = Root("<r a=\"x &amp; y\" u=\"\xC3\xA9t\xC3\xA9\">text</r>");
  EXPECT_STREQ(root.GetAttribute("a").Cstr(), "x & y");
  EXPECT_STREQ(root.GetAttribute("u").Cstr(), "\xC3\xA9t\xC3\xA9");  // UTF-8 both ways
  EXPECT_STREQ(root.GetAttribute("missing").Cstr(), "");
  root.SetAttribute("a", "new");
  EXPECT_STREQ(root.GetAttribute("a").Cstr(), "new");

  CNBXMLDomNode text = root.GetFirstChild(CNBXMLDomNode::kText, "");
  using Codes = std::pair<int, int>;
  EXPECT_EQ(FailureOf([&] { text.GetAttribute("a"); }), Codes(kNBXMLErrInvalidNode, 0));
  EXPECT_EQ(FailureOf([&] { text.SetAttribute("a", "b"); }), Codes(kNBXMLErrInvalidNode, 0));
  EXPECT_EQ(FailureOf([&] { CNBXMLDomNode().GetAttribute("a"); }),
            Codes(kNBXMLErrInvalidNode, 0));
  // Not valid UTF-8: the library's transcoder refuses it.
  EXPECT_EQ(FailureOf([&] { root.GetAttribute("\xC3"); }).first, kNBXMLErrXerces);
  // Not a name: the DOM refuses it.
  EXPECT_EQ(FailureOf([&] { root.SetAttribute("a b", "v"); }).first, kNBXMLErrDom);
}

TEST_F(CNBXMLDomNodeTest, ElementsAreCreatedAndAppended) {
  CNBXMLDomNode root = Root("<r/>");
  CNBXMLDomDocument document = parser_.GetDocument();
  CNBXMLDomNode child = document.CreateElement("Child");
  child.SetAttribute("Name", "n");
  root.AppendChild(child);
  root.AppendChild(document.CreateElement("Second"));
  const CNBXMLDomNode first = root.GetFirstChild(CNBXMLDomNode::kElement, "");
  EXPECT_STREQ(first.GetAttribute("Name").Cstr(), "n");
  EXPECT_STREQ(first.GetNextSibling(CNBXMLDomNode::kElement, "").GetNodeName().Cstr(), "Second");

  using Codes = std::pair<int, int>;
  EXPECT_EQ(FailureOf([&] { document.CreateElement("a b"); }).first, kNBXMLErrDom);
  EXPECT_EQ(FailureOf([&] { root.AppendChild(CNBXMLDomNode()); }),
            Codes(kNBXMLErrInvalidNode, 0));
  EXPECT_EQ(FailureOf([&] { CNBXMLDomDocument().CreateElement("a"); }),
            Codes(kNBXMLErrInvalidNode, 0));
}

}  // namespace
