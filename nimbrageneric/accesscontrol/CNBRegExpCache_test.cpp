#include "nimbrageneric/accesscontrol/CNBRegExpCache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "nimbrageneric/accesscontrol/NBRegExp.h"

namespace {

int Find(NBRegExpData* data, const char* subject) {
  int found = -7;
  EXPECT_EQ(NBRegExpMatch(data, subject, &found), 0) << data->detailed_message;
  return found;
}

TEST(CNBRegExpCacheTest, EachPatternIsCompiledOnceExactlyAsWritten) {
  CNBRegExpCache cache;
  NBRegExpData* first = cache.GetCompiled("^ab");
  EXPECT_EQ(cache.GetCompiled("^ab"), first);
  EXPECT_NE(cache.GetCompiled("^AB"), first);  // case makes another pattern
  EXPECT_EQ(cache.Size(), 2u);
  EXPECT_EQ(Find(first, "abc"), 1);
  EXPECT_EQ(Find(first, "cab"), 0);
  EXPECT_EQ(Find(first, "ABC"), 0);  // case-sensitive by default
  EXPECT_EQ(Find(cache.GetCompiled("b"), "abc"), 1);  // found anywhere
  NBRegExpData* empty = cache.GetCompiled("");
  EXPECT_EQ(Find(empty, "anything"), 1);
  EXPECT_EQ(Find(empty, ""), 1);
}

TEST(CNBRegExpCacheTest, AnInvalidPatternFailsEachTimeAndIsNotKept) {
  CNBRegExpCache cache;
  for (int attempt = 0; attempt < 2; ++attempt) {
    SCOPED_TRACE(attempt);
    try {
      cache.GetCompiled("a(b");
      ADD_FAILURE() << "compiled";
    } catch (const CNBRegExpCacheException& e) {
      EXPECT_EQ(e.GetCode(), -3);
      EXPECT_EQ(e.GetCodeEx(), 0);
      EXPECT_EQ(e.GetReason(), "Invalid regexp a(b");
      EXPECT_EQ(e.GetClassName(), "CNBRegExpCache");
    }
  }
  EXPECT_EQ(cache.Size(), 0u);
}

TEST(NBRegExpTest, FailuresAreResultCodesWithTexts) {
  NBRegExpData* data = nullptr;
  EXPECT_EQ(NBRegExpCompile(nullptr, 0, &data), -1);
  EXPECT_EQ(NBRegExpCompile("a", 0, nullptr), -1);

  // A failed compile still hands the record over, with PCRE2's text in it.
  EXPECT_EQ(NBRegExpCompile("a(b", 0, &data), -3);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data->result_code, -3);
  EXPECT_STRNE(data->message, "");
  const std::string detailed = data->detailed_message;
  EXPECT_EQ(detailed.rfind(std::string(data->message) + ". (Code: -3, Internal code: -3, File: "),
            0u)
      << detailed;
  EXPECT_EQ(NBRegExpSetPattern(data, "x(y)", 0), 0);  // the same record compiles anew
  EXPECT_EQ(Find(data, "axy"), 1);
  EXPECT_EQ(NBRegExpFree(&data), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(NBRegExpFree(&data), -1);
  EXPECT_EQ(NBRegExpFree(nullptr), -1);

  int found = 5;
  EXPECT_EQ(NBRegExpMatch(nullptr, "a", &found), -1);
  EXPECT_EQ(found, 5);  // untouched
}

// Patterns that backtrack without end are stopped by the limits, quickly, as a failure.
TEST(NBRegExpTest, RunawayMatchesHitTheLimits) {
  const std::string as(40, 'a');
  const struct {
    const char* pattern;
    std::string subject;
    int pcre_result;
  } cases[] = {
      {"(a+)+$", as + "!", PCRE2_ERROR_MATCHLIMIT},
      {"^(a|b)*$", std::string(50000, 'a'), PCRE2_ERROR_DEPTHLIMIT},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern);
    CNBRegExpCache cache;
    NBRegExpData* data = cache.GetCompiled(c.pattern);
    const auto start = std::chrono::steady_clock::now();
    int found = 5;
    EXPECT_EQ(NBRegExpMatch(data, c.subject.c_str(), &found), -3);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    EXPECT_EQ(found, 0);
    EXPECT_EQ(data->result_code, c.pcre_result);
    EXPECT_STREQ(data->message, "pcre_exec internal error");
    // The same record serves the next match.
    EXPECT_EQ(Find(data, "aaa"), 1);
  }
}

}  // namespace
