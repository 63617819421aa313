// The file helpers of CNBGI18NString, in a temporary folder of the test's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

namespace fs = std::filesystem;

class CNBGI18NStringFilesTest : public i18ntest::I18NTest {
 protected:
  void SetUp() override {
    I18NTest::SetUp();
    std::string pattern = (fs::temp_directory_path() / "nbi18ntest-XXXXXX").string();
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
  CNBGI18NString PathOf(const std::string& name) {
    return CNBGI18NString(kI18NEncodingUTF8, (dir_ + "/" + name).c_str(), 0);
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  std::string Read(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  std::string dir_;
};

TEST_F(CNBGI18NStringFilesTest, OpenModes) {
  struct Case {
    const char* letter;
    const char* written;
    const char* after;  // contents of "f" (was "0123456789"), or null when Open must fail
  };
  const Case cases[] = {
      {"w", "ab", "ab23456789"},  // no truncation: the tail stays
      {"t", "ab", "ab"},         {"a", "ab", "0123456789ab"}, {"r", nullptr, "0123456789"},
      {"x", nullptr, nullptr},   {"wb", nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.letter);
    Write("f", "0123456789");
    int fd = PathOf("f").Open(c.letter);
    if (c.after == nullptr) {
      EXPECT_EQ(fd, -1);
      continue;
    }
    ASSERT_GE(fd, 0);
    if (c.written != nullptr) {
      ASSERT_EQ(write(fd, c.written, 2), 2);
    }
    close(fd);
    EXPECT_EQ(Read("f"), c.after);
  }
  int fd = PathOf("new").Open("w");
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(fs::status(dir_ + "/new").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(CNBGI18NStringFilesTest, UnicodeNamesReachTheFileSystemAsUTF8) {
  CNBGI18NString path = PathOf("r\xC3\xA9sum\xC3\xA9.txt");
  EXPECT_EQ(path.FileExists(), 0);
  EXPECT_EQ(path.GetFileSize(), -1);
  FILE* file = path.FOpen("wb");
  ASSERT_NE(file, nullptr);
  std::fputs("hello", file);
  std::fclose(file);
  EXPECT_TRUE(fs::exists(dir_ + "/r\xC3\xA9sum\xC3\xA9.txt"));
  EXPECT_EQ(path.FileExists(), 1);
  EXPECT_EQ(path.GetFileSize(), 5);
  Write("empty", "");
  EXPECT_EQ(PathOf("empty").GetFileSize(), 0);
}

TEST_F(CNBGI18NStringFilesTest, CopyMoveAndDelete) {
  Write("a", "alpha");
  Write("b", "beta");
  CNBGI18NString a = PathOf("a");
  CNBGI18NString b = PathOf("b");
  CNBGI18NString c = PathOf("c");
  EXPECT_EQ(a.CopyFile(b, true), 0);  // b exists
  EXPECT_EQ(Read("b"), "beta");
  EXPECT_NE(a.CopyFile(b, false), 0);
  EXPECT_EQ(Read("b"), "alpha");
  EXPECT_NE(a.CopyFile(c, true), 0);
  EXPECT_EQ(Read("c"), "alpha");

  Write("b", "beta");
  EXPECT_EQ(a.MoveFile(b), -1);  // never replaces
  EXPECT_EQ(Read("b"), "beta");
  CNBGI18NString d = PathOf("d");
  EXPECT_EQ(a.MoveFile(d), 0);
  EXPECT_EQ(Read("d"), "alpha");
  EXPECT_EQ(a.FileExists(), 0);

  EXPECT_EQ(d.DeleteFile(), 0);
  EXPECT_EQ(d.DeleteFile(), ENOENT);
  EXPECT_EQ(PathOf("missing").CopyFile(c, false), 0);
}

// A file that may be created is never opened through a link: "w" or "t" would empty the file
// the link points to, and what is written would land there. Reading may follow a link.
TEST_F(CNBGI18NStringFilesTest, CreatingOpensRefuseLinks) {
  Write("target", "0123456789");
  ASSERT_EQ(symlink((dir_ + "/target").c_str(), (dir_ + "/link").c_str()), 0);
  for (const char* letter : {"w", "a", "t"}) {
    SCOPED_TRACE(letter);
    EXPECT_EQ(PathOf("link").Open(letter), -1);
    EXPECT_EQ(errno, ELOOP);
  }
  for (const char* mode : {"w", "wb", "a", "w+", "a+b"}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(PathOf("link").FOpen(mode), nullptr);
  }
  Write("source", "alpha");
  CNBGI18NString link = PathOf("link");
  EXPECT_EQ(PathOf("source").CopyFile(link, false), 0);
  EXPECT_EQ(Read("target"), "0123456789");

  const int fd = PathOf("link").Open("r");
  EXPECT_GE(fd, 0);
  close(fd);
  FILE* file = PathOf("link").FOpen("rb");
  ASSERT_NE(file, nullptr);
  std::fclose(file);
  // A new file made through FOpen still gets fopen's mode and reads back.
  file = PathOf("fresh").FOpen("w+");
  ASSERT_NE(file, nullptr);
  std::fputs("new", file);
  std::fclose(file);
  EXPECT_EQ(Read("fresh"), "new");
}

TEST_F(CNBGI18NStringFilesTest, PathsThatDoNotFitFail) {
  std::string name(CNBGI18NString::kMaxPathBytes + 10, 'n');
  CNBGI18NString path = PathOf(name);
  EXPECT_EQ(path.FileExists(), 0);
  EXPECT_EQ(path.GetFileSize(), -1);
  EXPECT_EQ(path.Open("w"), -1);
  EXPECT_EQ(path.FOpen("r"), nullptr);
  EXPECT_EQ(path.GetDiskFreeSpace(nullptr, nullptr), -1);
}

TEST_F(CNBGI18NStringFilesTest, DiskSpaceAndRoot) {
  Write("f", "x");
  int64_t free_mb = -2;
  int64_t total_mb = -2;
  int64_t result = PathOf("f").GetDiskFreeSpace(&free_mb, &total_mb);
  EXPECT_EQ(result, free_mb);
  EXPECT_GE(free_mb, 0);
  EXPECT_GE(total_mb, free_mb);

  CNBGI18NString absolute = PathOf("f");
  EXPECT_NE(absolute.PathStripToRoot(), 0);
  EXPECT_STREQ(absolute.GetUTF8(), "/");
  CNBGI18NString relative(kI18NEncodingUTF8, "file.txt", 0);
  EXPECT_EQ(relative.PathStripToRoot(), 0);
  EXPECT_STREQ(relative.GetUTF8(), "file.txt");
}

}  // namespace
