#include "nimbrageneric/core/CNBGTimeStamp.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <string>

#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/LogTestSupport.h"

namespace {

// Calendar fields follow the local time zone; pin it so the tests do not depend on the machine.
class TimeStampTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = std::getenv("TZ");
    m_hadTz = tz != nullptr;
    m_oldTz = m_hadTz ? tz : "";
    setenv("TZ", "UTC", 1);
    tzset();
    CNBGError::Current().Clear();
  }
  void TearDown() override {
    if (m_hadTz) {
      setenv("TZ", m_oldTz.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

  // 5 March 2024 07:08:09.000010 UTC.
  static CNBGTimeStamp Sample() {
    struct tm fields = {};
    fields.tm_year = 2024 - 1900;
    fields.tm_mon = 2;
    fields.tm_mday = 5;
    fields.tm_hour = 7;
    fields.tm_min = 8;
    fields.tm_sec = 9;
    CNBGTimeStamp stamp;
    stamp.SetMicroseconds(static_cast<int64_t>(timegm(&fields)) * 1000000 + 10);
    return stamp;
  }

  bool m_hadTz = false;
  std::string m_oldTz;
};

TEST_F(TimeStampTest, DefaultIsAllZeroIncludingCalendar) {
  CNBGTimeStamp stamp;
  EXPECT_EQ(stamp.ToMicroseconds(), 0);
  EXPECT_EQ(stamp.GetYear(), 0);
  EXPECT_EQ(stamp.GetMonth(), 0);
  EXPECT_EQ(stamp.GetDay(), 0);
  EXPECT_EQ(CNBGTimeStamp(false).ToMicroseconds(), 0);
}

TEST_F(TimeStampTest, SetMicrosecondsSplitsSecondsAndRest) {
  CNBGTimeStamp stamp;
  stamp.SetMicroseconds(1700000000123456LL);
  EXPECT_EQ(stamp.GetSeconds64(), 1700000000);
  EXPECT_EQ(stamp.GetMicroseconds(), 123456u);
  EXPECT_EQ(stamp.ToMicroseconds(), 1700000000123456LL);
  // 14 November 2023 22:13:20 UTC.
  EXPECT_EQ(stamp.GetYear(), 2023);
  EXPECT_EQ(stamp.GetMonth(), 11);
  EXPECT_EQ(stamp.GetDay(), 14);
  EXPECT_EQ(stamp.GetHour(), 22);
  EXPECT_EQ(stamp.GetMinute(), 13);
  EXPECT_EQ(stamp.GetSecond(), 20);
}

TEST_F(TimeStampTest, ConstructorsFromSeconds) {
  EXPECT_EQ(CNBGTimeStamp(int64_t{86400}).GetDay(), 2);
  EXPECT_EQ(CNBGTimeStamp(12.9).GetSeconds64(), 12);
  EXPECT_EQ(CNBGTimeStamp(-12.9).GetSeconds64(), -12);
  EXPECT_EQ(CNBGTimeStamp(5).GetMicroseconds(), 0u);
}

TEST_F(TimeStampTest, NowFollowsTheWallClockAndNeverGoesBack) {
  int64_t wall = static_cast<int64_t>(std::time(nullptr));
  CNBGTimeStamp first = CNBGTimeStamp::Now();
  CNBGTimeStamp second = CNBGTimeStamp::Now();
  EXPECT_LE(std::llabs(first.GetSeconds64() - wall), 2);
  EXPECT_TRUE(first.IsAtMost(second));
}

TEST_F(TimeStampTest, DefaultPatterns) {
  MuscleString text;
  EXPECT_STREQ(Sample().Format(text, MuscleString()).Cstr(), "05/03/2024 - 07:08:09.000010");
  EXPECT_STREQ(Sample().FormatYearFirst(text, MuscleString()).Cstr(),
               "2024-03-05___07-08-09_000010");
}

TEST_F(TimeStampTest, AcceptedPatterns) {
  const struct {
    bool yearFirst;
    const char* pattern;
    const char* expected;
  } kCases[] = {
      {false, "%02d/%02d/%04d %02d:%02d:%02d", "05/03/2024 07:08:09"},
      {false, "%d/%d/%d - %02d:%02d:%02d", "5/3/2024 - 07:08:09"},
      {true, "%04d-%02d-%02d_%02d-%02d-%02d", "2024-03-05_07-08-09"},
      // No conversion at all is accepted by the year-first form and gives the text itself.
      {true, "plain", "plain"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    MuscleString text;
    if (c.yearFirst) {
      Sample().FormatYearFirst(text, c.pattern);
    } else {
      Sample().Format(text, c.pattern);
    }
    EXPECT_STREQ(text.Cstr(), c.expected);
  }
}

TEST_F(TimeStampTest, PatternErrorsRecordNBSGG001EAndThrow) {
  const struct {
    bool yearFirst;
    const char* pattern;
  } kCases[] = {
      {false, "%02d:%02d"},          // two conversions: Format needs 6 or 7
      {false, "%d%d%d%d%d%d%d%d"},   // eight
      {false, "%d%% %d:%d"},         // "%%" counts as two, giving 5
      {true, "%d%d%d%d%d%d%d%d"},    // eight: year-first allows at most 7
      {false, "%s/%d/%d %d:%d:%d"},  // a string conversion would read an int
      {true, "%f"},                  // so would a floating one
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.pattern);
    CNBGError::Current().Clear();
    MuscleString text("stale");
    try {
      if (c.yearFirst) {
        Sample().FormatYearFirst(text, c.pattern);
      } else {
        Sample().Format(text, c.pattern);
      }
      ADD_FAILURE() << "no exception";
    } catch (const CNBGExceptionAssertion& e) {
      EXPECT_EQ(e.GetCode(), CNBGError::Current().GetLastErrorNumber());
    }
    EXPECT_EQ(text.Length(), 0u);
    ASSERT_EQ(CNBGError::Current().GetCount(), 1u);
    EXPECT_STREQ(CNBGError::Current().GetEntries().front().code, "NBSGG001E");
  }
}

TEST_F(TimeStampTest, PercentPairCountsAsTwo) {
  MuscleString text;
  Sample().Format(text, "%d%% %d/%d %d:%d");
  EXPECT_STREQ(text.Cstr(), "5% 3/2024 7:8");
}

TEST_F(TimeStampTest, LongResultIsCutAt255) {
  std::string pattern(300, 'x');
  pattern += "%d%d%d%d%d%d";
  MuscleString text;
  Sample().Format(text, pattern.c_str());
  EXPECT_EQ(text.Length(), 255u);
}

TEST_F(TimeStampTest, Differences) {
  CNBGTimeStamp a;
  a.SetMicroseconds(1000000000000000LL);
  CNBGTimeStamp b;
  b.SetMicroseconds(1000000000001500LL);
  EXPECT_EQ(b.MillisecondsSince(a), 1);
  EXPECT_EQ(a.MillisecondsSince(b), -1);
  EXPECT_EQ(b.SecondsSince(a), 0);

  // Thirty days apart: the millisecond quotient leaves the 32-bit range.
  CNBGTimeStamp far;
  far.SetMicroseconds(a.ToMicroseconds() + 30LL * 86400 * 1000000);
  EXPECT_EQ(far.MillisecondsSince(a), INT32_MIN);
  EXPECT_EQ(far.SecondsSince(a), 30 * 86400);
}

TEST_F(TimeStampTest, ComparisonsAndAdd) {
  CNBGTimeStamp a;
  a.SetMicroseconds(5000001);
  CNBGTimeStamp b;
  b.SetMicroseconds(5000002);
  EXPECT_FALSE(a.IsEarlier(a));
  EXPECT_TRUE(a.IsAtMost(a));
  EXPECT_TRUE(a.IsAtLeast(a));
  EXPECT_FALSE(a.IsDifferent(a));
  EXPECT_TRUE(a.IsEarlier(b));
  EXPECT_TRUE(b.IsAtLeast(a));
  EXPECT_TRUE(a.IsDifferent(b));

  CNBGTimeStamp interval;
  interval.SetMicroseconds(999999);
  CNBGTimeStamp sum = a.Add(interval);
  EXPECT_EQ(sum.GetSeconds64(), 6);
  EXPECT_EQ(sum.GetMicroseconds(), 0u);
}

TEST_F(TimeStampTest, PredefinedPatterns) {
  EXPECT_STREQ(CNBGTimeStamp::GetPattern(1).Cstr(), "%02d/%02d/%04d - %02d:%02d:%02d.%06d");
  EXPECT_STREQ(CNBGTimeStamp::GetPattern(5).Cstr(), "%04d-%02d-%02d_%02d-%02d-%02d");
  EXPECT_EQ(CNBGTimeStamp::GetPattern(6).Length(), 0u);
  EXPECT_EQ(CNBGTimeStamp::GetPattern(0).Length(), 0u);
}

}  // namespace
