// NBGUtf8CharLength: the length of one well-formed UTF-8 character, for the checks that refuse
// or escape what is not text.
//
//   const size_t n = NBGUtf8CharLength(bytes + i, len - i);  // 0: not a character here
#ifndef NIMBRAGENERIC_STRINGS_NBGUTF8CHAR_H_
#define NIMBRAGENERIC_STRINGS_NBGUTF8CHAR_H_

#include <cstddef>

// The length of the well-formed UTF-8 character at |p| (at most |left| bytes, at least one), or
// 0 when the bytes there are none: a stray continuation byte, an overlong form, a surrogate, a
// code point past U+10FFFF or a cut sequence.
inline size_t NBGUtf8CharLength(const unsigned char* p, size_t left) {
  const unsigned char lead = p[0];
  if (lead < 0x80) {
    return 1;
  }
  size_t n = 0;
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    n = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    n = 3;
    low = lead == 0xE0 ? 0xA0 : 0x80;
    high = lead == 0xED ? 0x9F : 0xBF;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    n = 4;
    low = lead == 0xF0 ? 0x90 : 0x80;
    high = lead == 0xF4 ? 0x8F : 0xBF;
  } else {
    return 0;
  }
  if (left < n || p[1] < low || p[1] > high) {
    return 0;
  }
  for (size_t i = 2; i < n; ++i) {
    if (p[i] < 0x80 || p[i] > 0xBF) {
      return 0;
    }
  }
  return n;
}

// Whether the well-formed character of |n| bytes at |p| is a C1 control (U+0080 to U+009F).
inline bool NBGUtf8IsC1Control(const unsigned char* p, size_t n) {
  return n == 2 && p[0] == 0xC2 && p[1] < 0xA0;
}

#endif  // NIMBRAGENERIC_STRINGS_NBGUTF8CHAR_H_
