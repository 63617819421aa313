// The date parser of nbos_time.h. Names are English and compared without
// case whatever the locale, so that dates typed in the command language parse
// the same on every machine.
#include <strings.h>

#include <cctype>
#include <cstdint>
#include <cstring>

#include "platform/nbos_object.h"
#include "platform/nbos_time.h"

namespace {

constexpr const char* kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                     "Thursday", "Friday", "Saturday"};
constexpr const char* kMonths[] = {"January",   "February", "March",    "April",
                                   "May",       "June",     "July",     "August",
                                   "September", "October",  "November", "December"};

struct ParseState {
  struct tm* t;
  bool have_year = false;
  bool date_set = false;  // year, century, month or day of month read
  bool have_wday = false;
  bool have_yday = false;
  bool have_month = false;
  bool have_mday = false;
  bool twelve_hour = false;
  bool pm = false;
  int century = -1;
  int two_digit_year = -1;
};

const char* SkipSpace(const char* s) {
  while (isspace(static_cast<unsigned char>(*s))) {
    ++s;
  }
  return s;
}

// Reads a number of at most max_digits digits within [lo, hi] after optional
// blanks; stops early once another digit could only pass hi.
const char* Number(const char* s, int max_digits, int64_t lo, int64_t hi, int64_t* out) {
  while (*s == ' ') {
    ++s;
  }
  if (!isdigit(static_cast<unsigned char>(*s))) {
    return nullptr;
  }
  int64_t v = 0;
  for (int n = 0; n < max_digits && isdigit(static_cast<unsigned char>(*s)); ++n) {
    if (v > (INT64_MAX - 9) / 10) {
      return nullptr;
    }
    v = v * 10 + (*s++ - '0');
    if (v > hi / 10) {
      break;
    }
  }
  if (v < lo || v > hi) {
    return nullptr;
  }
  *out = v;
  return s;
}

// Matches a full or a three-letter name from names; returns its index.
const char* Name(const char* s, const char* const* names, int count, int* out) {
  for (int i = 0; i < count; ++i) {
    size_t full = strlen(names[i]);
    if (strncasecmp(s, names[i], full) == 0) {
      *out = i;
      return s + full;
    }
  }
  for (int i = 0; i < count; ++i) {
    if (strncasecmp(s, names[i], 3) == 0) {
      *out = i;
      return s + 3;
    }
  }
  return nullptr;
}

const char* Parse(const char* s, const char* pattern, ParseState& st);

// One conversion (the letter after "%", modifiers already dropped).
const char* Convert(const char* s, char c, ParseState& st) {
  struct tm* t = st.t;
  int64_t v = 0;
  int index = 0;
  switch (c) {
    case '%':
      return *s == '%' ? s + 1 : nullptr;
    case 'A':
    case 'a':
      s = Name(s, kWeekdays, 7, &index);
      if (s != nullptr) {
        t->tm_wday = index;
        st.have_wday = true;
      }
      return s;
    case 'B':
    case 'b':
    case 'h':
      s = Name(s, kMonths, 12, &index);
      if (s != nullptr) {
        t->tm_mon = index;
        st.have_month = st.date_set = true;
      }
      return s;
    case 'C':
      s = Number(s, 2, 0, 99, &v);
      if (s != nullptr) {
        st.century = static_cast<int>(v);
        st.have_year = st.date_set = true;
      }
      return s;
    case 'c':
      return Parse(s, "%a %b %e %H:%M:%S %Y", st);
    case 'D':
    case 'x':
      return Parse(s, "%m/%d/%y", st);
    case 'd':
    case 'e':
      s = Number(s, 2, 1, 31, &v);
      if (s != nullptr) {
        t->tm_mday = static_cast<int>(v);
        st.have_mday = st.date_set = true;
      }
      return s;
    case 'F':
      return Parse(s, "%Y-%m-%d", st);
    case 'G':
      return Number(s, 18, 0, INT64_MAX / 10, &v);
    case 'g':
      return Number(s, 2, 0, 99, &v);
    case 'H':
    case 'k':
      s = Number(s, 2, 0, 23, &v);
      if (s != nullptr) {
        t->tm_hour = static_cast<int>(v);
        st.twelve_hour = false;
      }
      return s;
    case 'I':
      s = Number(s, 2, 1, 12, &v);
      if (s != nullptr) {
        t->tm_hour = static_cast<int>(v % 12);
        st.twelve_hour = true;
      }
      return s;
    case 'j':
      s = Number(s, 3, 1, 366, &v);
      if (s != nullptr) {
        t->tm_yday = static_cast<int>(v - 1);
        st.have_yday = true;
      }
      return s;
    case 'M':
      s = Number(s, 2, 0, 59, &v);
      if (s != nullptr) {
        t->tm_min = static_cast<int>(v);
      }
      return s;
    case 'm':
      s = Number(s, 2, 1, 12, &v);
      if (s != nullptr) {
        t->tm_mon = static_cast<int>(v - 1);
        st.have_month = st.date_set = true;
      }
      return s;
    case 'n':
    case 't':
      return SkipSpace(s);
    case 'p':
      if (strncasecmp(s, "AM", 2) == 0 || strncasecmp(s, "PM", 2) == 0) {
        st.pm = toupper(static_cast<unsigned char>(*s)) == 'P';
        return s + 2;
      }
      return nullptr;
    case 'R':
      return Parse(s, "%H:%M", st);
    case 'r':
      return Parse(s, "%I:%M:%S %p", st);
    case 'S':
      s = Number(s, 2, 0, 61, &v);
      if (s != nullptr) {
        t->tm_sec = static_cast<int>(v);
      }
      return s;
    case 's': {
      s = Number(s, 18, 0, INT64_MAX / 10, &v);
      if (s == nullptr) {
        return nullptr;
      }
      time_t secs = static_cast<time_t>(v);
      if (localtime_r(&secs, t) == nullptr) {
        return nullptr;
      }
      st.have_year = st.have_wday = st.have_yday = true;
      st.century = st.two_digit_year = -1;
      return s;
    }
    case 'T':
    case 'X':
      return Parse(s, "%H:%M:%S", st);
    case 'U':
    case 'V':
    case 'W':
      return Number(s, 2, 0, 53, &v);
    case 'u':
      s = Number(s, 1, 1, 7, &v);
      if (s != nullptr) {
        t->tm_wday = static_cast<int>(v % 7);
        st.have_wday = true;
      }
      return s;
    case 'w':
      s = Number(s, 1, 0, 6, &v);
      if (s != nullptr) {
        t->tm_wday = static_cast<int>(v);
        st.have_wday = true;
      }
      return s;
    case 'Y':
      s = Number(s, 4, 0, 9999, &v);
      if (s != nullptr) {
        t->tm_year = static_cast<int>(v - 1900);
        st.have_year = st.date_set = true;
      }
      return s;
    case 'y':
      s = Number(s, 2, 0, 99, &v);
      if (s != nullptr) {
        st.two_digit_year = static_cast<int>(v);
        t->tm_year = static_cast<int>(v < 69 ? v + 100 : v);
        st.have_year = st.date_set = true;
      }
      return s;
    case 'Z':
      return s;
    default:
      return nullptr;
  }
}

const char* Parse(const char* s, const char* pattern, ParseState& st) {
  for (const char* p = pattern; *p != '\0' && s != nullptr; ++p) {
    if (isspace(static_cast<unsigned char>(*p))) {
      s = SkipSpace(s);
      continue;
    }
    if (*p != '%') {
      if (*s != *p) {
        return nullptr;
      }
      ++s;
      continue;
    }
    char c = *++p;
    if (c == 'E' || c == 'O') {
      const char* allowed = c == 'E' ? "CcXxYy" : "HIMSUVWdemwy";
      char next = p[1];
      if (next == '\0' || strchr(allowed, next) == nullptr) {
        return nullptr;
      }
      c = *++p;
    }
    if (c == '\0') {
      return nullptr;
    }
    s = Convert(s, c, st);
  }
  return s;
}

}  // namespace

const char* nbos_strptime(const char* text, const char* pattern, struct tm* out) {
  if (text == nullptr || pattern == nullptr || out == nullptr) {
    return nullptr;
  }
  memset(out, 0, sizeof *out);
  ParseState st{out};
  const char* end = Parse(text, pattern, st);
  if (end == nullptr) {
    return nullptr;
  }
  if (st.twelve_hour && st.pm) {
    out->tm_hour += 12;
  }
  if (st.century >= 0) {
    out->tm_year = st.century * 100 + (st.two_digit_year >= 0 ? st.two_digit_year : 0) - 1900;
  }
  time_t now = time(nullptr);
  struct tm local {};
  localtime_r(&now, &local);
  out->tm_isdst = local.tm_isdst;
  if (!st.have_year) {
    out->tm_year = out->tm_mon > local.tm_mon ? local.tm_year - 1 : local.tm_year;
  }
  if (st.date_set) {
    if (!st.have_wday) {
      if (st.have_yday) {
        struct tm derived = *out;
        nbos_internal::MonthDayFromYearday(&derived);
        out->tm_mon = st.have_month ? out->tm_mon : derived.tm_mon;
        out->tm_mday = st.have_mday ? out->tm_mday : derived.tm_mday;
      }
      nbos_compute_weekday(out);
    }
    if (!st.have_yday) {
      nbos_compute_yearday(out);
    }
  }
  return end;
}
