#include "services/contentcheck/ScanFileContent.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "qelglbl/transport/UICallbacks.h"
#include "services/contentcheck/ContentCheckTestSupport.h"
#include "services/contentcheck/OfficeDocumentTestSupport.h"

namespace {

using contentchecktest::Bytes;
using contentchecktest::ReadFile;
using contentchecktest::Samples;
using contentchecktest::TestFolder;
using contentchecktest::WriteFile;

class ScanFileContentTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { RegisterContentScanners(); }
  void TearDown() override { FillDefaultUICallbacks(GetUICallbacks()); }
};

struct Outcome {
  int32_t rc;
  int32_t value;
  int64_t position;
};

Outcome Check(const std::string& path, uint32_t policy, const SafeFileType* types = nullptr,
              int32_t count = 0) {
  ContentCheckRequest request;
  request.path = path.c_str();
  request.policy = policy;
  ContentCheckFinding finding;
  const int32_t rc = CheckFileContent(request, types, count, &finding);
  return {rc, finding.value, finding.position};
}

std::string Copy(const std::string& sample, const std::string& as) {
  return WriteFile(as, ReadFile(Samples() / sample));
}

// A minimal Windows executable header: "MZ" (or |mark|), the PE header's position at 0x3C, and
// the signature there.
Bytes Executable(uint32_t pe_at, const char* mark = "MZ") {
  Bytes exe(pe_at + 24 > 64 ? pe_at + 24 : 64, 0);
  exe[0] = static_cast<uint8_t>(mark[0]);
  exe[1] = static_cast<uint8_t>(mark[1]);
  officetest::Put32(exe, 0x3C, pe_at);
  if (pe_at + 4 <= exe.size()) {
    std::memcpy(&exe[pe_at], "PE\0\0", 4);
  }
  return exe;
}

// A GIF file of |size| bytes with |inside| at |at|.
Bytes GifWith(size_t size, size_t at, const Bytes& inside) {
  Bytes gif = ReadFile(Samples() / "image.gif");
  gif.resize(size, 0x55);
  std::copy(inside.begin(), inside.end(), gif.begin() + static_cast<std::ptrdiff_t>(at));
  return gif;
}

TEST_F(ScanFileContentTest, AcceptsOrRefusesFilesByWhatTheyAreAndWhatTheyAreNamed) {
  std::string text(5000, 'a');
  text[2499] = '\0';
  Bytes exe_copy = ReadFile("/proc/self/exe");
  struct Case {
    const char* what;
    std::string path;
    uint32_t policy;
    Outcome expected;
  } cases[] = {
      {"a GIF named .gif", Copy("image.gif", "photo.gif"), kPolicyVirusFree, {0, -1, -1}},
      {"a PNG named .gif", Copy("image.png", "png.gif"), kPolicyVirusFree, {kScanContentMismatch, -1, -1}},
      {"a PNG, which no rule takes", Copy("image.png", "image.png"), kPolicyVirusFree,
       {kScanTypeNotAllowed, -1, -1}},
      {"a Windows bitmap", Copy("image.bmp", "image.BMP"), kPolicyVirusFree, {0, -1, -1}},
      {"a big-endian TIFF", Copy("image_be.tif", "a.tif"), kPolicyVirusFree, {0, -1, -1}},
      {"a little-endian TIFF named .tiff", Copy("image_le.tif", "a.tiff"), kPolicyVirusFree, {0, -1, -1}},
      {"a JPEG", Copy("photo.jpg", "photo.jpg"), kPolicyVirusFree, {kScanTypeNotAllowed, -1, -1}},
      {"a GIF in a Text Only safe", Copy("image.gif", "p2.gif"), kPolicyTextOnly,
       {kScanTypeNotAllowed, -1, -1}},
      {"no policy", Copy("image.png", "p3.gif"), 0, {0, -1, -1}},
      {"a missing file", (TestFolder() / "missing.gif").string(), kPolicyVirusFree,
       {kScanOpenFailed, -1, -1}},
      {"an empty file", WriteFile("empty.gif", Bytes{}), kPolicyVirusFree, {0, -1, -1}},
      {"UTF-8 text", Copy("utf8.txt", "a.txt"), kPolicyTextOnly, {0, -1, -1}},
      {"UTF-16 text longer than a piece", Copy("long_utf16.txt", "b.txt"), kPolicyTextOnly, {0, -1, -1}},
      {"Latin-1 text in a log", Copy("latin1.txt", "c.log"), kPolicyVirusFree, {0, -1, -1}},
      {"EBCDIC text without extension", Copy("ebcdic.txt", "EBCDIC"), kPolicyTextOnly, {0, -1, -1}},
      {"old end-of-file mark at the end", WriteFile("eof.txt", "text\x1A"), kPolicyTextOnly, {0, -1, -1}},
      {"old end-of-file mark in the middle", WriteFile("mid.txt", "te\x1Axt"), kPolicyTextOnly,
       {kScanContentMismatch, 0x1A, 3}},
      {"a zero byte at 2,500", WriteFile("report.TXT", text), kPolicyTextOnly,
       {kScanContentMismatch, 0, 2500}},
      {"a zero byte in the last piece of a long text",
       WriteFile("late.txt", std::string(20000, 'b') + std::string(1, '\0') + "end"),
       kPolicyTextOnly, {kScanContentMismatch, 0, 20001}},
      {"text that starts like an MP3 frame", WriteFile("mp3.txt", "\xFF\xFB" " almost text\n"),
       kPolicyTextOnly, {0, -1, -1}},
      {"an MPEG audio mark that is no MP3", WriteFile("mp.txt", "\xFF\xF0" " almost text\n"),
       kPolicyTextOnly, {kScanContentMismatch, -1, -1}},
      {"our own program without extension", "/proc/self/exe", kPolicyTextOnly,
       {kScanContentMismatch, 0x7F, 1}},
      {"our own program named .gif", WriteFile("prog.gif", exe_copy), kPolicyVirusFree,
       {kScanContentMismatch, 0x7F, 1}},
      {"a newer Word document", Copy("report.docx", "report.docx"), kPolicyVirusFree,
       {kScanTypeNotAllowed, -1, -1}},
      {"a text named .doc", WriteFile("text.doc", "just text\n"), kPolicyVirusFree,
       {kScanNotStructuredStorage, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Outcome o = Check(c.path, c.policy);
    EXPECT_EQ(o.rc, c.expected.rc);
    EXPECT_EQ(o.value, c.expected.value);
    EXPECT_EQ(o.position, c.expected.position);
  }
}

TEST_F(ScanFileContentTest, FindsAWindowsExecutableHiddenInAFile) {
  struct Case {
    const char* what;
    Bytes file;
    int32_t rc;
  } cases[] = {
      {"in the first 16 KB", GifWith(4000, 1000, Executable(0x80)), kScanEmbeddedExecutable},
      {"with a lower-case mark", GifWith(4000, 1000, Executable(0x80, "mz")), kScanEmbeddedExecutable},
      {"far into the file", GifWith(100000, 70001, Executable(0x100)), kScanEmbeddedExecutable},
      {"where two steps overlap", GifWith(40000, 16330, Executable(0x40)), kScanEmbeddedExecutable},
      {"near a step's end, its header in the next step", GifWith(40000, 16290, Executable(0xF0)),
       kScanEmbeddedExecutable},
      {"its header 16 KB after the mark", GifWith(40000, 500, Executable(16384)),
       kScanEmbeddedExecutable},
      {"its header further than 16 KB", GifWith(40000, 500, Executable(16388)), 0},
      // A position with the top bit set reads as a large unsigned value, never as a step back.
      {"a header position that would point backwards",
       [] {
         Bytes f = GifWith(4000, 2000, Executable(0x80));
         officetest::Put32(f, 2000 + 0x3C, 0xFFFFFC18);  // -1000
         std::memcpy(&f[1000], "PE\0\0", 4);
         return f;
       }(),
       0},
      {"a mark without signature", GifWith(4000, 1000, Executable(0x80, "MX")), 0},
      {"a decoy whose header lies past the end, then an executable",
       [] {
         Bytes f = GifWith(3000, 300, Executable(0x80));
         Bytes decoy = {'M', 'Z'};
         decoy.resize(64, 0);
         officetest::Put32(decoy, 0x3C, 16000);
         std::copy(decoy.begin(), decoy.end(), f.begin() + 100);
         return f;
       }(),
       kScanEmbeddedExecutable},
      {"a file too short to be searched", GifWith(260, 40, Executable(0x40)), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Check(WriteFile("exe.gif", c.file), kPolicyVirusFree).rc, c.rc);
  }
}

TEST_F(ScanFileContentTest, ChecksDataInMemoryAndBlocksAsTextOnly) {
  const std::string text = "plain text in memory\n";
  const std::string binary("bin\0ary", 7);
  std::string file(200, 'x');
  file[120] = '\x01';
  const std::string path = WriteFile("block.txt", file);
  struct Case {
    const char* what;
    const char* path;
    const std::string* data;
    int64_t offset;
    int64_t size;
    Outcome expected;
  } cases[] = {
      {"text in memory", "notes.txt", &text, -1, -1, {0, -1, -1}},
      {"binary in memory", "notes.txt", &binary, -1, -1, {kScanContentMismatch, 0, 4}},
      {"a GIF in memory", "photo.gif", &text, -1, -1, {kScanBlockNotTextRule, -1, -1}},
      {"an Office document in memory", "report.doc", &text, -1, -1, {kScanBlockNotTextRule, -1, -1}},
      {"a block of text", path.c_str(), nullptr, 0, 100, {0, -1, -1}},
      {"a block holding the control byte", path.c_str(), nullptr, 100, 50,
       {kScanContentMismatch, 1, 21}},
      {"a block to the end", path.c_str(), nullptr, 150, -1, {0, -1, -1}},
      {"a block past the end", path.c_str(), nullptr, 201, 10, {kScanBlockUnreachable, -1, -1}},
      {"a block at the end", path.c_str(), nullptr, 200, 10, {0, -1, -1}},
      {"a block of a GIF", "photo.gif", nullptr, 0, 10, {kScanBlockNotTextRule, -1, -1}},
      {"a negative block offset", path.c_str(), nullptr, -7, -1, {kScanBadArguments, -1, -1}},
      {"neither file nor data", nullptr, nullptr, -1, -1, {kScanBadArguments, -1, -1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ContentCheckRequest request;
    request.path = c.path;
    request.policy = kPolicyTextOnly | kPolicyVirusFree;
    if (c.data != nullptr) {
      request.data = c.data->data();
      request.data_len = static_cast<int64_t>(c.data->size());
    }
    request.block_offset = c.offset;
    request.block_size = c.size;
    ContentCheckFinding finding;
    EXPECT_EQ(CheckFileContent(request, nullptr, 0, &finding), c.expected.rc);
    EXPECT_EQ(finding.value, c.expected.value);
    EXPECT_EQ(finding.position, c.expected.position);
  }
}

TEST_F(ScanFileContentTest, ChecksTheLayoutOfLinkFiles) {
  const std::string good = "[Tessaly Link]\nVaultId=7\nSafeName=Main\nObjectName=a.txt\n";
  struct Case {
    const char* what;
    std::string text;
    int32_t rc;
  } cases[] = {
      {"four lines", good, 0},
      {"four lines, the last without line feed", good.substr(0, good.size() - 1), 0},
      {"carriage returns", "[Tessaly Link]\r\nVaultId=7\r\nSafeName=M\r\nObjectName=x\r\n", 0},
      {"a fifth line", good + "Extra=1\n", kScanContentMismatch},
      {"an empty fifth line", good + "\n", kScanContentMismatch},
      {"lines out of order", "[Tessaly Link]\nSafeName=M\nVaultId=7\nObjectName=x\n",
       kScanContentMismatch},
      {"three lines", "[Tessaly Link]\nVaultId=7\nSafeName=M\n", kScanContentMismatch},
      {"a line longer than 510 characters",
       "[Tessaly Link]\nVaultId=" + std::string(600, '7') + "\nSafeName=M\nObjectName=x\n",
       kScanContentMismatch},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(Check(WriteFile("link.tsl", c.text), kPolicyTextOnly).rc, c.rc);
  }
}

TEST_F(ScanFileContentTest, ScansOfficeDocumentsByTheirRule) {
  using namespace officetest;
  const Bytes with_macros = cfbwriter::Write(
      MakeWord97Document(Word97Fib(100, 2), TableWith(100, {0xFF, 0x40}), true));
  const std::string doc = WriteFile("macros.doc", with_macros);
  EXPECT_EQ(Check(doc, kPolicyVirusFree).rc, kScanContainsMacros);
  const std::string xls = WriteFile("book.xls", cfbwriter::Write(MakeExcelDocument(Workbook(), false)));
  EXPECT_EQ(Check(xls, kPolicyVirusFree).rc, 0);
  // Repair mode cleans the file in place.
  ContentCheckRequest request;
  request.path = doc.c_str();
  request.policy = kPolicyVirusFree;
  request.repair = true;
  EXPECT_EQ(CheckFileContent(request, nullptr, 0, nullptr), kScanContainsMacros);
  EXPECT_EQ(Check(doc, kPolicyVirusFree).rc, 0);
  EXPECT_EQ(std::filesystem::file_size(doc), with_macros.size());
  // A safe that handles the newer format like the older one sends it to the Office scan.
  SafeFileType alias{};
  std::strcpy(alias.name, "DOC");
  std::strcpy(alias.second, "DOCX");
  alias.kind = kSafeFileTypeAlias;
  EXPECT_EQ(Check(Copy("report.docx", "r.docx"), kPolicyVirusFree, &alias, 1).rc,
            kScanNotStructuredStorage);
}

// The safe's list through the user-interface callbacks, as the operations layer answers them.
SafeFileType* g_list = nullptr;
int g_count = 0;
int g_freed = 0;
char* GiveList(void*, Comm_server_block*, int* out_count) {
  *out_count = g_count;
  if (g_list == nullptr) {
    return nullptr;
  }
  auto* copy = new SafeFileType[static_cast<size_t>(g_count)];
  std::copy(g_list, g_list + g_count, copy);
  return reinterpret_cast<char*>(copy);
}
void FreeList(char* list) {
  ++g_freed;
  delete[] reinterpret_cast<SafeFileType*>(list);
}

TEST_F(ScanFileContentTest, AsksTheSafesFileTypesThroughTheCallbacks) {
  const std::string gif = Copy("image.gif", "cb.gif");
  const std::string txt = Copy("utf8.txt", "cb.txt");
  int32_t value = 0;
  int64_t position = 0;
  // The default callback has no list to give.
  EXPECT_EQ(ScanFileContent(gif.c_str(), nullptr, 0, kPolicyVirusFree, 0, &value, &position,
                            nullptr, nullptr, -1, -1),
            kScanNoFileTypeList);
  EXPECT_EQ(IsFileTypeAllowed(kPolicyVirusFree, gif.c_str(), nullptr, nullptr), 0);

  SafeFileType only_text[1] = {};
  std::strcpy(only_text[0].name, "TXT");
  only_text[0].kind = kSafeFileTypeBuiltIn;
  g_list = only_text;
  g_count = 1;
  g_freed = 0;
  GetUICallbacks()->pfnUIGetSafeFileTypes = &GiveList;
  GetUICallbacks()->pfnUIFreeText = &FreeList;
  EXPECT_EQ(ScanFileContent(gif.c_str(), nullptr, 0, kPolicyVirusFree, 0, &value, &position,
                            nullptr, nullptr, -1, -1),
            kScanTypeNotAllowed);
  EXPECT_EQ(ScanFileContent(txt.c_str(), nullptr, 0, kPolicyVirusFree, 0, &value, &position,
                            nullptr, nullptr, -1, -1),
            0);
  EXPECT_EQ(IsFileTypeAllowed(kPolicyTextOnly, txt.c_str(), nullptr, nullptr), 1);
  EXPECT_EQ(IsFileTypeAllowed(kPolicyTextOnly, gif.c_str(), nullptr, nullptr), 0);
  EXPECT_EQ(g_freed, 4) << "every list is given back";
  // A failed fetch of the vault's suffixes.
  g_list = nullptr;
  g_count = -1;
  EXPECT_EQ(ScanFileContent(txt.c_str(), nullptr, 0, kPolicyVirusFree, 0, &value, &position,
                            nullptr, nullptr, -1, -1),
            kScanNoFileTypeList);
  // Without a policy the list is not even asked for.
  g_freed = 0;
  g_list = only_text;
  g_count = 1;
  EXPECT_EQ(ScanFileContent(gif.c_str(), nullptr, 0, 0, 0, &value, &position, nullptr, nullptr,
                            -1, -1),
            0);
  EXPECT_EQ(g_freed, 0);
}

TEST_F(ScanFileContentTest, WritesTheMessageOfEveryResult) {
  const std::string store_vf = "QELCM069S Unable to store object a.doc into a Virus Free Safe.";
  const std::string get_to = "QELCM070S Cannot retrieve object a.doc from the Text Only Safe.";
  const std::string long_name = "0123456789" + std::string(50, 'm') + "abcdefghijklmnopqrst.txt";
  struct Case {
    int32_t code;
    int storing;
    uint32_t policy;
    int32_t value;
    int64_t position;
    const char* name;
    std::string text;
  } cases[] = {
      {kScanContainsMacros, 1, 1, -1, -1, "a.doc", store_vf + "\nThis file contains macros."},
      {kScanTypeNotAllowed, 1, 1, -1, -1, "a.doc",
       store_vf + "\nThis type of file is not allowed. Store this file in a regular Safe."},
      {kScanTypeNotAllowed, 0, 2, -1, -1, "a.doc", get_to + "\nThis type of file is not allowed."},
      {kScanContentMismatch, 0, 2, 0x1A, 3, "a.doc",
       get_to + "\nThe contents of the file do not match its type.\nBinary character found at "
                "offset 3 in the file, character hex value is 0x1A."},
      {kScanEmbeddedExecutable, 0, 2, -1, -1, "a.doc",
       get_to + "\nThe contents of the file do not match its type."},
      {kScanNotStructuredStorage, 1, 1, -1, -1, "a.doc",
       store_vf + "\nThis file is an Office Document that contains an invalid format."},
      {kScanExcelCallRegister, 1, 1, -1, -1, "a.doc",
       store_vf + "\nThis file is a Microsoft Excel document that contains unacceptable Worksheet "
                  "functions (either CALL or REGISTER.ID)."},
      {kScanTypeNotSupported, 1, 1, -1, -1, "a.doc",
       store_vf + "Scanning Type requested is not supported on this operating system, Use Text "
                  "Only scan."},
      {kScanExcel97Advisory, 1, 1, -1, -1, "a.doc",
       "Excel files are not acceptable in the Virus Free Safe with the currently installed version "
       "of Microsoft Excel 97.\n\nInstall the patch that Microsoft Security Bulletin MS00-051 "
       "describes, then try again."},
      {kScanExcel2000Advisory, 0, 1, -1, -1, "a.doc",
       "Excel files cannot be retrieved from the Virus Free Safe with the currently installed "
       "version of Microsoft Excel 2000.\n\nInstall the patch that Microsoft Security Bulletin "
       "MS00-051 describes, then try again."},
      {kStgFileNotFound, 1, 1, -1, -1, "a.doc",
       store_vf + "\n\nAn error occured while scanning the file.\nInternal code: 0x80030002"},
      {kScanBadArguments, 1, 1, -1, -1, "a.doc",
       store_vf + "\n\nAn error occured while scanning the file.\nInternal code: 0x8304000f"},
      {-1, 1, 1, -1, -1, "a.doc",
       store_vf + "\n\nAn error occured while scanning the file.\nInternal code: 0xffffffff"},
      {kScanContainsMacros, 1, 1, -1, -1, long_name.c_str(),
       "QELCM069S Unable to store object 0123456789...mmmmmmmmmmmmmmmmmmmmmmmmmmmmmmmm"
       "abcdefghijklmnopqrst.txt into a Virus Free Safe.\nThis file contains macros."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    char buffer[1024];
    EXPECT_EQ(ScanResultToMessage(c.code, c.storing, c.policy, c.value, c.position, buffer,
                                  sizeof buffer, c.name),
              0);
    EXPECT_EQ(std::string(buffer), c.text);
  }
  // A buffer too small gets what fits.
  char small[20];
  EXPECT_EQ(ScanResultToMessage(kScanContainsMacros, 1, 1, -1, -1, small, sizeof small, "a.doc"),
            1);
  EXPECT_EQ(std::string(small), store_vf.substr(0, 19));
}

TEST_F(ScanFileContentTest, AFailedSuffixFetchSaysSoWithTheVaultsName) {
  char buffer[512];
  CNBGError::Current().Clear();
  EXPECT_EQ(ScanResultToMessage(kScanNoFileTypeList, 1, 1, -1, -1, buffer, sizeof buffer, "a.gif",
                                "Main"),
            0);
  EXPECT_EQ(std::string(buffer),
            "QELCM069S Unable to store object a.gif into a Virus Free Safe.\n"
            "NBSVM023E Failed to get virus free suffixes for Vault [Main]");
  // The vault manager's own record names the vault it asked.
  CNBGError::Current().SetErrorNoLog("NBSVM023E", "Vault7");
  EXPECT_EQ(ScanResultToMessage(kScanNoFileTypeList, 0, 2, -1, -1, buffer, sizeof buffer, "a.gif"),
            0);
  EXPECT_EQ(std::string(buffer),
            "QELCM070S Cannot retrieve object a.gif from the Text Only Safe.\n"
            "NBSVM023E Failed to get virus free suffixes for Vault [Vault7]");
  CNBGError::Current().Clear();
}

}  // namespace
