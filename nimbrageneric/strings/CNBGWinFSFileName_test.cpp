#include "nimbrageneric/strings/CNBGWinFSFileName.h"

#include <gtest/gtest.h>

namespace {

TEST(CNBGWinFSFileNameTest, LocalPathsUseTheForwardSlash) {
  CNBGWinFSFileName file;
  file.AppendPath(CNBGWinFSFileName("/var/log"), MuscleString("dorix.log"));
  EXPECT_STREQ(file.Cstr(), "/var/log/dorix.log");

  MuscleString folder;
  MuscleString name;
  ASSERT_EQ(file.SplitAtLastSeparator(folder, name), 0);
  EXPECT_STREQ(folder.Cstr(), "/var/log");
  EXPECT_STREQ(name.Cstr(), "dorix.log");

  EXPECT_TRUE(file.IsValidPath(false, true));
  EXPECT_FALSE(file.IsValidPath(false, false)) << "absolute paths need a leading separator";
  EXPECT_FALSE(CNBGWinFSFileName("a\\b").IsValidPath(true, true)) << "the other slash";
  EXPECT_FALSE(CNBGWinFSFileName("a/b").IsBareName());
  EXPECT_TRUE(CNBGWinFSFileName("a\\b").IsBareName());
}

TEST(CNBGWinFSFileNameTest, IsSamePathIsCaseSensitive) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  } cases[] = {
      {"/tmp/Dir/File", "/tmp/Dir/File", true},
      {"/tmp/Dir/File", "/tmp/dir/FILE", false},  // Linux names differ by case
      {"/tmp/a/b", "/tmp/a\\b", false},           // "\" is part of a Linux name
      {"", "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const CNBGWinFSFileName a(c.a);
    EXPECT_EQ(a.IsSamePath(MuscleString(c.b)), c.same);
    EXPECT_EQ(a.IsOtherPath(MuscleString(c.b)), !c.same);
  }
}

}  // namespace
