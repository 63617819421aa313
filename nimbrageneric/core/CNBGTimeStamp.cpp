#include "nimbrageneric/core/CNBGTimeStamp.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "nimbrageneric/core/CNBGError.h"
#include "platform/nbos_time.h"

namespace {

// Predefined patterns; an empty entry ends the table.
const char* const kPatterns[] = {
    "%02d/%02d/%04d - %02d:%02d:%02d.%06d", "%04d-%02d-%02d___%02d-%02d-%02d_%06d",
    "%02d/%02d/%04d - %02d:%02d:%02d",      "%d/%d/%d - %02d:%02d:%02d",
    "%04d-%02d-%02d_%02d-%02d-%02d",        "",
};

constexpr int kFormatBufferSize = 256;

// A quotient cut toward zero to 32 bits; values outside the range give INT32_MIN, as the
// processor's own conversion does, so callers see one fixed "overflow" value.
int32_t TruncateToInt32(double value) {
  if (!(value > -2147483649.0 && value < 2147483648.0)) {
    return INT32_MIN;
  }
  return static_cast<int32_t>(value);
}

// Whether every conversion of `pattern` takes an int: the time stamp passes ints only, so a
// "%s" or "%f" would read what is not there.
bool HasOnlyIntConversions(const char* pattern) {
  for (const char* p = pattern; *p != '\0'; ++p) {
    if (*p != '%') {
      continue;
    }
    ++p;
    if (*p == '%') {
      continue;
    }
    while (*p != '\0' && std::strchr("-+ #0123456789.", *p) != nullptr) {
      ++p;
    }
    if (*p == '\0' || std::strchr("diouxXc", *p) == nullptr) {
      return false;
    }
  }
  return true;
}

// Records NBSGG001E in the thread's error object and throws the assertion.
[[noreturn]] void RaisePatternError() { NBG_THROW("class CNBGTimeStamp", "NBSGG001E"); }

MuscleString& FormatFields(MuscleString& out, const char* pattern, int a, int b, int c, int d,
                           int e, int f, int g) {
  char buffer[kFormatBufferSize] = {};
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(buffer, sizeof(buffer), pattern, a, b, c, d, e, f, g);
#pragma GCC diagnostic pop
  out.AssignChars(buffer);
  return out;
}

}  // namespace

const CNBGTimeStampClockBase& CNBGTimeStampClockBase::Get() {
  static const CNBGTimeStampClockBase* base = [] {
    auto* calibrated = new CNBGTimeStampClockBase();
    calibrated->Calibrate();
    return calibrated;
  }();
  return *base;
}

void CNBGTimeStampClockBase::Calibrate() {
  using Counter = std::chrono::steady_clock;
  m_microsecondsPerTick =
      1000000.0 * static_cast<double>(Counter::period::num) / Counter::period::den;
  m_counterAtStart =
      static_cast<double>(Counter::now().time_since_epoch().count()) * m_microsecondsPerTick;
  int64_t wallMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  m_wallClockAtStart = wallMs * 1000;
}

int64_t CNBGTimeStampClockBase::NowMicroseconds() const {
  double ticks = static_cast<double>(std::chrono::steady_clock::now().time_since_epoch().count());
  return static_cast<int64_t>(ticks * m_microsecondsPerTick +
                              static_cast<double>(m_wallClockAtStart) - m_counterAtStart);
}

CNBGTimeStamp::CNBGTimeStamp()
    : m_seconds(0),
      m_year(0),
      m_month(0),
      m_day(0),
      m_hour(0),
      m_minute(0),
      m_second(0),
      m_microseconds(0) {}

CNBGTimeStamp::CNBGTimeStamp(bool now) : CNBGTimeStamp() {
  if (now) {
    SetMicroseconds(CNBGTimeStampClockBase::Get().NowMicroseconds());
  }
}

CNBGTimeStamp::CNBGTimeStamp(int64_t seconds) : CNBGTimeStamp() { SetSeconds(seconds); }

CNBGTimeStamp::CNBGTimeStamp(int seconds) : CNBGTimeStamp(static_cast<int64_t>(seconds)) {}

CNBGTimeStamp::CNBGTimeStamp(double seconds) : CNBGTimeStamp() {
  SetSeconds(static_cast<int64_t>(std::trunc(seconds)));
}

CNBGTimeStamp CNBGTimeStamp::Now() { return CNBGTimeStamp(true); }

void CNBGTimeStamp::Assign(const CNBGTimeStamp& other) { *this = other; }

void CNBGTimeStamp::SetSeconds(int64_t seconds) {
  m_seconds = seconds;
  struct tm local;
  std::memset(&local, 0, sizeof(local));
  if (nbos_localtime(seconds, &local) == nullptr) {
    m_year = m_month = m_day = m_hour = m_minute = m_second = 0;
    return;
  }
  m_year = static_cast<uint16_t>(local.tm_year + 1900);
  m_month = static_cast<uint16_t>(local.tm_mon + 1);
  m_day = static_cast<uint16_t>(local.tm_mday);
  m_hour = static_cast<uint16_t>(local.tm_hour);
  m_minute = static_cast<uint16_t>(local.tm_min);
  m_second = static_cast<uint16_t>(local.tm_sec);
}

void CNBGTimeStamp::SetMicroseconds(int64_t microseconds) {
  int64_t seconds = static_cast<int64_t>(static_cast<double>(microseconds) / 1000000.0);
  SetSeconds(seconds);
  m_microseconds = static_cast<uint32_t>(microseconds - seconds * 1000000);
}

int64_t CNBGTimeStamp::ToMicroseconds() const {
  return m_seconds * 1000000 + static_cast<int32_t>(m_microseconds);
}

int32_t CNBGTimeStamp::GetSeconds() const { return static_cast<int32_t>(m_seconds); }

CNBGTimeStamp CNBGTimeStamp::Add(const CNBGTimeStamp& other) const {
  CNBGTimeStamp sum;
  sum.SetMicroseconds(ToMicroseconds() + other.ToMicroseconds());
  return sum;
}

bool CNBGTimeStamp::IsDifferent(const CNBGTimeStamp& other) const {
  return ToMicroseconds() != other.ToMicroseconds();
}
bool CNBGTimeStamp::IsEarlier(const CNBGTimeStamp& other) const {
  return ToMicroseconds() < other.ToMicroseconds();
}
bool CNBGTimeStamp::IsAtMost(const CNBGTimeStamp& other) const {
  return ToMicroseconds() <= other.ToMicroseconds();
}
bool CNBGTimeStamp::IsAtLeast(const CNBGTimeStamp& other) const {
  return ToMicroseconds() >= other.ToMicroseconds();
}

int32_t CNBGTimeStamp::MillisecondsSince(const CNBGTimeStamp& other) const {
  return TruncateToInt32(static_cast<double>(ToMicroseconds() - other.ToMicroseconds()) / 1000.0);
}

int32_t CNBGTimeStamp::SecondsSince(const CNBGTimeStamp& other) const {
  return TruncateToInt32(static_cast<double>(ToMicroseconds() - other.ToMicroseconds()) /
                         1000000.0);
}

MuscleString& CNBGTimeStamp::Format(MuscleString& out, const MuscleString& pattern) const {
  out.AssignChars("");
  const char* used = kPatterns[0];
  if (pattern.Length() > 0) {
    uint32_t percents = pattern.CountChar('%');
    if ((percents != 6 && percents != 7) || !HasOnlyIntConversions(pattern.Cstr())) {
      RaisePatternError();
    }
    used = pattern.Cstr();
  }
  return FormatFields(out, used, m_day, m_month, m_year, m_hour, m_minute, m_second,
                      static_cast<int>(m_microseconds));
}

MuscleString& CNBGTimeStamp::FormatYearFirst(MuscleString& out, const MuscleString& pattern) const {
  out.AssignChars("");
  const char* used = kPatterns[1];
  if (pattern.Length() > 0) {
    if (pattern.CountChar('%') > 7 || !HasOnlyIntConversions(pattern.Cstr())) {
      RaisePatternError();
    }
    used = pattern.Cstr();
  }
  return FormatFields(out, used, m_year, m_month, m_day, m_hour, m_minute, m_second,
                      static_cast<int>(m_microseconds));
}

MuscleString CNBGTimeStamp::GetPattern(int number) {
  static const int count = [] {
    int n = 0;
    while (kPatterns[n][0] != '\0') {
      ++n;
    }
    return n;
  }();
  if (number < 1 || number > count) {
    return MuscleString();
  }
  return MuscleString(kPatterns[number - 1]);
}
