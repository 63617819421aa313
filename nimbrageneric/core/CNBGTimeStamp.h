// CNBGTimeStamp: a point in time with microsecond resolution.
//
//   CNBGTimeStamp now = CNBGTimeStamp::Now();
//   MuscleString text;
//   now.Format(text, MuscleString());   // "05/03/2024 - 07:08:09.000010"
//   if (later.SecondsSince(now) >= 60) { ... }
//
// The seconds since 1970 are kept together with the same instant as local calendar fields
// (derived by localtime_r at each setting) and the microseconds within the second. The current
// time follows a monotonic counter calibrated once against the wall clock on first use, so
// readings never go backwards when the system clock is set.
#ifndef NIMBRAGENERIC_CNBGTIMESTAMP_H
#define NIMBRAGENERIC_CNBGTIMESTAMP_H

#include <cstdint>

#include "nimbrageneric/strings/MuscleString.h"

class CNBGTimeStamp {
 public:
  // All zero, the calendar fields included (they read 0, not 1970-01-01).
  CNBGTimeStamp();
  // All zero, or the current time when `now` is true.
  explicit CNBGTimeStamp(bool now);
  // SetSeconds(seconds); microseconds 0.
  explicit CNBGTimeStamp(int64_t seconds);
  // Same as the 64-bit form; keeps CNBGTimeStamp(5) from being ambiguous.
  explicit CNBGTimeStamp(int seconds);
  // The whole seconds, cut toward zero; microseconds 0.
  explicit CNBGTimeStamp(double seconds);

  // The current time.
  static CNBGTimeStamp Now();

  void Assign(const CNBGTimeStamp& other);
  // Stores the seconds and derives the local calendar fields; microseconds unchanged.
  void SetSeconds(int64_t seconds);
  // Splits microseconds since 1970 into seconds (cut toward zero) and the rest.
  void SetMicroseconds(int64_t microseconds);
  int64_t ToMicroseconds() const;
  // The low 32 bits of the seconds.
  int32_t GetSeconds() const;
  int64_t GetSeconds64() const { return m_seconds; }

  // A new time stamp from the sum of both microsecond values (an interval held as a stamp).
  CNBGTimeStamp Add(const CNBGTimeStamp& other) const;

  bool IsDifferent(const CNBGTimeStamp& other) const;
  bool IsEarlier(const CNBGTimeStamp& other) const;
  bool IsAtMost(const CNBGTimeStamp& other) const;
  bool IsAtLeast(const CNBGTimeStamp& other) const;

  // (this - other) in milliseconds / seconds, cut toward zero; INT32_MIN when the quotient
  // does not fit in 32 bits.
  int32_t MillisecondsSince(const CNBGTimeStamp& other) const;
  int32_t SecondsSince(const CNBGTimeStamp& other) const;

  // Fills `pattern` (pattern 1 when empty) with day, month, year, hour, minute, second,
  // microseconds, each as int; at most 255 characters. A pattern with other than 6 or 7 "%"
  // characters records NBSGG001E in the thread's CNBGError and throws CNBGExceptionAssertion;
  // `out` is then left empty. Returns `out`.
  MuscleString& Format(MuscleString& out, const MuscleString& pattern) const;
  // As Format with year, month, day, hour, minute, second, microseconds; pattern 2 when
  // empty; a pattern with more than 7 "%" characters fails the same way.
  MuscleString& FormatYearFirst(MuscleString& out, const MuscleString& pattern) const;

  // Predefined pattern 1 to 5; the empty text for any other number.
  static MuscleString GetPattern(int number);

  int GetYear() const { return m_year; }
  int GetMonth() const { return m_month; }
  int GetDay() const { return m_day; }
  int GetHour() const { return m_hour; }
  int GetMinute() const { return m_minute; }
  int GetSecond() const { return m_second; }
  uint32_t GetMicroseconds() const { return m_microseconds; }

 private:
  int64_t m_seconds;
  uint16_t m_year;
  uint16_t m_month;
  uint16_t m_day;
  uint16_t m_hour;
  uint16_t m_minute;
  uint16_t m_second;
  uint32_t m_microseconds;
};

// The process-wide calibration of the current time: a monotonic counter read once together
// with the wall clock. Filled on first use (a function-local static), so it does not depend
// on the order of static initialisation.
class CNBGTimeStampClockBase {
 public:
  static const CNBGTimeStampClockBase& Get();
  // Fills the record from the counter and the wall clock.
  void Calibrate();
  // Microseconds since 1970 by the calibrated counter.
  int64_t NowMicroseconds() const;

 private:
  double m_microsecondsPerTick = 0;
  double m_counterAtStart = 0;
  int64_t m_wallClockAtStart = 0;
};

#endif  // NIMBRAGENERIC_CNBGTIMESTAMP_H
