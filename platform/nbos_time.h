// Clock and calendar helpers of the nbos_ layer.
//
//   nbos_clock_init();                    // once at start-up
//   int64_t now = nbos_usec_clock(nullptr);
//   struct tm t;
//   if (nbos_strptime("05/11/2023", "%d/%m/%Y", &t)) { ... }
#ifndef PLATFORM_NBOS_TIME_H_
#define PLATFORM_NBOS_TIME_H_

#include <cstdint>
#include <ctime>

// Starts the microsecond clock; later calls do nothing.
void nbos_clock_init();
// Microseconds since 1970: the wall clock at initialisation plus the
// monotonic clock's advance since then; 0 before initialisation. Also stored
// through out (may be null).
int64_t nbos_usec_clock(int64_t* out);
int64_t nbos_usec_to_sec(int64_t usec);
int64_t nbos_sec_to_usec(int64_t sec);
int64_t nbos_usec_diff(int64_t a, int64_t b);

// The run-time library's time record.
struct nbos_timeb {
  int64_t time;      // seconds since 1970
  uint16_t millitm;  // milliseconds
  int16_t timezone;  // minutes west of UTC
  int16_t dstflag;   // daylight saving in effect
};
static_assert(sizeof(nbos_timeb) == 16, "callers keep the 16-byte record");
void nbos_ftime(nbos_timeb* out);

// The current UTC time broken down.
struct nbos_system_time {
  uint16_t year;
  uint16_t month;        // 1-12
  uint16_t day_of_week;  // 0 = Sunday
  uint16_t day;
  uint16_t hour;
  uint16_t minute;
  uint16_t second;
  uint16_t milliseconds;
};
void nbos_get_system_time(nbos_system_time* out);

// Local broken-down time of t into *out. Returns out, or null.
struct tm* nbos_localtime(int64_t t, struct tm* out);

// Parses text by a strptime-style pattern (English names, C locale) into
// *out, which is zero-filled first. Returns the position after the last
// character consumed, or null when the text does not match.
const char* nbos_strptime(const char* text, const char* pattern, struct tm* out);

// Set tm_wday, or tm_yday, from tm_year, tm_mon and tm_mday (Gregorian).
void nbos_compute_weekday(struct tm* t);
void nbos_compute_yearday(struct tm* t);

#endif  // PLATFORM_NBOS_TIME_H_
