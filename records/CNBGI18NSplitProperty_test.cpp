#include "records/CNBGI18NSplitProperty.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

class SplitPropertyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }
};

struct Step {
  uint32_t max_length;
  uint32_t group_size;
  const char* chunk;
  uint32_t next_part;
};

struct Case {
  const char* what;
  const char* text;
  size_t parts;
  std::vector<Step> steps;
};

TEST_F(SplitPropertyTest, ChunksAreWholeGroupsBelowTheMaximum) {
  const Case cases[] = {
      {"all in one chunk", "a,b,c,d,e,f", 6, {{100, 3, "a,b,c,d,e,f", 6}}},
      // A second group would need 5 + 5 + 1 = 11, not below 8.
      {"two chunks", "aa,bb,cc,dd", 4, {{8, 2, "aa,bb", 2}, {8, 2, "cc,dd", 4}}},
      // 0 + 5 + 1 = 6 is not below 6: nothing is handed out and nothing moves.
      {"first group too long", "aa,bb,cc,dd", 4, {{6, 2, "", 0}}},
      {"short last group", "a,b,c", 3, {{100, 2, "a,b,c", 4}}},
      {"empty parts dropped", "a,,b", 2, {{100, 1, "a,b", 2}}},
      {"no separator", "abc", 1, {{100, 1, "abc", 1}}},
      {"maximum of one", "a,b", 2, {{1, 1, "", 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CNBGI18NSplitProperty property;
    property.Assign(CNBGI18NString(2, c.text));
    EXPECT_STREQ(property.GetUTF8(), c.text) << "the chunk starts as the whole value";
    EXPECT_EQ(property.GetPartCount(), c.parts);
    for (const Step& step : c.steps) {
      property.NextChunk(step.max_length, step.group_size);
      EXPECT_STREQ(property.GetUTF8(), step.chunk);
      EXPECT_EQ(property.GetNextPart(), step.next_part);
    }
    EXPECT_EQ(property.HasMoreParts(), c.steps.back().next_part < c.parts);
  }
}

TEST_F(SplitPropertyTest, EmptyTextHasNoParts) {
  CNBGI18NSplitProperty property;
  property.Assign(CNBGI18NString());
  EXPECT_FALSE(property.HasMoreParts());
  // A new Assign starts again from the first part.
  property.Assign(CNBGI18NString(2, "x,y"));
  property.NextChunk(100, 1);
  EXPECT_FALSE(property.HasMoreParts());
  property.Assign(CNBGI18NString(2, "x,y"));
  EXPECT_TRUE(property.HasMoreParts());
  EXPECT_EQ(property.GetPartCount(), 2u);
}

}  // namespace
