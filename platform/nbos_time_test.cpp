#include "platform/nbos_time.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/nbos_memory.h"

namespace {

struct tm CurrentLocal() {
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  return t;
}

TEST(NbosStrptime, ParsesDatesAndTimes) {
  struct Case {
    const char* text;
    const char* pattern;
    bool ok;
    // Expected fields: year since 1900, month, day, hour, minute, second,
    // weekday, day of year.
    int year = 0, mon = 0, mday = 0, hour = 0, min = 0, sec = 0, wday = 0, yday = 0;
  } const kCases[] = {
      {"05/11/2023", "%d/%m/%Y", true, 123, 10, 5, 0, 0, 0, 0, 308},
      {"5/1/2023", "%d/%m/%Y", true, 123, 0, 5, 0, 0, 0, 4, 4},
      {"29/02/2000", "%d/%m/%Y", true, 100, 1, 29, 0, 0, 0, 2, 59},
      {"31/12/2024", "%d/%m/%Y", true, 124, 11, 31, 0, 0, 0, 2, 365},  // leap year
      {"2023-11-05 13:07:09", "%Y-%m-%d %H:%M:%S", true, 123, 10, 5, 13, 7, 9, 0, 308},
      {"2023-11-05", "%F", true, 123, 10, 5, 0, 0, 0, 0, 308},
      {"11/05/23", "%D", true, 123, 10, 5, 0, 0, 0, 0, 308},
      {"12:30:01 PM 2023-01-02", "%r %F", true, 123, 0, 2, 12, 30, 1, 1, 1},
      {"12:30:01 am 2023-01-02", "%r %F", true, 123, 0, 2, 0, 30, 1, 1, 1},
      {"07:15 pm 2020-06-01", "%I:%M %p %F", true, 120, 5, 1, 19, 15, 0, 1, 152},
      {"Sun Nov  5 13:07:09 2023", "%c", true, 123, 10, 5, 13, 7, 9, 0, 308},
      {"march 3 1999", "%B %d %Y", true, 99, 2, 3, 0, 0, 0, 3, 61},
      {"2023 032", "%Y %j", true, 123, 1, 1, 0, 0, 0, 3, 31},  // date from day of year
      {"20 23 1 1", "%C %y %m %d", true, 123, 0, 1, 0, 0, 0, 0, 0},
      {"68/1/1", "%y/%m/%d", true, 168, 0, 1, 0, 0, 0, 0, 0},
      {"69/1/1", "%y/%m/%d", true, 69, 0, 1, 0, 0, 0, 3, 0},
      {"2023-11-05 %", "%F %%", true, 123, 10, 5, 0, 0, 0, 0, 308},
      {"  5/ 1/2023", "%d/%m/%Y", true, 123, 0, 5, 0, 0, 0, 4, 4},  // blanks before numbers
      {"32/01/2023", "%d/%m/%Y", false},
      {"00/01/2023", "%d/%m/%Y", false},
      {"05/13/2023", "%d/%m/%Y", false},
      {"05-11-2023", "%d/%m/%Y", false},
      {"24:00", "%H:%M", false},
      {"Smarch 1 2000", "%b %d %Y", false},
      {"2023", "%Q", false},   // unknown conversion
      {"2023", "%Eq", false},  // modifier on a letter it does not take
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.pattern);
    struct tm t;
    const char* end = nbos_strptime(c.text, c.pattern, &t);
    if (!c.ok) {
      EXPECT_EQ(end, nullptr);
      continue;
    }
    ASSERT_NE(end, nullptr);
    EXPECT_EQ(*end, '\0');
    EXPECT_EQ(t.tm_year, c.year);
    EXPECT_EQ(t.tm_mon, c.mon);
    EXPECT_EQ(t.tm_mday, c.mday);
    EXPECT_EQ(t.tm_hour, c.hour);
    EXPECT_EQ(t.tm_min, c.min);
    EXPECT_EQ(t.tm_sec, c.sec);
    EXPECT_EQ(t.tm_wday, c.wday);
    EXPECT_EQ(t.tm_yday, c.yday);
  }
}

TEST(NbosStrptime, TimeAloneTakesCurrentYearAndNoDate) {
  struct tm t;
  const char* text = "12:34 rest";
  const char* end = nbos_strptime(text, "%H:%M", &t);
  ASSERT_EQ(end, text + 5) << "stops after the last character consumed";
  struct tm now = CurrentLocal();
  EXPECT_EQ(t.tm_year, now.tm_year);
  EXPECT_EQ(t.tm_hour, 12);
  EXPECT_EQ(t.tm_min, 34);
  EXPECT_EQ(t.tm_mon, 0);
  EXPECT_EQ(t.tm_mday, 0);
  EXPECT_EQ(t.tm_wday, 0);
  EXPECT_EQ(t.tm_yday, 0);
}

TEST(NbosStrptime, SecondsSinceEpochGiveLocalTime) {
  struct tm t;
  ASSERT_NE(nbos_strptime("1700000000", "%s", &t), nullptr);
  time_t secs = 1700000000;
  struct tm expected;
  localtime_r(&secs, &expected);
  EXPECT_EQ(t.tm_year, expected.tm_year);
  EXPECT_EQ(t.tm_yday, expected.tm_yday);
  EXPECT_EQ(t.tm_hour, expected.tm_hour);
  EXPECT_EQ(t.tm_wday, expected.tm_wday);
}

TEST(NbosCalendar, WeekdayAndYearday) {
  struct tm t {};
  t.tm_year = 2024 - 1900;
  t.tm_mon = 2;
  t.tm_mday = 1;
  nbos_compute_weekday(&t);
  nbos_compute_yearday(&t);
  EXPECT_EQ(t.tm_wday, 5);  // a Friday
  EXPECT_EQ(t.tm_yday, 60);
  t.tm_year = 1900 - 1900;  // not a leap year (divisible by 100)
  nbos_compute_yearday(&t);
  EXPECT_EQ(t.tm_yday, 59);
  nbos_compute_weekday(&t);
  EXPECT_EQ(t.tm_wday, 4);  // 1 March 1900 was a Thursday
}

TEST(NbosTime, RecordsOfCurrentTime) {
  nbos_timeb tb{};
  nbos_ftime(&tb);
  EXPECT_LE(std::llabs(tb.time - static_cast<int64_t>(time(nullptr))), 2);
  EXPECT_LT(tb.millitm, 1000);
  nbos_system_time st{};
  nbos_get_system_time(&st);
  EXPECT_GE(st.year, 2024);
  EXPECT_GE(st.month, 1);
  EXPECT_LE(st.month, 12);
  struct tm out;
  EXPECT_EQ(nbos_localtime(0, &out), &out);
}

TEST(NbosTaggedAlloc, HeaderHoldsTag) {
  void* p = nbos_tagged_alloc(8, "NOHEADER");
  ASSERT_NE(p, nullptr);
  const char* header = static_cast<const char*>(p) - NBOS_TAG_LEN;
  EXPECT_EQ(std::string(header, NBOS_TAG_LEN), std::string("NOHEADER\0\0\0\0\0\0\0\0", 16));
  nbos_tagged_free(&p);
  EXPECT_EQ(p, nullptr);
  nbos_tagged_free(&p);  // a null pointer is left alone

  p = nbos_tagged_alloc(1, "ABCDEFGHIJKLMNOPQRST");
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(std::string(static_cast<const char*>(p) - NBOS_TAG_LEN, NBOS_TAG_LEN),
            "ABCDEFGHIJKLMNOP");
  nbos_tagged_free(&p);

  EXPECT_EQ(nbos_tagged_alloc(0, "T"), nullptr);
  EXPECT_EQ(nbos_tagged_alloc(0x80000000u, "T"), nullptr);  // negative as a 32-bit count
}

}  // namespace
