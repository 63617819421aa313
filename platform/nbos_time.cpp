#include "platform/nbos_time.h"

#include <sys/time.h>

#include <atomic>
#include <mutex>

#include "platform/nbos_object.h"

namespace {

std::atomic<bool> g_clock_ready{false};
int64_t g_base_usec = 0;      // wall clock at initialisation
int64_t g_counter_start = 0;  // monotonic clock at initialisation, in ns

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return int64_t{ts.tv_sec} * 1000000000 + ts.tv_nsec;
}

bool IsLeap(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

constexpr int kDaysBefore[2][12] = {
    {0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334},
    {0, 31, 60, 91, 121, 152, 182, 213, 244, 274, 305, 335},
};

}  // namespace

void nbos_clock_init() {
  // The once-flag makes a second start (crash reporter and crypto layer both
  // start the clock) a no-op even when two threads race.
  static std::once_flag once;
  std::call_once(once, [] {
    timespec wall;
    clock_gettime(CLOCK_REALTIME, &wall);
    g_counter_start = MonotonicNs();
    g_base_usec = int64_t{wall.tv_sec} * 1000000 + wall.tv_nsec / 1000000 * 1000;
    g_clock_ready.store(true, std::memory_order_release);
  });
}

int64_t nbos_usec_clock(int64_t* out) {
  int64_t now = 0;
  if (g_clock_ready.load(std::memory_order_acquire)) {
    now = g_base_usec + (MonotonicNs() - g_counter_start) / 1000;
  }
  if (out != nullptr) {
    *out = now;
  }
  return now;
}

int64_t nbos_usec_to_sec(int64_t usec) { return usec / 1000000; }
int64_t nbos_sec_to_usec(int64_t sec) { return sec * 1000000; }
int64_t nbos_usec_diff(int64_t a, int64_t b) { return a - b; }

void nbos_ftime(nbos_timeb* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  tzset();
  struct tm local;
  time_t secs = ts.tv_sec;
  localtime_r(&secs, &local);
  out->time = ts.tv_sec;
  out->millitm = static_cast<uint16_t>(ts.tv_nsec / 1000000);
  out->timezone = static_cast<int16_t>(timezone / 60);
  out->dstflag = static_cast<int16_t>(local.tm_isdst > 0 ? 1 : 0);
}

void nbos_get_system_time(nbos_system_time* out) {
  timespec ts;
  clock_gettime(CLOCK_REALTIME, &ts);
  struct tm utc;
  time_t secs = ts.tv_sec;
  gmtime_r(&secs, &utc);
  out->year = static_cast<uint16_t>(utc.tm_year + 1900);
  out->month = static_cast<uint16_t>(utc.tm_mon + 1);
  out->day_of_week = static_cast<uint16_t>(utc.tm_wday);
  out->day = static_cast<uint16_t>(utc.tm_mday);
  out->hour = static_cast<uint16_t>(utc.tm_hour);
  out->minute = static_cast<uint16_t>(utc.tm_min);
  out->second = static_cast<uint16_t>(utc.tm_sec);
  out->milliseconds = static_cast<uint16_t>(ts.tv_nsec / 1000000);
}

struct tm* nbos_localtime(int64_t t, struct tm* out) {
  if (out == nullptr) {
    return nullptr;
  }
  time_t secs = static_cast<time_t>(t);
  return localtime_r(&secs, out);
}

void nbos_compute_weekday(struct tm* t) {
  // Sakamoto's method over the Gregorian calendar.
  static constexpr int kOffsets[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
  int year = t->tm_year + 1900;
  int month = t->tm_mon;
  if (month < 0 || month > 11) {
    return;
  }
  if (month < 2) {
    --year;
  }
  int w = (year + year / 4 - year / 100 + year / 400 + kOffsets[month] + t->tm_mday) % 7;
  t->tm_wday = w < 0 ? w + 7 : w;
}

void nbos_compute_yearday(struct tm* t) {
  if (t->tm_mon < 0 || t->tm_mon > 11) {
    return;
  }
  t->tm_yday = kDaysBefore[IsLeap(t->tm_year + 1900) ? 1 : 0][t->tm_mon] + t->tm_mday - 1;
}

void nbos_internal::MonthDayFromYearday(struct tm* t) {
  const int* before = kDaysBefore[IsLeap(t->tm_year + 1900) ? 1 : 0];
  int month = 11;
  while (month > 0 && before[month] > t->tm_yday) {
    --month;
  }
  t->tm_mon = month;
  t->tm_mday = t->tm_yday - before[month] + 1;
}
