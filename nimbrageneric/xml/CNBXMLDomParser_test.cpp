#include "nimbrageneric/xml/CNBXMLDomParser.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "nimbrageneric/xml/CNBXMLException.h"
#include "nimbrageneric/xml/NBXMLLib.h"
#include "nimbrageneric/xml/NBXMLTestSupport.h"

namespace {

// Parses |text| and returns the exception it fails with; fails the test when it parses.
CNBXMLException ParseFailure(const std::string& text) {
  CNBXMLDomParser parser;
  try {
    parser.ParseMemory("TestDoc", text.c_str(), false);
  } catch (const CNBXMLException& e) {
    EXPECT_TRUE(parser.GetDocument().IsNull()) << "a failed parse leaves no document";
    return e;
  }
  ADD_FAILURE() << "parsed: " << text;
  return CNBXMLException("", "", -1, -1, "", 0);
}

std::string Nested(int depth) {
  std::string text;
  for (int i = 0; i < depth; ++i) {
    text += "<n>";
  }
  for (int i = 0; i < depth; ++i) {
    text += "</n>";
  }
  return text;
}

TEST(CNBXMLDomParserTest, ParsesADocumentAndReplacesItOnTheNextParse) {
  CNBXMLDomParser parser;
  EXPECT_TRUE(parser.GetDocument().IsNull());
  parser.ParseMemory("TestDoc", "<?xml version=\"1.0\"?><First a=\"1\"/>", false);
  EXPECT_STREQ(parser.GetDocument().GetDocumentElement().GetNodeName().Cstr(), "First");
  EXPECT_THROW(parser.ParseMemory("TestDoc", Nested(100).c_str(), false), CNBXMLException);
  EXPECT_TRUE(parser.GetDocument().IsNull());
  parser.ParseMemory("TestDoc", "<Second/>", false);
  EXPECT_STREQ(parser.GetDocument().GetDocumentElement().GetNodeName().Cstr(), "Second");
}

TEST(CNBXMLDomParserTest, ByteOrderMarkIsDroppedOnlyWhenAsked) {
  EXPECT_STREQ(NBXMLStripBom("\xEF\xBB\xBF<r/>").Cstr(), "<r/>");
  EXPECT_STREQ(NBXMLStripBom("<r/>").Cstr(), "<r/>");
  EXPECT_STREQ(NBXMLStripBom("\xEF\xBB<r/>").Cstr(), "\xEF\xBB<r/>");
  CNBXMLDomParser parser;
  parser.ParseMemory("TestDoc", "\xEF\xBB\xBF<r/>", true);
  EXPECT_STREQ(parser.GetDocument().GetDocumentElement().GetNodeName().Cstr(), "r");
}

TEST(CNBXMLDomParserTest, MalformedDocumentGivesLineAndColumn) {
  const CNBXMLException e = ParseFailure("<r>\n  <a></b>\n</r>");
  EXPECT_EQ(e.GetCode(), kNBXMLErrSaxParse);
  EXPECT_EQ(e.GetCodeEx(), 2);
  EXPECT_EQ(e.GetTypeName(), "CNBXMLException");
  EXPECT_EQ(e.GetClassName(), "CNBXMLDomParser");
  EXPECT_EQ(e.GetReason().rfind("SAX parse error (Reason: ", 0), 0u) << e.GetReason();
  EXPECT_NE(e.GetReason().find(", Code:2, "), std::string::npos) << e.GetReason();
}

// Every document that would make the parser expand, fetch or load something is refused before
// it can: each of these asks for it through a document type declaration.
TEST(CNBXMLDomParserTest, DocumentTypeDeclarationsAreRefused) {
  const struct {
    const char* what;
    const char* text;
    int line;  // of the declaration
  } cases[] = {
      {"plain declaration", "<?xml version=\"1.0\"?>\n<!DOCTYPE r>\n<r/>", 2},
      {"billion laughs",
       "<?xml version=\"1.0\"?>\n"
       "<!DOCTYPE lolz [\n"
       " <!ENTITY lol \"lol\">\n"
       " <!ENTITY lol1 \"&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;\">\n"
       " <!ENTITY lol2 \"&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;&lol1;\">\n"
       " <!ENTITY lol3 \"&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;&lol2;\">\n"
       " <!ENTITY lol4 \"&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;&lol3;\">\n"
       " <!ENTITY lol5 \"&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;&lol4;\">\n"
       " <!ENTITY lol6 \"&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;&lol5;\">\n"
       " <!ENTITY lol7 \"&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;&lol6;\">\n"
       " <!ENTITY lol8 \"&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;&lol7;\">\n"
       " <!ENTITY lol9 \"&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;&lol8;\">\n"
       "]>\n"
       "<lolz>&lol9;</lolz>",
       2},
      {"external entity",
       "<?xml version=\"1.0\"?>\n<!DOCTYPE r [ <!ENTITY xxe SYSTEM \"file:///etc/passwd\"> ]>\n"
       "<r>&xxe;</r>",
       2},
      {"external DTD", "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/r.dtd\"><r/>", 1},
      {"parameter entity",
       "<!DOCTYPE r [ <!ENTITY % p SYSTEM \"file:///etc/passwd\"> %p; ]><r/>", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const CNBXMLException e = ParseFailure(c.text);
    EXPECT_EQ(e.GetCode(), kNBXMLErrSaxParse);
    EXPECT_EQ(e.GetCodeEx(), c.line);
  }
}

// Without a declaration there is nothing to expand: an undefined entity is an error, and
// neither XInclude nor a schema location makes the parser open anything (a schema it tried to
// load and could not find would end the parse).
TEST(CNBXMLDomParserTest, NothingOutsideTheDocumentIsOpened) {
  EXPECT_EQ(ParseFailure("<r>&xxe;</r>").GetCode(), kNBXMLErrSaxParse);

  CNBXMLDomParser parser;
  parser.ParseMemory("TestDoc",
                     "<r xmlns:xi=\"http://www.w3.org/2001/XInclude\">"
                     "<xi:include href=\"file:///etc/passwd\" parse=\"text\"/></r>",
                     false);
  const CNBXMLDomNode include =
      parser.GetDocument().GetDocumentElement().GetFirstChild(CNBXMLDomNode::kElement, "");
  EXPECT_STREQ(include.GetNodeName().Cstr(), "xi:include");
  EXPECT_TRUE(include.GetFirstChild(CNBXMLDomNode::kOther, "").IsNull());

  parser.ParseMemory("TestDoc",
                     "<r xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
                     "xsi:schemaLocation=\"urn:x /nonexistent/r.xsd\" "
                     "xsi:noNamespaceSchemaLocation=\"http://127.0.0.1:1/r.xsd\"/>",
                     false);
  EXPECT_FALSE(parser.GetDocument().GetDocumentElement().IsNull());
}

TEST(CNBXMLDomParserTest, SizeIsBounded) {
  const std::string filler(CNBXMLDomParser::kMaxDocumentBytes, ' ');
  CNBXMLDomParser parser;
  parser.ParseMemory("TestDoc", ("<r/>" + filler.substr(4)).c_str(), false);  // exactly the bound
  const CNBXMLException e = ParseFailure("<r/>" + filler.substr(3));
  EXPECT_EQ(e.GetCode(), kNBXMLErrSaxParse);
  EXPECT_EQ(e.GetCodeEx(), 0);
  EXPECT_NE(e.GetReason().find("larger than 1048576 bytes"), std::string::npos) << e.GetReason();
}

TEST(CNBXMLDomParserTest, DepthIsBoundedAndEmptyElementsDoNotCount) {
  const int max = CNBXMLDomParser::kMaxElementDepth;
  std::string empties;
  for (int i = 0; i < 200; ++i) {
    empties += "<e/>";
  }
  CNBXMLDomParser parser;
  parser.ParseMemory("TestDoc", Nested(max).c_str(), false);
  // Empty siblings leave the depth where it was, whether or not they count as a level.
  parser.ParseMemory("TestDoc", ("<r>" + empties + Nested(max - 1) + "</r>").c_str(), false);
  parser.ParseMemory("TestDoc", ("<r>" + empties + Nested(max - 2) + "<e/></r>").c_str(), false);

  EXPECT_EQ(ParseFailure(Nested(max + 1)).GetCode(), kNBXMLErrSaxParse);
  EXPECT_EQ(ParseFailure("<r>" + empties + Nested(max) + "</r>").GetCode(), kNBXMLErrSaxParse);
  const CNBXMLException e = ParseFailure("<r>" + Nested(max - 1).insert(3 * (max - 1), "<e/>") +
                                         "</r>");
  EXPECT_NE(e.GetReason().find("deeper than 64 levels"), std::string::npos) << e.GetReason();
  EXPECT_EQ(e.GetCodeEx(), 1);
}

}  // namespace

// The library starts with the first parser made, from whichever thread makes it, and starts
// again after NBXMLLibEndIfStarted. The test program's environment started it outright; that
// start is undone here first, so each parser below meets a stopped library.
TEST(CNBXMLDomParserLazyStartTest, FirstParserStartsTheLibraryOnAnyThreadAndAgainAfterItsEnd) {
  NBXMLLibTerminate();
  const auto parse_and_read = [](const char* value) {
    CNBXMLDomParser parser;
    parser.ParseMemory("Lazy", MuscleString("<a v=\"") + value + "\"><b/></a>", false);
    CNBXMLDomNode root = parser.GetDocument().GetDocumentElement();
    return std::string(root.GetAttribute("v").Cstr()) + "/" +
           root.GetFirstChild(CNBXMLDomNode::kElement, "").GetNodeName().Cstr();
  };
  // On the main thread, twice over a stop between.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    EXPECT_EQ(parse_and_read("x"), "x/b");
    EXPECT_EQ(parse_and_read("y"), "y/b");
    NBXMLLibEndIfStarted();
  }
  NBXMLLibEndIfStarted();  // a second stop has nothing to stop
  // Eight threads make the first parsers at once: one start, and every parse sees it.
  std::vector<std::string> results(8);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < results.size(); ++i) {
    threads.emplace_back([&results, &parse_and_read, i] {
      try {
        results[i] = parse_and_read(std::to_string(i).c_str());
      } catch (const CNBXMLException& e) {
        results[i] = "failed: " + e.GetReason();
      }
    });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  for (size_t i = 0; i < results.size(); ++i) {
    EXPECT_EQ(results[i], std::to_string(i) + "/b");
  }
  NBXMLLibEndIfStarted();
  NBXMLLibInitialize();  // the environment's stop at the end of the program
}
