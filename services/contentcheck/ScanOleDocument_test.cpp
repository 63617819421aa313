#include "services/contentcheck/ScanOleDocument.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "services/contentcheck/ContentCheckTestSupport.h"
#include "services/contentcheck/ExcelDocument.h"
#include "services/contentcheck/OfficeDocumentTestSupport.h"
#include "services/contentcheck/ScanResults.h"

namespace {

using cfbwriter::Layout;
using contentchecktest::ReadFile;
using contentchecktest::Samples;
using contentchecktest::WriteFile;
using namespace officetest;

const Bytes kEmptyCommands = {0xFF, 0x40};

// Scans |image| as a file on disk; |*out_after| receives the file as the scan left it.
int32_t ScanImage(const Bytes& image, bool repair, Bytes* out_after = nullptr) {
  static int n = 0;
  const std::string path = WriteFile("doc-" + std::to_string(++n) + ".doc", image);
  const int32_t rc = ScanOleDocument(path.c_str(), repair ? 1 : 0);
  if (out_after != nullptr) {
    *out_after = ReadFile(path);
  }
  return rc;
}

std::vector<std::string> TopNames(const Bytes& image) {
  std::shared_ptr<CompoundStorage> root;
  EXPECT_EQ(CompoundFile::OpenReadOnlyMemory(image, &root), kStgOk);
  std::vector<CompoundElement> elements;
  EXPECT_EQ(root->Elements(&elements), kStgOk);
  std::vector<std::string> names;
  for (const CompoundElement& e : elements) {
    names.push_back(CompoundNameToUtf8(e.name));
  }
  return names;
}

Bytes StreamOf(const Bytes& image, const std::u16string& name) {
  std::shared_ptr<CompoundStorage> root;
  EXPECT_EQ(CompoundFile::OpenReadOnlyMemory(image, &root), kStgOk);
  std::shared_ptr<CompoundStream> stream;
  EXPECT_EQ(root->OpenStream(name, &stream), kStgOk);
  Bytes out(stream->Size());
  uint32_t got = 0;
  EXPECT_EQ(stream->Read(out.data(), static_cast<uint32_t>(out.size()), &got), kStgOk);
  return out;
}

TEST(ScanOleDocumentTest, FindsTheMacrosOfWordDocuments) {
  struct Case {
    const char* what;
    Node document;
    int32_t rc;
  } cases[] = {
      {"Word 97 without macros", MakeWord97Document(Word97Fib(100, 2), TableWith(100, kEmptyCommands), false), 0},
      {"Word 97 with the table stream 0Table",
       MakeWord97Document(Word97Fib(100, 2, false), TableWith(100, kEmptyCommands), false, "0Table"), 0},
      {"Word 97 with macros", MakeWord97Document(Word97Fib(100, 2), TableWith(100, kEmptyCommands), true),
       kScanContainsMacros},
      {"Word 97 customised and with macros",
       MakeWord97Document(Word97Fib(100, 40), TableWith(100, kEmptyCommands), true), kScanContainsMacros},
      {"Word 97 customised without macros",
       MakeWord97Document(Word97Fib(100, 40), TableWith(100, kEmptyCommands), false),
       kScanInvalidMacroFormat},
      {"Word 97 without a command table whose position is past its stream",
       MakeWord97Document(Word97Fib(0xFFFFFF00, 0), TableWith(0, {}), false), 0},
      {"Word 95 without macros", MakeWord95Document(Word95Fib(600, 2, kEmptyCommands)), 0},
      {"Word 95 with a command table", MakeWord95Document(Word95Fib(600, 30, kEmptyCommands)),
       kScanContainsMacros},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScanImage(cfbwriter::Write(c.document), false), c.rc);
  }
}

TEST(ScanOleDocumentTest, RepairRemovesWordMacrosAndEmptiesTheCommandTable) {
  const Bytes image = cfbwriter::Write(
      MakeWord97Document(Word97Fib(100, 40), TableWith(100, {0xFF, 0x01, 0x02, 0x03}), true));
  Bytes after;
  EXPECT_EQ(ScanImage(image, true, &after), kScanContainsMacros);
  EXPECT_EQ(after.size(), image.size()) << "the repair writes inside the file";
  EXPECT_EQ(TopNames(after), (std::vector<std::string>{"1Table", "WordDocument"}));
  EXPECT_EQ(Get32(StreamOf(after, u"WordDocument"), 0x15E), 2u);
  const Bytes table = StreamOf(after, u"1Table");
  EXPECT_EQ(table[100], 0xFF);
  EXPECT_EQ(table[101], 0x40);
  EXPECT_EQ(table[102], 0x02) << "only the head of the table is rewritten";
  // The cleaned document passes.
  EXPECT_EQ(ScanImage(after, false), 0);

  // Word 95: the length and the head of the table inside the document stream.
  const Bytes word95 = cfbwriter::Write(MakeWord95Document(Word95Fib(600, 30, {0x01, 0x02})));
  EXPECT_EQ(ScanImage(word95, true, &after), kScanContainsMacros);
  const Bytes fib = StreamOf(after, u"WordDocument");
  EXPECT_EQ(Get32(fib, 0x11C), 2u);
  EXPECT_EQ(fib[600], 0xFF);
  EXPECT_EQ(fib[601], 0x40);
}

TEST(ScanOleDocumentTest, ARepairThatFindsNoMacrosOrFailsLeavesTheFileAsItWas) {
  const Node cases[] = {
      // No macros: the table head would be rewritten, but nothing is committed.
      MakeWord97Document(Word97Fib(100, 2), TableWith(100, {0x00, 0x00}), false),
      // Customised without macros: refused, everything reverted.
      MakeWord97Document(Word97Fib(100, 40), TableWith(100, {0x01, 0x02}), false),
  };
  for (const Node& document : cases) {
    const Bytes image = cfbwriter::Write(document);
    Bytes after;
    ScanImage(image, true, &after);
    EXPECT_EQ(after, image);
  }
}

TEST(ScanOleDocumentTest, FindsWhatExcelWorkbooksCarry) {
  const auto formula = [](const Bytes& tokens) {
    Biff b;
    b.Bof(0x0600, 5);
    b.Formula(tokens);
    b.Eof();
    return b.bytes();
  };
  const auto globals_with = [](uint16_t type, const Bytes& data) {
    Biff b;
    b.Bof(0x0600, 5);
    b.Add(type, data);
    b.Eof();
    return b.bytes();
  };
  // An object: its common part, then |sub| and the end.
  const auto object = [&](uint16_t sub, const Bytes& data) {
    Bytes obj = {0x15, 0x00, 0x12, 0x00};
    obj.resize(4 + 0x12, 0);
    Put16(obj, obj.size(), sub);
    Put16(obj, obj.size(), static_cast<uint16_t>(data.size()));
    obj.insert(obj.end(), data.begin(), data.end());
    obj.insert(obj.end(), {0, 0, 0, 0});
    return globals_with(0x005D, obj);
  };
  const std::string calendar = "\x01\x02 Embed: mscal.CALENDAR.7 ";
  struct Case {
    const char* what;
    Node document;
    int32_t rc;
  } cases[] = {
      {"worksheets only", MakeExcelDocument(Workbook(), false), 0},
      {"a macro sheet", MakeExcelDocument(Workbook(1), false), kScanContainsMacros},
      {"a module sheet", MakeExcelDocument(Workbook(6), false), kScanContainsMacros},
      {"a chart sheet", MakeExcelDocument(Workbook(2), false), 0},
      {"a VBA project", MakeExcelDocument(Workbook(), true), kScanContainsMacros},
      {"the older form with its project",
       MakeExcelDocument(Workbook(), true, "Book", "_VBA_PROJECT"), kScanContainsMacros},
      {"a project record with its project", MakeExcelDocument(globals_with(0x00D3, {}), true),
       kScanContainsMacros},
      {"a project record without a project", MakeExcelDocument(globals_with(0x00D3, {}), false),
       kScanInvalidMacroFormat},
      {"an external data source", MakeExcelDocument(globals_with(0x00DC, {1, 2}), false),
       kScanExcelExternalData},
      {"CALL", MakeExcelDocument(formula({0x42, 2, 150, 0}), false), kScanExcelCallRegister},
      {"REGISTER.ID", MakeExcelDocument(formula({0x22, 3, 0x0B, 0x01}), false), kScanExcelCallRegister},
      {"an external function", MakeExcelDocument(formula({0x61, 255, 0}), false),
       kScanExcelExternalFunction},
      {"a name calling CALL",
       [&] {
         Biff b;
         b.Bof(0x0600, 5);
         b.Name("Auto_Open", {0x1E, 1, 0, 0x42, 2, 150, 0});
         b.Eof();
         return MakeExcelDocument(b.bytes(), false);
       }(),
       kScanExcelCallRegister},
      {"an object with a macro", MakeExcelDocument(object(0x04, {1, 2, 3}), false),
       kScanExcelObjectMacros},
      {"an object naming the calendar control",
       MakeExcelDocument(object(0x09, Bytes(calendar.begin(), calendar.end())), false),
       kScanExcelObjectMacros},
      {"a plain picture object", MakeExcelDocument(object(0x09, {1, 2, 3}), false), 0},
      {"a list box whose data runs to the end",
       [&] {
         // Its length field is a fixed 0x1FEE, whatever the data.
         Bytes obj = {0x15, 0x00, 0x12, 0x00};
         obj.resize(4 + 0x12, 0);
         obj.insert(obj.end(), {0x13, 0x00, 0xEE, 0x1F, 1, 2, 3, 4});
         return MakeExcelDocument(globals_with(0x005D, obj), false);
       }(),
       0},
      {"no workbook stream",
       Node::Storage("Root Entry", kExcel, {Node::Stream("Other", Bytes(10, 0))}),
       kScanInvalidMacroFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScanImage(cfbwriter::Write(c.document), false), c.rc);
  }
}

TEST(ScanOleDocumentTest, RepairTurnsMacroSheetsIntoWorksheetsAndRemovesTheProject) {
  Biff b;
  b.Bof(0x0600, 5);
  const size_t sheet = b.BoundSheet(1, "Macro1");
  const size_t project_record = b.Add(0x00D3, {});
  b.Eof();
  const size_t sheet_bof = b.bytes().size();
  b.SetSheetPosition(sheet, static_cast<uint32_t>(sheet_bof));
  b.Bof(0x0600, 0x0040);
  b.Eof();
  const Bytes image = cfbwriter::Write(MakeExcelDocument(b.bytes(), true));
  Bytes after;
  EXPECT_EQ(ScanImage(image, true, &after), kScanContainsMacros);
  EXPECT_EQ(after.size(), image.size());
  EXPECT_EQ(TopNames(after), std::vector<std::string>{"Workbook"});
  const Bytes book = StreamOf(after, u"Workbook");
  EXPECT_EQ(book[sheet + 4 + 5], 0) << "the sheet entry says worksheet";
  EXPECT_EQ(Get16(book, sheet_bof + 6), 0x0010) << "and so does the sheet's own BOF";
  EXPECT_EQ(Get16(book, project_record), 0) << "the project record is gone";
  EXPECT_EQ(ScanImage(after, false), 0);
}

TEST(ScanOleDocumentTest, WalksEmbeddedStoragesToTheirDepthLimit) {
  const auto nested = [](int levels, CompoundClsid innermost) {
    Node inner = Node::Storage("L" + std::to_string(levels), innermost, {});
    for (int i = levels - 1; i >= 1; --i) {
      inner = Node::Storage("L" + std::to_string(i), {}, {inner});
    }
    return Node::Storage("Root Entry", kWord97,
                         {Node::Stream("WordDocument", Word97Fib(100, 2)),
                          Node::Stream("1Table", TableWith(100, kEmptyCommands)), inner});
  };
  struct Case {
    const char* what;
    Node document;
    int32_t rc;
  } cases[] = {
      {"16 levels", nested(16, {}), 0},
      {"17 levels", nested(17, {}), kScanTooManyEmbedded},
      {"an embedded Word document without its streams", nested(3, kWord97), kStgFileNotFound},
      {"an embedded picture", nested(2, kPaintbrush), 0},
      {"an embedded object of no known class", nested(2, kUnknown), kScanInvalidEmbedded},
      {"a top storage of no known class", Node::Storage("Root Entry", kUnknown, {}),
       kScanTypeNotAllowed},
      {"a top storage without class", Node::Storage("Root Entry", {}, {}), 0},
      {"a top storage without class holding a document with macros",
       Node::Storage("Root Entry", {},
                     {MakeWord97Document(Word97Fib(100, 2), TableWith(100, kEmptyCommands), true)}),
       kScanContainsMacros},
  };
  for (Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScanImage(cfbwriter::Write(c.document), false), c.rc);
  }
}

// Documents cut or changed in a field the scan reads: each is refused with its code, never read
// past its parts, and left as it was by a repair.
TEST(ScanOleDocumentTest, RefusesEveryMalformedDocumentWithItsCode) {
  const auto word97 = [](uint32_t at, uint32_t len, size_t fib_size = 1024) {
    Bytes fib = Word97Fib(at, len);
    fib.resize(fib_size);
    return cfbwriter::Write(MakeWord97Document(fib, TableWith(100, kEmptyCommands), false));
  };
  const auto workbook = [](const std::function<void(Biff&)>& fill) {
    Biff b;
    b.Bof(0x0600, 5);
    fill(b);
    b.Eof();
    return cfbwriter::Write(MakeExcelDocument(b.bytes(), false));
  };
  const auto formula = [&](const Bytes& tokens) {
    return workbook([&](Biff& b) { b.Formula(tokens); });
  };
  Layout layout;
  const Bytes good = cfbwriter::Write(
      MakeWord97Document(Word97Fib(100, 2, true, 5000), TableWith(100, kEmptyCommands), false),
      &layout);
  const auto broken = [&](const std::function<void(Bytes&)>& change) {
    Bytes b = good;
    change(b);
    return b;
  };
  struct Case {
    const char* what;
    Bytes image;
    int32_t rc;
  } cases[] = {
      {"text file", Bytes{'j', 'u', 's', 't', ' ', 't', 'e', 'x', 't', '\n'},
       kScanNotStructuredStorage},
      {"empty file", {}, kScanNotStructuredStorage},
      {"newer Office format (zip)", ReadFile(Samples() / "report.docx"), kScanNotStructuredStorage},
      {"compound file cut short", broken([](Bytes& b) { b.resize(b.size() / 2); }),
       kScanNotStructuredStorage},
      {"document stream chain that cycles",
       broken([&](Bytes& b) {
         const std::vector<uint32_t>& chain = layout.chains.at("WordDocument");
         cfbwriter::PutLe32(b, layout.FatEntryOffset(chain[4]), chain[1]);
       }),
       kScanNotStructuredStorage},
      {"directory that cycles",
       broken([&](Bytes& b) {
         const uint32_t top = cfbwriter::GetLe32(b, layout.EntryOffset(0) + 76);
         cfbwriter::PutLe32(b, layout.EntryOffset(top) + 68, top);
       }),
       kScanNotStructuredStorage},
      {"Word 97 identifier", broken([&](Bytes& b) {
         b[layout.StreamByteOffset("WordDocument", 0)] = 0x00;
       }),
       kScanWord97InvalidFormat},
      {"Word 97 command table past its stream", word97(590, 20), kScanWord97InvalidFormat},
      {"Word 97 command table position that wraps around", word97(0xFFFFFFF0, 0x20),
       kScanWord97InvalidFormat},
      {"Word 97 command table longer than its stream", word97(0, 0xFFFFFFFF),
       kScanWord97InvalidFormat},
      {"Word 97 information block cut short", word97(100, 2, 300), -1},
      {"Word 97 without its table stream",
       cfbwriter::Write(Node::Storage("Root Entry", kWord97,
                                      {Node::Stream("WordDocument", Word97Fib(100, 2))})),
       kStgFileNotFound},
      {"Word 95 identifier",
       cfbwriter::Write(Node::Storage("Root Entry", kWord95,
                                      {Node::Stream("WordDocument", Word97Fib(100, 2))})),
       kScanWord95InvalidFormat},
      {"Word 95 command table past its stream",
       cfbwriter::Write(MakeWord95Document(Word95Fib(1000, 100, {}))), kScanWord95InvalidFormat},
      {"record past the workbook stream",
       workbook([](Biff& b) {
         b.Add(0x0006, Bytes(30, 0));
         Put16(b.bytes(), b.bytes().size() - 32, 500);
       }),
       kScanBadArguments},
      {"formula longer than its record",
       workbook([](Biff& b) {
         Bytes data(22, 0);
         Put16(data, 20, 40);
         b.Add(0x0006, data);
       }),
       kScanBadArguments},
      {"formula record too short for its expression", workbook([](Biff& b) {
         b.Add(0x0006, Bytes(10, 0));
       }),
       kScanBadArguments},
      {"array record too short", workbook([](Biff& b) { b.Add(0x0221, Bytes(13, 0)); }),
       kScanBadArguments},
      {"token of no known size", formula({0x1E, 1, 0, 0x30}), kScanBadArguments},
      {"token past the expression", formula({0x24, 1, 0}), kScanBadArguments},
      {"string token longer than the expression", formula({0x17, 200, 0, 'a'}), kScanBadArguments},
      {"choice with more offsets than the expression", formula({0x19, 0x04, 0xFF, 0xFF, 0, 0}),
       kScanBadArguments},
      {"name longer than its record",
       workbook([](Biff& b) {
         Bytes data(15, 0);
         data[3] = 200;
         b.Add(0x0018, data);
       }),
       kScanBadArguments},
      {"object sub-record past its record",
       workbook([](Biff& b) { b.Add(0x005D, {0x15, 0x00, 0x40, 0x00, 1, 2}); }), kScanBadArguments},
      {"sheet entry too short", workbook([](Biff& b) { b.Add(0x0085, {1, 2, 3}); }),
       kScanBadArguments},
      {"first BOF without its version",
       cfbwriter::Write(MakeExcelDocument(Bytes{0x09, 0x08, 0x00, 0x00}, false)), kScanBadArguments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ScanImage(c.image, false), c.rc);
    Bytes after;
    EXPECT_EQ(ScanImage(c.image, true, &after), c.rc);
    EXPECT_EQ(after, c.image);
  }
}

TEST(ScanOleDocumentTest, RefusesInRepairAMacroSheetWhoseStreamPositionIsNoBof) {
  for (uint32_t position : {0xFFFFFFF0u, 4u, 3000u}) {
    SCOPED_TRACE(position);
    Biff b;
    b.Bof(0x0600, 5);
    const size_t sheet = b.BoundSheet(1, "Macro1");
    b.Eof();
    b.SetSheetPosition(sheet, position);
    const Bytes image = cfbwriter::Write(MakeExcelDocument(b.bytes(), false));
    EXPECT_EQ(ScanImage(image, false), kScanContainsMacros) << "only a repair writes there";
    Bytes after;
    EXPECT_EQ(ScanImage(image, true, &after), kScanBadArguments);
    EXPECT_EQ(after, image);
  }
}

TEST(ScanOleDocumentTest, SizesFormulaTokensByTheLayoutOfTheirFormat) {
  struct Case {
    const char* what;
    Bytes tokens;
    bool newer;
    int32_t rc;
  } cases[] = {
      {"empty expression", {}, true, 0},
      {"number, integer, bool, error", {0x1F, 0, 0, 0, 0, 0, 0, 0, 0, 0x1E, 1, 0, 0x1D, 1, 0x1C, 7},
       true, 0},
      {"operators", {0x03, 0x04, 0x05, 0x15, 0x16}, true, 0},
      {"newer reference (5 bytes)", {0x24, 0, 0, 0, 0}, true, 0},
      {"older reference (4 bytes)", {0x24, 0, 0, 0}, false, 0},
      {"newer reference read as older leaves a byte", {0x24, 0, 0, 0, 0}, false, kScanBadArguments},
      {"older name (15 bytes)", Bytes{0x23, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"newer 3-D area (11 bytes)", Bytes{0x3B, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, true, 0},
      {"older 3-D reference (18 bytes)",
       Bytes{0x3A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, false, 0},
      {"newer wide string", {0x17, 2, 1, 'a', 0, 'b', 0}, true, 0},
      {"older string", {0x17, 2, 'a', 'b'}, false, 0},
      {"choice with two offsets", {0x19, 0x04, 1, 0, 0, 0, 0, 0}, true, 0},
      {"value-class and array-class tokens", {0x44, 0, 0, 0, 0, 0x64, 0, 0, 0, 0}, true, 0},
      {"CALL as a plain function", {0x21, 150, 0}, true, kScanExcelCallRegister},
      {"command-marked variable call of REGISTER.ID", {0x62, 1, 0x0B, 0x81}, true,
       kScanExcelCallRegister},
      {"other function", {0x41, 151, 0}, true, 0},
      {"tokens past 0x80", {0x80}, true, kScanBadArguments},
      {"a reserved base token", {0x18, 0, 0, 0, 0}, true, kScanBadArguments},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(WalkFormulaTokens(c.tokens, c.newer), c.rc);
  }
}

TEST(ScanOleDocumentTest, TellsWhyAFileCannotBeScanned) {
  EXPECT_EQ(ScanOleDocument((contentchecktest::TestFolder() / "missing.doc").c_str(), 0),
            kStgFileNotFound);
  EXPECT_EQ(ScanOleDocument(contentchecktest::TestFolder().c_str(), 0), kStgAccessDenied);
  // The scanners are made again after a release.
  ReleaseOfficeScanners();
  EXPECT_EQ(ScanImage(cfbwriter::Write(MakeWord97Document(Word97Fib(100, 2),
                                                      TableWith(100, kEmptyCommands), true)),
                      false),
            kScanContainsMacros);
}

}  // namespace
