#include "nimbrageneric/parms/CNBGParmsStreamFile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "ParmsTestUtil.h"
#include "nimbrageneric/parms/CNBGParmsDescriptor.h"
#include "nimbrageneric/parms/CNBGParmsException.h"
#include "testsupport/FreedBytesWatch.h"

namespace {

using parms_test::CodeOf;
using parms_test::MakeStream;
using parms_test::ReadBytes;
using parms_test::TempDir;
using parms_test::TestData;
using parms_test::WriteBytes;

std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') {
      out += '\r';
    }
    out += c;
  }
  return out;
}

// The schema of testdata/parms_vault.conf.
class VaultSchema {
 public:
  VaultSchema() : m_root("Vault.conf") {
    CNBGParmStringAttr* name = m_root.AddStringParm("VaultName", true);
    name->AllowBlanks();
    name->SetMaxLength(28);
    m_root.AddIPParm("Address", false, true)->SetMaxValues(32);
    m_root.AddNumericParm("Port", false, 1, 65535, 1858);
    m_root.AddNumericParm("Timeout", false, 1, 3600, 30);
    m_root.AddNumericParm("Retries", false, 0, 10, 3);
    auto* proxy = new CNBGParmsDescriptor("Vault.conf", "Proxy", kParmsSectionNamed);
    proxy->AddChoiceParm("Type", false, "HTTP,SOCKS");
    proxy->AddStringParm("ProxyAddress", false)->AllowCommas();
    m_root.AddSection(proxy);
    m_root.AddSection(new CNBGParmsDescriptor("Vault.conf", "Empty", kParmsSectionNamed));
    for (const char* section : {"Tunnel", "Failover"}) {
      auto* node = new CNBGParmsDescriptor("Vault.conf", section, kParmsSectionNamed);
      node->AddYesNoParm("Enabled", false, false);
      m_root.AddSection(node);
    }
  }
  const CNBGParmsDescriptor* Get() const { return &m_root; }

 private:
  CNBGParmsDescriptor m_root;
};

TEST(CNBGParmsStreamFileTest, ParseLineTakesNamesValuesAndSections) {
  const struct {
    const char* line;
    ParmsLine::Kind kind;
    const char* name;   // parameter or section name
    const char* value;  // value text
  } kCases[] = {
      {"Key = Value", ParmsLine::kParameter, "Key", "Value"},
      {"Key=Value\r\n", ParmsLine::kParameter, "Key", "Value"},
      {"My Key=1", ParmsLine::kParameter, "My Key", "1"},
      {"\tKey\t=\tv\t", ParmsLine::kParameter, "Key", "v"},  // TAB reads as a blank
      {"  Key = \"a b\"  # c", ParmsLine::kParameter, "Key", "\"a b\""},
      {"Key=a # b", ParmsLine::kParameter, "Key", "a"},
      {"Key=\"a # b\"", ParmsLine::kParameter, "Key", "\"a # b\""},
      {"Key=a b , c", ParmsLine::kParameter, "Key", "a b , c"},
      {"x=[a]", ParmsLine::kParameter, "x", "[a]"},
      {"a[b=1", ParmsLine::kParameter, "a[b", "1"},
      {"[ A ]", ParmsLine::kSectionStart, "A", ""},
      {"[A] x=1", ParmsLine::kSectionStart, "A", ""},  // anything after the header is ignored
      {"[A] # note", ParmsLine::kSectionStart, "A", ""},
      {"[a]b]", ParmsLine::kSectionStart, "a]b", ""},  // the last close mark wins
      {"[]", ParmsLine::kSectionStart, "", ""},
      {"[ ]", ParmsLine::kSectionStart, "", ""},
      {"", ParmsLine::kComment, "", ""},
      {"   \t ", ParmsLine::kComment, "", ""},
      {"# Key=1", ParmsLine::kComment, "", ""},
  };
  TempDir dir;
  auto stream = MakeStream(dir.File("x.conf"), true);
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    const ParmsLine parsed = stream->ParseLine(c.line);
    EXPECT_EQ(parsed.kind, c.kind);
    if (c.kind == ParmsLine::kSectionStart) {
      EXPECT_STREQ(parsed.sectionName.Cstr(), c.name);
    } else {
      EXPECT_STREQ(parsed.parmName.Cstr(), c.name);
      EXPECT_STREQ(parsed.valueText.Cstr(), c.value);
    }
  }
  EXPECT_STREQ(stream->ParseLine("  Key=1\r\n").rawLine.Cstr(), "  Key=1");
}

TEST(CNBGParmsStreamFileTest, MalformedLinesRaiseTheirCodeWithTheLine) {
  const struct {
    const char* line;
    int code;
  } kCases[] = {
      {"\"Key\"=1", kParmsErrQuoteBeforeName},
      {"[A\"B]", kParmsErrQuoteBeforeName},  // no quotes on a section line
      {"Ke\"y\"=1", kParmsErrQuoteInName},
      {"=1", kParmsErrMissingName},
      {"Key=a=b", kParmsErrSecondAssignment},
      {"Key=\"abc", kParmsErrOpenQuotes},
      {"[Section", kParmsErrMissingSectionClose},
      {"[A#B]", kParmsErrMissingSectionClose},  // the comment hides the close mark
      {"Key", kParmsErrMissingValue},
      {"Key=", kParmsErrMissingValue},
      {"Key=  # nothing", kParmsErrMissingValue},
      {"Key=a,,b", kParmsErrEmptyListElement},
      {"Key=,a", kParmsErrEmptyListElement},
      {"Key=a,", kParmsErrEmptyListElement},
      {"Key=\"\"", kParmsErrEmptyQuotes},
      {"Key=\"a\"b", kParmsErrTextAfterQuote},
      {"Key=a\"b\"", kParmsErrQuoteInValue},
  };
  TempDir dir;
  const std::string path = dir.File("bad.conf");
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.line);
    WriteBytes(path, std::string("# a good first line\n") + c.line + "\nNext=1\n");
    auto stream = MakeStream(path, true);
    std::string reason;
    EXPECT_EQ(CodeOf([&] { stream->Load(); }, &reason), c.code);
    EXPECT_NE(reason.find("Parms file [" + path + "] line [2]"), std::string::npos) << reason;
    // The tree keeps what came before the failing line, and the stream counts as loaded.
    EXPECT_TRUE(stream->IsLoaded());
    EXPECT_EQ(stream->GetRoot().GetEntries().size(), 1u);
  }
}

// A vault's addresses are read as the user wrote them: a blank before a separator loses no
// address, and two addresses with only a blank between them are refused with the line named,
// never read as the first alone.
TEST(CNBGParmsStreamFileTest, ListsWithBlanksLoseNoElement) {
  TempDir dir;
  const std::string path = dir.File("vault.conf");
  VaultSchema schema;
  WriteBytes(path, "VaultName=Main Vault\nAddress=10.0.0.1 ,10.0.0.2 ; 10.0.0.3\n");
  auto stream = MakeStream(path, true);
  stream->SetDescriptor(schema.Get());
  ASSERT_EQ(stream->Load(), 0);
  ASSERT_EQ(stream->Validate(), 0);
  EXPECT_EQ(stream->FindParm("\\Address")->GetCount(), 3u);
  MuscleString name;
  EXPECT_EQ(stream->GetStringValue("\\VaultName", name), 0);
  EXPECT_STREQ(name.Cstr(), "Main Vault");

  const struct {
    const char* text;
    const char* line;
  } kRefused[] = {
      {"VaultName=Main\nAddress=10.0.0.1 10.0.0.2\n", "line [2]"},
      // Two values for a parameter that takes one: the second is not dropped.
      {"VaultName=Main\n[Proxy]\nProxyAddress=\"a,b\" , c\n", "line [3]"},
  };
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.text);
    WriteBytes(path, c.text);
    auto refused = MakeStream(path, true);
    refused->SetDescriptor(schema.Get());
    std::string reason;
    EXPECT_NE(CodeOf(
                  [&] {
                    refused->Load();
                    refused->Validate();
                  },
                  &reason),
              -1);
    EXPECT_NE(reason.find(c.line), std::string::npos) << reason;
  }
}

// Reading a file that holds secrets gives no memory back with a secret still in it: not the
// stdio buffer, not the line buffer (also when a long line makes it grow), not the copies the
// parse makes, not the parsed tree when it goes.
TEST(CNBGParmsStreamFileTest, ALoadLeavesNoSecretInFreedMemory) {
  if (!freedbytes::Available()) {
    GTEST_SKIP() << "the sanitizer build keeps its own allocator";
  }
#define PARMS_SECRET_MARKER "Parms-Secret-Marker-93d2a7"
  // Long values, so that every copy of them leaves the strings' inline room for the heap.
#define PARMS_SECRET \
  PARMS_SECRET_MARKER "qqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqqq"
  TempDir dir;
  const std::string path = dir.File("app.cred");
  {
    // Written from the stack, so that no block of the test's own goes back to the heap with
    // the secret in it and is then handed to the load.
    char text[8192];
    char comment[3001];
    memset(comment, '#', sizeof comment - 1);
    comment[sizeof comment - 1] = '\0';
    const int len =
        snprintf(text, sizeof text,
                 "# credential file\nUsername=alice\nPassword=%s\nKeys=\"%s\" ; %s, b\n"
                 "%s%s\n[Extra]\nNote=%s\n",
                 PARMS_SECRET, PARMS_SECRET, PARMS_SECRET, comment, PARMS_SECRET, PARMS_SECRET);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text, static_cast<size_t>(len)), len);
    ::close(fd);
    explicit_bzero(text, sizeof text);
  }
  auto stream = MakeStream(path, false);
  freedbytes::Start(PARMS_SECRET_MARKER);
  const int loaded = stream->Load();
  const size_t left_behind = freedbytes::Stop();
  ASSERT_EQ(loaded, 0);
  EXPECT_EQ(left_behind, 0u) << "blocks freed with the secret in them";
  EXPECT_EQ(stream->FindParm("\\Keys")->GetCount(), 3u);
  EXPECT_STREQ(stream->FindParm("\\Password")->GetTexts().at(0).Cstr(), PARMS_SECRET);
  // Nor does the tree when it goes, whether with the stream or by a load from scratch.
  freedbytes::Start(PARMS_SECRET_MARKER);
  ASSERT_EQ(stream->Load(), 0);
  stream.reset();
  EXPECT_EQ(freedbytes::Stop(), 0u) << "blocks of the parsed tree freed with the secret in them";
}

TEST(CNBGParmsStreamFileTest, CommentsOnlyFileIsSavedBackWithCrLf) {
  TempDir dir;
  const std::string original = ReadBytes(TestData("parms_comments.conf"));
  const std::string path = dir.File("comments.conf");
  WriteBytes(path, original);
  CNBGParmsDescriptor schema("Vault.conf");
  auto stream = MakeStream(path, true);
  stream->SetDescriptor(&schema);
  stream->Load();
  stream->Validate();
  EXPECT_EQ(stream->GetLineCounter(), 7);
  stream->Save();
  EXPECT_EQ(ReadBytes(path), WithCrLf(original));

  // A file that already has CR LF line ends is written back byte for byte.
  stream->Load();
  stream->Validate();
  stream->Save();
  EXPECT_EQ(ReadBytes(path), WithCrLf(original));
}

TEST(CNBGParmsStreamFileTest, SampleFileReadsAndSavesAsExpected) {
  TempDir dir;
  const std::string path = dir.File("vault.conf");
  WriteBytes(path, ReadBytes(TestData("parms_vault.conf")));
  VaultSchema schema;
  auto stream = MakeStream(path, true);
  stream->SetDescriptor(schema.Get());
  ASSERT_EQ(stream->Load(), 0);
  ASSERT_EQ(stream->Validate(), 0);

  MuscleString text;
  EXPECT_EQ(stream->GetStringValue("\\VaultName", text), 0);
  EXPECT_STREQ(text.Cstr(), "Main Vault");
  EXPECT_EQ(stream->FindParm("\\address")->GetCount(), 3u);
  EXPECT_EQ(stream->GetStringValue("\\PROXY\\ProxyAddress", text), 0);
  EXPECT_STREQ(text.Cstr(), "a,b");
  int32_t number = 0;
  EXPECT_EQ(stream->GetNumericValue("\\Port", number), 0);
  EXPECT_EQ(number, 1858);
  EXPECT_EQ(stream->GetNumericValue("\\Retries", number), 0);  // the schema's default
  EXPECT_EQ(number, 3);
  bool flag = false;
  EXPECT_EQ(stream->GetYesNoValue("\\Tunnel\\Enabled", flag), 0);
  EXPECT_TRUE(flag);
  flag = true;
  EXPECT_EQ(stream->GetYesNoValue("\\Failover\\Enabled", flag), 0);  // section added, defaulted
  EXPECT_FALSE(flag);
  CNBGIP ip;
  EXPECT_EQ(stream->GetIPValue("\\Address", ip), 0);
  EXPECT_EQ(ip.GetOctets(), (std::vector<int32_t>{10, 0, 0, 1}));

  // Inline comments, blanks around "=", the TAB indentation, the section without entries and
  // the defaults do not survive; comments, blank lines and blank indentation do.
  stream->Save();
  EXPECT_EQ(ReadBytes(path), ReadBytes(TestData("parms_vault_saved.conf")));
}

TEST(CNBGParmsStreamFileTest, AwkwardValuesSurviveSaveAndReload) {
  const char* kValues[] = {"a b", "x=y", "h#sh", "c,d", "e;f", " lead", "trail ", "[s]", "\\"};
  TempDir dir;
  const std::string path = dir.File("cred.cred");
  CNBGParmsDescriptor schema("CredFileFromFactory");
  {
    auto stream = MakeStream(path, false);
    stream->SetDescriptor(&schema);
    int i = 0;
    for (const char* value : kValues) {
      stream->SetStringValue(("\\Key" + std::to_string(i++)).c_str(), 1, value, true);
    }
    stream->Save();
  }
  auto stream = MakeStream(path, false);
  stream->SetDescriptor(&schema);
  stream->Load();
  stream->Validate();
  int i = 0;
  for (const char* value : kValues) {
    SCOPED_TRACE(value);
    MuscleString text;
    const CNBGParmValue* entry = stream->FindParm(("\\Key" + std::to_string(i++)).c_str());
    ASSERT_NE(entry, nullptr);
    ASSERT_EQ(entry->GetCount(), 1u);
    EXPECT_EQ(entry->GetValidText(1, text), 0);
    EXPECT_STREQ(text.Cstr(), value);
  }
}

TEST(CNBGParmsStreamFileTest, UnwritableValuesFailTheSaveAndKeepTheFile) {
  const char* kValues[] = {"say \"hi\"", "tab\there", "two\nlines"};
  TempDir dir;
  const std::string path = dir.File("cred.cred");
  WriteBytes(path, "Old=1\n");
  CNBGParmsDescriptor schema("CredFileFromFactory");
  for (const char* value : kValues) {
    SCOPED_TRACE(value);
    auto stream = MakeStream(path, false);
    stream->SetDescriptor(&schema);
    stream->Load();
    stream->Validate();
    stream->SetStringValue("\\New", 1, value, true);
    EXPECT_EQ(CodeOf([&] { stream->Save(); }), kParmsErrCannotSave);
    EXPECT_EQ(ReadBytes(path), "Old=1\n");
  }
  // An empty element of a list has no written form either.
  auto stream = MakeStream(path, false);
  stream->SetDescriptor(&schema);
  stream->Load();
  stream->Validate();
  stream->SetStringValue("\\Old", 1, "", false);
  stream->FindParm("\\Old")->AddText("2");
  stream->FindParm("\\Old")->Validate();
  EXPECT_EQ(CodeOf([&] { stream->Save(); }), kParmsErrCannotSave);
  EXPECT_EQ(ReadBytes(path), "Old=1\n");
}

TEST(CNBGParmsStreamFileTest, EmptyValueIsLeftOutSoTheFileStillLoads) {
  TempDir dir;
  const std::string path = dir.File("cred.cred");
  CNBGParmsDescriptor schema("CredFileFromFactory");
  auto stream = MakeStream(path, false);
  stream->SetDescriptor(&schema);
  stream->SetStringValue("\\ClientApp", 1, "", true);
  stream->SetStringValue("\\User", 1, "u", true);
  stream->Save();
  EXPECT_EQ(ReadBytes(path), "User=u\r\n");
  stream->Load();
  stream->Validate();
  MuscleString text;
  EXPECT_EQ(stream->GetStringValue("\\ClientApp", text), CNBGParmsStream::kNoSuchParm);
}

TEST(CNBGParmsStreamFileTest, LongLinesAreReadWholeOrRefused) {
  TempDir dir;
  const std::string path = dir.File("long.conf");
  CNBGParmsDescriptor schema("CredFileFromFactory");
  // 12,000 characters: longer than the old fixed line buffer, still one value.
  const std::string value(12000, 'h');
  WriteBytes(path, "Blob=" + value + "\nNext=1\n");
  auto stream = MakeStream(path, false);
  stream->SetDescriptor(&schema);
  stream->Load();
  stream->Validate();
  EXPECT_EQ(stream->GetLineCounter(), 2);
  MuscleString text;
  EXPECT_EQ(stream->GetStringValue("\\Blob", text), 0);
  EXPECT_EQ(std::string(text.Cstr()), value);
  stream->Save();
  EXPECT_EQ(ReadBytes(path), "Blob=" + value + "\r\nNext=1\r\n");

  // Past the limit the line is refused, not split, with its length and the bound: a line that
  // ends just past the bound, one that goes on far past it, one with CR LF.
  const std::string bound = std::to_string(CNBGParmsStreamFile::kMaxLineLength);
  const struct {
    std::string tail;  // after "Blob=" and kMaxLineLength bytes
    size_t extra;      // the line's length past kMaxLineLength + 5
  } kLong[] = {{"\nNext=1\n", 0}, {std::string(70000, 'h') + "\n", 70000}, {"hh\r\n", 2}};
  for (const auto& c : kLong) {
    WriteBytes(path,
               "A=1\nBlob=" + std::string(CNBGParmsStreamFile::kMaxLineLength, 'h') + c.tail);
    std::string reason;
    EXPECT_EQ(CodeOf([&] { stream->Load(); }, &reason), kParmsErrLineTooLong);
    EXPECT_NE(reason.find("line [2]: the line holds " +
                          std::to_string(CNBGParmsStreamFile::kMaxLineLength + 5 + c.extra) +
                          " bytes, more than the " + bound + " a line may hold"),
              std::string::npos)
        << reason;
  }

  // A zero byte would cut the line short.
  WriteBytes(path, std::string("A=1\nB=x\0y\n", 10));
  EXPECT_EQ(CodeOf([&] { stream->Load(); }), kParmsErrUnexpectedLine);
}

// What a file may cost is bounded: a file at each bound loads, one past it is refused with
// code 55 before its tree grows further.
TEST(CNBGParmsStreamFileTest, FilesPastTheirBoundsAreRefused) {
  TempDir dir;
  const std::string path = dir.File("big.conf");
  const size_t kLines = static_cast<size_t>(CNBGParmsStreamFile::kMaxLines);
  std::string values = "Address=1";
  for (size_t i = 1; i < CNBGParmsStreamFile::kMaxValues; ++i) {
    values += ",1";
  }
  // Three lines of the longest length and a comment that fills the file to its bound.
  std::string longest;
  for (char key : {'a', 'b', 'c'}) {
    longest += std::string(1, key) + "=" +
               std::string(CNBGParmsStreamFile::kMaxLineLength - 2, 'v') + "\n";
  }
  longest += std::string(CNBGParmsStreamFile::kMaxFileSize - longest.size() - 1, '#') + "\n";
  const struct {
    const char* what;
    std::string text;
    int code;  // -1: loads
  } kCases[] = {
      {"the most lines", std::string(kLines, '\n'), -1},
      {"a line more", std::string(kLines + 1, '\n'), kParmsErrFileTooLarge},
      {"the most values", values + "\n", -1},
      {"a value more", values + "\nX=1\n", kParmsErrFileTooLarge},
      {"the most bytes", longest, -1},
      {"a byte more", longest + "\n", kParmsErrFileTooLarge},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    WriteBytes(path, c.text);
    auto stream = MakeStream(path, false);
    std::string reason;
    EXPECT_EQ(CodeOf([&] { stream->Load(); }, &reason), c.code) << reason;
    if (c.code == kParmsErrFileTooLarge) {
      EXPECT_EQ(reason, "Parms file [" + path +
                            "] is too large: a parameters file holds at most 4194304 bytes, "
                            "10000 lines and 10000 values");
    }
  }
}

TEST(CNBGParmsStreamFileTest, SectionsOfOneNameAreRefused) {
  TempDir dir;
  const std::string path = dir.File("dup.conf");
  WriteBytes(path, "[ A ]\nx=1\n[B]\n[a]\ny=2\n");
  auto stream = MakeStream(path, true);
  std::string reason;
  EXPECT_EQ(CodeOf([&] { stream->Load(); }, &reason), kParmsErrDuplicateSection);
  EXPECT_EQ(reason, "Parms file [" + path + "] line [4]: Section with name [a] already exists");
  EXPECT_EQ(stream->GetRoot().GetSubSections().size(), 2u);
}

TEST(CNBGParmsStreamFileTest, OpenFailuresCarryTheSystemError) {
  TempDir dir;
  auto missing = MakeStream(dir.File("none.conf"), true);
  try {
    missing->Load();
    FAIL() << "no exception";
  } catch (const CNBGParmsException& e) {
    EXPECT_EQ(e.GetCode(), kParmsErrOpenFailed);
    EXPECT_EQ(e.GetCodeEx(), ENOENT);
    EXPECT_EQ(e.GetReason(),
              "Parms file [" + dir.File("none.conf") + "] open failed: No such file or directory");
  }
  auto folder = MakeStream(dir.Path().string(), true);
  EXPECT_EQ(CodeOf([&] { folder->Load(); }), kParmsErrOpenFailed);
  // A FIFO that nobody writes is refused at once: its open would wait for ever.
  ASSERT_EQ(mkfifo(dir.File("fifo.conf").c_str(), 0600), 0);
  auto fifo = MakeStream(dir.File("fifo.conf"), true);
  std::string reason;
  EXPECT_EQ(CodeOf([&] { fifo->Load(); }, &reason), kParmsErrOpenFailed);
  EXPECT_EQ(reason, "Parms file [" + dir.File("fifo.conf") + "] open failed: not a regular file");

  // No folder to put the temporary file in.
  auto nowhere = MakeStream(dir.File("no/such/folder.conf"), true);
  EXPECT_EQ(CodeOf([&] { nowhere->Save(); }), kParmsErrOpenForWriteFailed);
  try {
    nowhere->Save();
  } catch (const CNBGParmsException& e) {
    EXPECT_NE(e.GetReason().find("] open for write failed: No such file or directory"),
              std::string::npos)
        << e.GetReason();
  }
}

// A stream whose writes fail once |budget| bytes have gone out, as on a full disk.
class FailingStream : public CNBGParmsStreamFile {
 public:
  FailingStream(const std::string& path, size_t budget)
      : CNBGParmsStreamFile("CredFileFromFactory", CNBGWinFSFileName(path.c_str()), "=", ",;", "#",
                            "[", "]", "", "", false, false),
        m_budget(budget) {}

 protected:
  bool WriteOut(int fd, const char* data, size_t len) override {
    const size_t part = len < m_budget ? len : m_budget;
    if (!CNBGParmsStreamFile::WriteOut(fd, data, part)) {
      return false;
    }
    m_budget -= part;
    if (part < len) {
      errno = ENOSPC;
      return false;
    }
    return true;
  }

 private:
  size_t m_budget;
};

TEST(CNBGParmsStreamFileTest, FailedSaveLeavesTheOldFileWhole) {
  TempDir dir;
  const std::string path = dir.File("cred.cred");
  const std::string old_bytes = "# keep me\r\nUser=alice\r\nPass=0011AAFF\r\n";
  WriteBytes(path, old_bytes);
  CNBGParmsDescriptor schema("CredFileFromFactory");
  FailingStream stream(path, 10);
  stream.SetDescriptor(&schema);
  stream.Load();
  stream.Validate();
  stream.SetStringValue("\\Pass", 1, "FFEE", false);
  try {
    stream.Save();
    FAIL() << "no exception";
  } catch (const CNBGParmsException& e) {
    EXPECT_EQ(e.GetCode(), kParmsErrWriteFailed);
    EXPECT_EQ(e.GetCodeEx(), ENOSPC);
  }
  EXPECT_EQ(ReadBytes(path), old_bytes);
  // The temporary file is gone too.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()),
                          std::filesystem::directory_iterator()),
            1);
}

TEST(CNBGParmsStreamFileTest, SaveKeepsTheModeOfTheFileItReplaces) {
  TempDir dir;
  const std::string path = dir.File("vault.conf");
  WriteBytes(path, "A=1\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  CNBGParmsDescriptor schema("CredFileFromFactory");
  auto stream = MakeStream(path, false);
  stream->SetDescriptor(&schema);
  stream->Load();
  stream->Validate();
  stream->Save();
  struct stat st;
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);

  // A new file may hold secrets: only its owner reads it.
  const std::string fresh = dir.File("fresh.cred");
  auto created = MakeStream(fresh, false);
  created->SetDescriptor(&schema);
  created->SetStringValue("\\A", 1, "1", true);
  created->Save();
  ASSERT_EQ(::stat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(ReadBytes(fresh), "A=1\r\n");
}

// A file that holds a secret never keeps a looser mode, and no save writes through a link: a
// link to a world-readable file would make the new file readable to all.
TEST(CNBGParmsStreamFileTest, SecretFilesAreTheOwnersAloneAndLinksAreRefused) {
  TempDir dir;
  CNBGParmsDescriptor schema("CredFileFromFactory");
  const std::string loose = dir.File("loose.cred");
  WriteBytes(loose, "A=1\n");
  ASSERT_EQ(::chmod(loose.c_str(), 0666), 0);
  auto secret = MakeStream(loose, false);
  secret->SetHoldsSecret(true);
  secret->SetDescriptor(&schema);
  secret->Load();
  secret->Validate();
  secret->Save();
  struct stat st;
  ASSERT_EQ(::stat(loose.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  const std::string target = dir.File("target");
  WriteBytes(target, "A=2\n");
  ASSERT_EQ(::chmod(target.c_str(), 0666), 0);
  for (const bool holds_secret : {true, false}) {
    SCOPED_TRACE(holds_secret ? "secret" : "plain");
    const std::string link = dir.File(holds_secret ? "link.cred" : "link.conf");
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
    auto stream = MakeStream(link, false);
    stream->SetHoldsSecret(holds_secret);
    stream->SetDescriptor(&schema);
    stream->Load();  // reading through a link is fine
    stream->Validate();
    stream->SetStringValue("\\A", 1, "3", false);
    try {
      stream->Save();
      ADD_FAILURE() << "saved through a link";
    } catch (const CNBGParmsException& e) {
      EXPECT_EQ(e.GetCode(), kParmsErrOpenForWriteFailed);
      EXPECT_EQ(e.GetCodeEx(), kParmsCauseIsLink);
    }
    EXPECT_TRUE(std::filesystem::is_symlink(link));
    EXPECT_EQ(ReadBytes(target), "A=2\n");
  }
}

TEST(CNBGParmsStreamFileTest, OutputTextTakesTheSaveInsteadOfTheFile) {
  TempDir dir;
  const std::string path = dir.File("v.conf");
  WriteBytes(path, "A = 1\n[]\nB=2\n");
  CNBGParmsDescriptor schema("CredFileFromFactory");
  schema.AddSection(new CNBGParmsDescriptor("x", "", kParmsSectionAny));
  auto stream = MakeStream(path, false);
  stream->SetDescriptor(&schema);
  stream->Load();
  stream->Validate();
  MuscleString target("head\r\n");
  stream->SetOutputText(&target);
  stream->Save();
  // The section named "" keeps its header, or B would join the root when read back.
  EXPECT_STREQ(target.Cstr(), "head\r\nA=1\r\n[]\r\nB=2\r\n");
  EXPECT_EQ(ReadBytes(path), "A = 1\n[]\nB=2\n");
}

TEST(CNBGParmsStreamFileTest, ConstructorRefusesUnsupportedMarks) {
  const CNBGWinFSFileName path("/nonexistent/x.conf");
  EXPECT_EQ(CodeOf([&] {
              CNBGParmsStreamFile s("S", path, "=", ",;", "#", "[", "]", "[/", "]", false, true);
            }),
            kParmsErrUnknown);
  EXPECT_EQ(CodeOf([&] {
              CNBGParmsStreamFile s("S", path, "=", ",;", "#", "[", "]", "", "", true, true);
            }),
            kParmsErrUnknown);
  EXPECT_EQ(CodeOf([&] {
              CNBGParmsStreamFile s("S", path, " ", ",;", "#", "[", "]", "", "", false, true);
            }),
            kParmsErrUnknown);
}

}  // namespace
