#include "nimbrageneric/strings/CNBGVaultFileName.h"

#include <gtest/gtest.h>

namespace {

TEST(CNBGVaultFileNameTest, ValidityTable) {
  struct Case {
    const char* path;
    bool trailing;
    bool leading;
    bool valid;
  } cases[] = {
      {"Root", false, false, true},
      {"root", false, false, true},
      {"ROOT\\a", false, false, true},
      {"Root\\Safe Folder\\x", false, false, true},
      {"Rooted", false, false, false},  // "Root" must be a whole component
      {"Folder", false, false, false},  // not below Root
      {"Ro", false, false, false},      // shorter than the prefix
      {"Root\\", false, false, false},  // trailing separator
      {"Root\\", true, false, true},
      {"Root\\\\x", false, false, false},  // doubled separator
      {"Root/x", false, false, false},     // forward slash
      {"", false, false, false},
      {"\\Root\\x", false, false, false},  // leading separator not allowed
      {"\\Root\\x", false, true, true},
      {"\\Root", false, true, true},
      {"\\Rootx", false, true, false},
      {"x\\Root", false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(CNBGVaultFileName(c.path).IsValidPath(c.trailing, c.leading), c.valid);
  }
}

TEST(CNBGVaultFileNameTest, UsesTheBackslash) {
  CNBGVaultFileName path;
  path.AppendPath(CNBGVaultFileName("Root"), MuscleString("File"));
  EXPECT_STREQ(path.Cstr(), "Root\\File");
  // Called through the base, the override still applies.
  const MuscleString& base = path;
  EXPECT_TRUE(base.IsValidPath());
  EXPECT_FALSE(static_cast<const MuscleString&>(CNBGVaultFileName("Other")).IsValidPath());
}

}  // namespace
