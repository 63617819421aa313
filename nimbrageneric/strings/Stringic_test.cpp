#include "nimbrageneric/strings/Stringic.h"

#include <gtest/gtest.h>

#include <map>

namespace {

TEST(StringicTest, CaseFoldingIsAsciiOnly) {
  struct Case {
    const char* a;
    const char* b;
    int sign;  // of CompareNoCase(a, b)
  } cases[] = {
      {"Vault", "vAULT", 0}, {"abc", "abd", -1},   {"abc", "ab", 1},
      {"", "", 0},           {"\xC4", "\xE4", -1},  // bytes outside A-Z are not folded
      {"[", "a", -1},    // folded letters sort as lower case: '[' (0x5B) < 'a'
      {"\xE9", "z", 1},  // unsigned bytes
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    const Stringic a(c.a);
    const int r = a.CompareNoCase(MuscleString(c.b));
    EXPECT_EQ((r > 0) - (r < 0), c.sign);
    EXPECT_EQ(a.EqualsNoCase(MuscleString(c.b)), c.sign == 0);
    EXPECT_EQ(a.NotEqualsNoCase(MuscleString(c.b)), c.sign != 0);
    EXPECT_EQ(a.GreaterNoCase(MuscleString(c.b)), c.sign > 0);
    EXPECT_EQ(StringicNoCaseLess()(a, MuscleString(c.b)), c.sign < 0);
  }
}

TEST(StringicTest, SameObject) {
  const Stringic a("Name");
  EXPECT_TRUE(a.EqualsNoCase(a));
  EXPECT_FALSE(a.GreaterNoCase(a));
  EXPECT_FALSE(StringicNoCaseLess()(a, a));
}

TEST(StringicTest, TablesKeyedByNamesIgnoreCase) {
  std::map<Stringic, int, StringicNoCaseLess> table;
  table[Stringic("Main")] = 1;
  table[Stringic("MAIN")] = 2;
  table[Stringic("other")] = 3;
  EXPECT_EQ(table.size(), 2u);
  EXPECT_EQ(table[Stringic("main")], 2);
}

}  // namespace
