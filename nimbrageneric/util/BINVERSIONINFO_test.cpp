#include "nimbrageneric/util/BINVERSIONINFO.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

constexpr uint16_t kAny = kBinVersionAnyPart;

struct CompareCase {
  const char* name;
  BINVERSIONINFO first;
  BINVERSIONINFO second;
  uint32_t mask;
  int compare;  // BinVersionCompare(first, second, mask)
  bool equals;
};

TEST(BinVersionTest, ComparisonsSkipAnyParts) {
  const CompareCase cases[] = {
      {"older major", {5, 90, kAny, kAny}, {6, 0, kAny, kAny}, 15, -1, false},
      {"build and revision any on one side", {6, 0, 0, 727}, {6, 0, kAny, kAny}, 15, 0, true},
      {"revision skipped", {3, 10, 87, 0}, {3, 10, 87, kAny}, 15, 0, true},
      {"any minor, larger build", {6, kAny, 5, 0}, {6, 3, 4, 0}, 15, 1, false},
      {"mask 3: build and revision ignored", {12, 2, 0, 70}, {12, 2, 5, 1}, 3, 0, true},
      {"mask 3: minor differs", {12, 3, 0, 0}, {12, 2, 5, 1}, 3, 1, false},
      {"mask 8: revision only", {1, 0, 0, 2}, {9, 9, 9, 1}, 8, 1, false},
      {"unsigned parts", {0x8000, 0, 0, 0}, {1, 0, 0, 0}, 15, 1, false},
      {"all any", VERSION_ANY, {6, 50, 1, 2}, 15, 0, true},
      {"equal", {7, 1, 2, 3}, {7, 1, 2, 3}, 15, 0, true},
  };
  for (const CompareCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(BinVersionCompare(c.first, c.second, c.mask), c.compare);
    EXPECT_EQ(BinVersionCompare(c.second, c.first, c.mask), -c.compare);
    EXPECT_EQ(BinVersionIsNewer(c.first, c.second, c.mask), c.compare > 0);
    EXPECT_EQ(BinVersionIsOlder(c.first, c.second, c.mask), c.compare < 0);
    EXPECT_EQ(BinVersionEquals(c.first, c.second, c.mask), c.equals);
  }
}

TEST(BinVersionTest, InitTakesMinusOneAsAny) {
  BINVERSIONINFO v{};
  BINVERSIONINFO& same = BinVersionInit(v, 6, -1, 0, -1);
  EXPECT_EQ(&same, &v);
  EXPECT_EQ(v.major, 6);
  EXPECT_EQ(v.minor, kAny);
  EXPECT_EQ(v.build, 0);
  EXPECT_EQ(v.revision, kAny);
}

TEST(BinVersionTest, ToString) {
  char text[kBinVersionTextSize];
  EXPECT_STREQ(BinVersionToString({12, 2, 0, 70}, text, sizeof(text)), "12.2.0.70");
  EXPECT_STREQ(BinVersionToString(VERSION_ANY, text, sizeof(text)), "65535.65535.65535.65535");
  EXPECT_EQ(strlen(text) + 1, kBinVersionTextSize);
  char small[5];
  EXPECT_STREQ(BinVersionToString({12, 2, 0, 70}, small, sizeof(small)), "12.2") << "bounded";
}

}  // namespace
