#include "nimbrageneric/core/CNBGLogger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/core/LogLineText.h"
#include "nimbrageneric/core/LogTestSupport.h"

namespace {

using logtest::ListFiles;
using logtest::ReadFile;
using logtest::ReadLines;
using logtest::TempDir;
using logtest::WriteFile;

std::string Escape(const std::string& text) {
  static const std::regex kSpecial(R"([.^$|()\[\]{}*+?\\])");
  return std::regex_replace(text, kSpecial, R"(\$&)");
}

std::string Padded(std::string text, size_t width) {
  if (text.size() < width) {
    text.append(width - text.size(), ' ');
  }
  return text;
}

SNBGLogRetentionParms Retention(uint32_t maxSizeMB, bool move) {
  SNBGLogRetentionParms retention;
  retention.m_uMaxSizeMB = maxSizeMB;
  retention.m_bMoveOldFiles = move;
  return retention;
}

std::unique_ptr<CNBGLogger> MakeLogger(const std::string& folder, const std::string& name,
                                       uint32_t flags, const char* separator,
                                       const SNBGLogRetentionParms& retention = Retention(0,
                                                                                          true)) {
  return std::make_unique<CNBGLogger>(retention, nullptr, CNBGWinFSFileName(folder.c_str()),
                                      CNBGWinFSFileName(name.c_str()), CNBGWinFSFileName("./old"),
                                      flags, MuscleString(separator), 0);
}

class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    CNBGError::Current().Clear();
    // The tests read the files while their loggers hold them open.
    Logs()->SetFlushEveryLine(true);
  }
  void TearDown() override {
    Logs()->SetFlushEveryLine(false);
    for (CNBGLogger* logger : m_registered) {
      Logs()->RemoveLogger(logger);
    }
  }
  static CNBGLogsMgr* Logs() { return CNBGLogsMgr::GetInstance(); }
  int Register(CNBGLogger* logger, uint32_t mask) {
    m_registered.push_back(logger);
    return Logs()->AddLogger(logger, mask, 0);
  }
  void Unregister(CNBGLogger* logger) {
    Logs()->RemoveLogger(logger);
    std::erase(m_registered, logger);
  }
  // Opens a logger on "same.log" three times at once, each time over a file of the run before
  // ("run N\n"), which each open archives: three rotations within about one second. The names
  // in the old folder go to |names|.
  void ArchiveThreeRunsAtOnce(std::vector<std::string>* names) {
    for (int run = 0; run < 3; ++run) {
      WriteFile(m_dir / "same.log", "run " + std::to_string(run) + "\n");
      auto logger = MakeLogger(m_dir.Path(), "same.log", 0, " ");
      ASSERT_EQ(Register(logger.get(), 1), 0);
      Unregister(logger.get());
    }
    *names = ListFiles(m_dir / "old");
  }

  TempDir m_dir;
  std::vector<CNBGLogger*> m_registered;
};

// The head of each layout, built piece by piece from the rules of the format flags.
TEST_F(LoggerTest, LineLayoutByFormatFlags) {
  const std::string cls = "class CNBGLayoutTest";
  const std::string loc = "Nimb\\tests/CNBGLayoutTest.cpp(42)";
  const std::string date = R"(\d{2}/\d{2}/\d{4})";
  const std::string time = R"(\d{2}:\d{2}:\d{2})";
  const std::string ids = R"(\{pid=[ \d]{5,}\}@\{tid=[ \d]{9,}\}@)";
  const std::string tail = R"(hello world \(Vault \[V1\] safe \[S1\] user \[U1\]\)$)";
  const struct {
    uint32_t flags;
    const char* separator;
    std::string pattern;  // @ stands for the separator's text
  } kCases[] = {
      // The error, activity and debug files: note the two blanks on each side of "::".
      {31, " ",
       R"(^\[)" + date + "@" + time + R"(\.\d{6}\]@)" + ids + Escape(Padded(cls, 35)) + "@" +
           Escape(Padded(loc, 60)) + "@ :: @" + tail},
      {31, "|",
       R"(^\[)" + date + "@" + time + R"(\.\d{6}\]@)" + ids + Escape(Padded(cls, 35)) + "@" +
           Escape(Padded(loc, 60)) + "@ :: @" + tail},
      // The crypto debug log: no location.
      {13, "#",
       R"(^\[)" + date + "@" + time + R"(\.\d{6}\]@)" + ids + Escape(Padded(cls, 35)) + "@ :: @" +
           tail},
      // Named files: seconds only.
      {6, " ", R"(^\[)" + date + "@" + time + R"(\]@)" + ids + " :: @" + tail},
      // Bare time: no brackets and no " :: " mark.
      {0x40, " ", "^" + date + "@" + time + "@" + tail},
      // No flags: the separator alone.
      {0, " ", "^@" + tail},
  };
  int index = 0;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    std::string folder = m_dir / ("layout" + std::to_string(index++));
    mkdir(folder.c_str(), 0700);
    auto logger = MakeLogger(folder, "layout.log", c.flags, c.separator);
    ASSERT_EQ(Register(logger.get(), 1), 0);
    Logs()->SetLineInfo("Nimb", cls.c_str(), "/src/tests/CNBGLayoutTest.cpp", 42, "U1", "V1", "S1");
    Logs()->Log(1, "hello %s", "world");
    Unregister(logger.get());

    std::string separator = std::string(c.separator) == " "
                                ? std::string(" ")
                                : std::string(" \\") + c.separator[0] + " ";
    std::string pattern = std::regex_replace(c.pattern, std::regex("@"), separator);
    std::vector<std::string> lines = ReadLines(folder + "/layout.log");
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(std::regex_match(lines[0], std::regex(pattern))) << lines[0] << "\n" << pattern;
  }
}

TEST_F(LoggerTest, SwitchedOffLoggerWritesNothing) {
  auto logger = MakeLogger(m_dir.Path(), "off.log", 0x20 | 31, " ");
  ASSERT_EQ(Register(logger.get(), 1), 0);
  Logs()->Log(1, "never written");
  EXPECT_EQ(ReadFile(m_dir / "off.log"), "");
}

TEST_F(LoggerTest, LongClassNameShiftsTheLine) {
  auto logger = MakeLogger(m_dir.Path(), "long.log", 8, " ");
  ASSERT_EQ(Register(logger.get(), 1), 0);
  std::string cls(40, 'C');
  Logs()->SetLineInfo("", cls.c_str(), "", 0);
  Logs()->Log(1, "x");
  EXPECT_EQ(ReadFile(m_dir / "long.log"), " " + cls + "  ::  x\n");
}

TEST_F(LoggerTest, FilesAreCreatedPrivate) {
  auto logger = MakeLogger(m_dir.Path(), "private.log", 31, " ");
  ASSERT_EQ(Register(logger.get(), 1), 0);
  struct stat info;
  ASSERT_EQ(stat((m_dir / "private.log").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(LoggerTest, RegistrationStartsEmptyOrMissingFileInPlace) {
  WriteFile(m_dir / "empty.log", "");
  auto empty = MakeLogger(m_dir.Path(), "empty.log", 0, " ");
  auto missing = MakeLogger(m_dir.Path(), "missing.log", 0, " ");
  EXPECT_EQ(Register(empty.get(), 1), 0);
  EXPECT_EQ(Register(missing.get(), 1), 0);
  EXPECT_TRUE(ListFiles(m_dir / "old").empty());
  EXPECT_TRUE(empty->IsOpen());
  EXPECT_TRUE(missing->IsOpen());
}

TEST_F(LoggerTest, RegistrationArchivesFileOfEarlierRun) {
  WriteFile(m_dir / "Nimbra.Error.log", "earlier run\n");
  auto logger = MakeLogger(m_dir.Path(), "Nimbra.Error.log", 0, " ");
  ASSERT_EQ(Register(logger.get(), 1), 0);
  Logs()->Log(1, "this run");

  std::vector<std::string> archives = ListFiles(m_dir / "old");
  ASSERT_EQ(archives.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      archives[0], std::regex(R"(Nimbra\.Error\.log\.\d{4}-\d{2}-\d{2}__\d{2}-\d{2}-\d{2}\.log)")))
      << archives[0];
  EXPECT_EQ(ReadFile(m_dir / "old" + "/" + archives[0]), "earlier run\n");
  EXPECT_EQ(ReadFile(m_dir / "Nimbra.Error.log"), " this run\n");
}

TEST_F(LoggerTest, RegistrationAppendsWhenMoveIsOff) {
  WriteFile(m_dir / "keep.log", "earlier run\n");
  auto logger = MakeLogger(m_dir.Path(), "keep.log", 0, " ", Retention(0, false));
  ASSERT_EQ(Register(logger.get(), 1), 0);
  EXPECT_EQ(logger->GetByteCount(), 12u);
  Logs()->Log(1, "this run");
  EXPECT_TRUE(ListFiles(m_dir / "old").empty());
  EXPECT_EQ(ReadFile(m_dir / "keep.log"), "earlier run\n this run\n");
}

// Two archives made within one second must both survive.
TEST_F(LoggerTest, ArchivesOfOneSecondDoNotCollide) {
  std::vector<std::string> archives;
  ASSERT_NO_FATAL_FAILURE(ArchiveThreeRunsAtOnce(&archives));
  ASSERT_EQ(archives.size(), 3u);
  std::vector<std::string> contents;
  for (const std::string& name : archives) {
    contents.push_back(ReadFile(m_dir / "old" + "/" + name));
  }
  std::sort(contents.begin(), contents.end());
  EXPECT_EQ(contents, (std::vector<std::string>{"run 0\n", "run 1\n", "run 2\n"}));
}

// The archives' names read back as their log, their rotation's time and the number that keeps
// two rotations of one second apart: no two archives read back alike.
TEST_F(LoggerTest, ArchiveNamesReadBackAsTheirLogTimeAndNumber) {
  std::vector<std::string> archives;
  ASSERT_NO_FATAL_FAILURE(ArchiveThreeRunsAtOnce(&archives));
  std::vector<std::pair<std::string, unsigned long>> read_back;
  for (const std::string& name : archives) {
    CNBGLoggerBase::RotatedFileName parts;
    ASSERT_TRUE(CNBGLoggerBase::ParseRotatedName(name, &parts)) << name;
    EXPECT_EQ(parts.log, "same.log") << name;
    EXPECT_EQ(parts.stamp.size(), 20u) << name;  // YYYY-MM-DD__hh-mm-ss
    read_back.emplace_back(parts.stamp, parts.suffix);
  }
  ASSERT_EQ(read_back.size(), 3u);
  std::sort(read_back.begin(), read_back.end());
  EXPECT_EQ(std::adjacent_find(read_back.begin(), read_back.end()), read_back.end());
}

TEST_F(LoggerTest, RotatesAfterTheLineThatReachesTheSizeLimit) {
  auto logger = MakeLogger(m_dir.Path(), "size.log", 0, " ", Retention(1, true));
  ASSERT_EQ(Register(logger.get(), 1), 0);
  // Each line is a blank, 1023 characters and a line feed: 1025 bytes. 1023 lines stay below
  // 1 MiB (1,048,576 bytes); the 1024th reaches it and the file rotates after it.
  std::string text(1023, 'x');
  for (int i = 0; i < 1023; ++i) {
    Logs()->LogText(1, text.c_str());
  }
  EXPECT_TRUE(ListFiles(m_dir / "old").empty());
  Logs()->LogText(1, text.c_str());
  std::vector<std::string> archives = ListFiles(m_dir / "old");
  ASSERT_EQ(archives.size(), 1u);
  struct stat info;
  ASSERT_EQ(stat((m_dir / "old" + "/" + archives[0]).c_str(), &info), 0);
  EXPECT_EQ(info.st_size, 1024 * 1025);
  EXPECT_EQ(logger->GetByteCount(), 0u);

  Logs()->Log(1, "after");
  EXPECT_EQ(ReadFile(m_dir / "size.log"), " after\n");
}

// A size limit of 4096 MiB or more must not wrap to a tiny (or zero) limit in 32 bits.
TEST(LogRetentionParmsTest, SizeLimitIsComputedIn64Bits) {
  SNBGLogRetentionParms retention;
  retention.m_uMaxSizeMB = 4096;
  EXPECT_EQ(retention.MaxSizeBytes(), 4096ULL << 20);
}

TEST(LogRetentionParmsTest, CopyAndEqualityTakeTheFirstThreeMembers) {
  SNBGLogRetentionParms a;
  a.m_uMaxAgeMinutes = 5;
  a.m_uMaxSizeMB = 6;
  a.m_bMoveOldFiles = false;
  a.m_iReservedCount = 99;
  SNBGLogRetentionParms b(a);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(b.m_iReservedCount, 24);
  b.m_iReservedCount = 1;
  EXPECT_TRUE(a == b);
  b.m_uMaxSizeMB = 7;
  EXPECT_FALSE(a == b);
  a.Clear();
  EXPECT_EQ(a.m_uMaxAgeMinutes, 0u);
  EXPECT_TRUE(a.m_bMoveOldFiles);
}

TEST_F(LoggerTest, OldFolderInsideTheLogFolder) {
  auto logger = std::make_unique<CNBGLogger>(
      Retention(0, true), nullptr, CNBGWinFSFileName(m_dir.Path().c_str()),
      CNBGWinFSFileName("a.log"), CNBGWinFSFileName("./archive"), 0, MuscleString(" "), 0);
  EXPECT_TRUE(logger->IsUsable());
  EXPECT_EQ(std::string(logger->GetFolder().Cstr()), m_dir.Path() + "/");
  EXPECT_EQ(std::string(logger->GetOldFolder().Cstr()), m_dir.Path() + "/archive/");
  EXPECT_EQ(std::string(logger->GetFullPath().Cstr()), m_dir.Path() + "/a.log");
}

TEST_F(LoggerTest, MissingFolderIsCreatedUnderAnExistingParent) {
  std::string folder = m_dir / "Logs";
  auto logger = MakeLogger(folder, "a.log", 0, " ");
  EXPECT_TRUE(logger->IsUsable());
  struct stat info;
  ASSERT_EQ(stat(folder.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  // The lines carry user, safe and vault names: the folders are the user's alone.
  EXPECT_EQ(info.st_mode & 0777, 0700u);
  ASSERT_EQ(stat((folder + "/old").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

// A link in the log file's place is not written through: the lines would land in whatever file
// it names, readable by whoever may read that one.
TEST_F(LoggerTest, LogFileIsNeverWrittenThroughALink) {
  WriteFile(m_dir / "elsewhere", "someone else's file\n");
  ASSERT_EQ(symlink((m_dir / "elsewhere").c_str(), (m_dir / "a.log").c_str()), 0);
  auto logger = MakeLogger(m_dir.Path(), "a.log", 0, " ", Retention(0, /*move=*/false));
  logtest::EventCapture events;
  EXPECT_LT(Register(logger.get(), 1), 0);
  EXPECT_STREQ(CNBGError::Current().GetEntries().front().code, "NBSLG004E");
  Logs()->Log(1, "user alice opened safe Payroll");
  EXPECT_EQ(ReadFile(m_dir / "elsewhere"), "someone else's file\n");
}

// Without its parent the folder cannot be made in place; it moves under the user's private
// temporary folder (TMPDIR points into the test folder here).
TEST_F(LoggerTest, FolderWithoutParentMovesUnderTheTemporaryFolder) {
  const char* old = std::getenv("TMPDIR");
  std::string saved = old != nullptr ? old : "";
  setenv("TMPDIR", m_dir.Path().c_str(), 1);
  auto logger = MakeLogger(m_dir / "missing/Logs", "a.log", 0, " ");
  if (old != nullptr) {
    setenv("TMPDIR", saved.c_str(), 1);
  } else {
    unsetenv("TMPDIR");
  }
  EXPECT_TRUE(logger->IsUsable());
  std::string expected = m_dir.Path() + "/dorix-" + std::to_string(geteuid()) + "/Logs/";
  EXPECT_EQ(std::string(logger->GetFolder().Cstr()), expected);
  EXPECT_EQ(std::string(logger->GetFullPath().Cstr()), expected + "a.log");
  EXPECT_EQ(std::string(logger->GetOldFolder().Cstr()), expected + "old/");
}

// An absolute old folder that does not exist becomes "old" inside the log folder.
TEST_F(LoggerTest, MissingAbsoluteOldFolderFallsBackToOld) {
  auto logger = std::make_unique<CNBGLogger>(
      Retention(0, true), nullptr, CNBGWinFSFileName(m_dir.Path().c_str()),
      CNBGWinFSFileName("a.log"), CNBGWinFSFileName((m_dir / "no/such").c_str()), 0,
      MuscleString(" "), 0);
  EXPECT_TRUE(logger->IsUsable());
  EXPECT_EQ(std::string(logger->GetOldFolder().Cstr()), m_dir.Path() + "/old/");
}

TEST_F(LoggerTest, FolderThatIsAFileMakesTheLoggerUnusable) {
  WriteFile(m_dir / "plain", "x");
  auto logger = MakeLogger(m_dir / "plain", "a.log", 0, " ");
  EXPECT_FALSE(logger->IsUsable());
  // The folder's error comes first; the old folder inside it then fails as well.
  ASSERT_GE(CNBGError::Current().GetCount(), 1u);
  EXPECT_STREQ(CNBGError::Current().GetEntries().back().code, "NBSLG002E");
  // Recorded as already logged: these errors arise while the logs are being set up.
  EXPECT_TRUE(CNBGError::Current().GetEntries().back().logged);
}

TEST_F(LoggerTest, FileThatCannotBeOpenedGoesToSyslog) {
  // A link into a folder that does not exist: the file can be neither found nor created.
  ASSERT_EQ(symlink((m_dir / "missing/a.log").c_str(), (m_dir / "a.log").c_str()), 0);
  auto logger = MakeLogger(m_dir.Path(), "a.log", 0, " ");
  logtest::EventCapture events;
  int result = Register(logger.get(), 1);
  EXPECT_LT(result, 0);
  EXPECT_STREQ(CNBGError::Current().GetEntries().front().code, "NBSLG004E");
  Logs()->Log(1, "to syslog");
  std::vector<logtest::Event> seen = events.Take();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].source, "Nimbra Logger");
  EXPECT_EQ(seen[0].text, " to syslog\n");
}

// The heads' numbers (date, time, microseconds, process and thread ids, line numbers) are
// written without printf; they must read as printf's "%0Nd" and "%Nd" would.
TEST(LogLineTextTest, NumbersAreWrittenAsPrintfWritesThem) {
  const uint64_t kValues[] = {0,    7,     42,     99,          100,
                              2026, 12345, 999999, 4294967295u, 18446744073709551615u};
  const int kWidths[] = {0, 1, 2, 4, 5, 6, 9};
  for (uint64_t value : kValues) {
    for (int width : kWidths) {
      for (char fill : {'0', ' '}) {
        SCOPED_TRACE(std::to_string(value) + " width " + std::to_string(width) + " fill '" + fill +
                     "'");
        char expected[32];
        std::snprintf(expected, sizeof expected, fill == '0' ? "%0*llu" : "%*llu", width,
                      static_cast<unsigned long long>(value));
        LogLineText text;
        text.Append('<');
        text.AppendNumber(value, static_cast<size_t>(width), fill);
        EXPECT_EQ(std::string(text.View()), std::string("<") + expected);
      }
    }
  }
}

// A line outgrows the room on the stack piece by piece and keeps every byte.
TEST(LogLineTextTest, LongLineMovesToTheHeapWhole) {
  LogLineText text;
  std::string expected;
  for (int i = 0; text.Size() < 3 * LogLineText::kInlineSize; ++i) {
    const std::string piece = std::to_string(i) + ",";
    text.Append(piece);
    text.AppendPadded("x", 3);
    expected += piece + "x  ";
  }
  EXPECT_EQ(std::string(text.View()), expected);
  text.Truncate(5);
  EXPECT_EQ(std::string(text.View()), expected.substr(0, 5));
}

}  // namespace
