#include "platform/nbos_text.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// Copies src (len bytes, cut to NBOS_KV_MAX) to out; false when it does not
// fit, so that a long key or value fails instead of overrunning.
bool CopyCut(std::string_view src, char* out, size_t out_size) {
  size_t len = src.size() < NBOS_KV_MAX ? src.size() : NBOS_KV_MAX;
  if (out == nullptr || out_size == 0 || len > out_size - 1) {
    return false;
  }
  memcpy(out, src.data(), len);
  out[len] = '\0';
  return true;
}

char* GetKeyValue(std::string_view text, int index, char* key, size_t key_size, char* value,
                  size_t value_size, std::string_view delim) {
  if (delim.empty() || index < 0) {
    return nullptr;
  }
  size_t pos = 0;
  while (index > 0) {
    if (pos >= text.size()) {
      return nullptr;
    }
    if (text.compare(pos, delim.size(), delim) == 0) {
      pos += delim.size();
      --index;
    } else {
      ++pos;
    }
  }
  std::string_view rest = text.substr(pos);
  size_t key_end = rest.find('=');
  size_t delim_at = rest.find(delim);
  if (key_end == std::string_view::npos || key_end == 0 ||
      (delim_at != std::string_view::npos && delim_at < key_end)) {
    return nullptr;
  }
  std::string_view after = rest.substr(key_end + 1);
  std::string_view val = after.substr(0, after.find(delim));
  if (!CopyCut(rest.substr(0, key_end), key, key_size) || !CopyCut(val, value, value_size)) {
    return nullptr;
  }
  return value;
}

char ProtocolDelimiter(std::string_view text) {
  return text.find(NBOS_KV_UNIT_SEPARATOR) != std::string_view::npos ? NBOS_KV_UNIT_SEPARATOR
                                                                     : NBOS_KV_LEGACY_SEPARATOR;
}

// Decodes one UTF-8 sequence at s (n bytes left): its length, or 0 when it is
// malformed, overlong, a surrogate or above U+10FFFF.
size_t Utf8SeqLen(const unsigned char* s, size_t n, uint32_t* out_cp) {
  unsigned char c = s[0];
  size_t len;
  uint32_t cp;
  if (c < 0x80) {
    *out_cp = c;
    return 1;
  } else if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  if (n < len) {
    return 0;
  }
  for (size_t i = 1; i < len; ++i) {
    if ((s[i] & 0xC0) != 0x80) {
      return 0;
    }
    cp = (cp << 6) | (s[i] & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  *out_cp = cp;
  return len;
}

bool ValidUtf8(const char* s, size_t n) {
  const auto* p = reinterpret_cast<const unsigned char*>(s);
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    size_t len = Utf8SeqLen(p + i, n - i, &cp);
    if (len == 0) {
      return false;
    }
    i += len;
  }
  return true;
}

}  // namespace

char* nbos_strncpy(char* dst, const char* src, size_t size) {
  if (size == 0) {
    return dst;
  }
  strncpy(dst, src, size - 1);
  dst[size - 1] = '\0';
  return dst;
}

char* nbos_strncat(char* dst, const char* src, size_t size) {
  if (size == 0) {
    return dst;
  }
  size_t len = strnlen(dst, size);
  if (len >= size) {
    return dst;
  }
  size_t add = strnlen(src, size - len - 1);
  memcpy(dst + len, src, add);
  dst[len + add] = '\0';
  dst[size - 1] = '\0';
  return dst;
}

int nbos_snprintf(char* buf, size_t size, const char* format, ...) {
  if (size == 0) {
    return -1;
  }
  va_list args;
  va_start(args, format);
  int n = vsnprintf(buf, size, format, args);
  va_end(args);
  if (n < 0) {
    buf[0] = '\0';
    return -1;
  }
  return static_cast<size_t>(n) >= size ? -1 : n;
}

int nbos_sized_sprintf(size_t size, char* buf, const char* format, ...) {
  va_list args;
  va_start(args, format);
  nbos_sized_vsprintf(size, buf, format, args);
  va_end(args);
  return 0;
}

int nbos_sized_vsprintf(size_t size, char* buf, const char* format, va_list args) {
  if (size == 0) {
    return 0;
  }
  if (vsnprintf(buf, size, format, args) < 0) {
    buf[0] = '\0';
  }
  return 0;
}

void nbos_bin_to_hex(const unsigned char* src, char* dst, size_t count) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    dst[2 * i] = kDigits[src[i] >> 4];
    dst[2 * i + 1] = kDigits[src[i] & 0x0F];
  }
}

char* nbos_get_key_value(const char* text, int index, char* key, size_t key_size, char* value,
                         size_t value_size, const char* delimiter) {
  if (text == nullptr || delimiter == nullptr) {
    return nullptr;
  }
  return GetKeyValue(text, index, key, key_size, value, value_size, delimiter);
}

char* nbos_get_reply_key_value(const char* reply, size_t reply_len, int index, char* key,
                               size_t key_size, char* value, size_t value_size) {
  if (reply == nullptr || reply_len < NBOS_REPLY_HEADER_LEN) {
    return nullptr;
  }
  const char* text = reply + NBOS_REPLY_HEADER_LEN;
  std::string_view view(text, strnlen(text, reply_len - NBOS_REPLY_HEADER_LEN));
  const char delim = ProtocolDelimiter(view);
  return GetKeyValue(view, index, key, key_size, value, value_size, std::string_view(&delim, 1));
}

const char* nbos_next_key_value(const char* whole, char* key, size_t key_size, char* value,
                                size_t value_size, const char* pos) {
  if (whole == nullptr) {
    return NBOS_KV_FAILED;
  }
  std::string_view all(whole);
  const char delim = ProtocolDelimiter(all);
  if (pos == nullptr) {
    pos = whole;
  }
  if (pos < whole || pos > whole + all.size()) {
    return NBOS_KV_FAILED;
  }
  std::string_view rest = all.substr(static_cast<size_t>(pos - whole));
  size_t eq = rest.find('=');
  size_t end = rest.find(delim);
  if (eq == std::string_view::npos || end == std::string_view::npos || end < eq) {
    return NBOS_KV_FAILED;
  }
  std::string_view k = rest.substr(0, eq);
  std::string_view v = rest.substr(eq + 1, end - eq - 1);
  if (key != nullptr) {
    if (key_size == 0 || k.size() > key_size - 1) {
      return NBOS_KV_FAILED;
    }
    memcpy(key, k.data(), k.size());
    key[k.size()] = '\0';
  }
  if (value != nullptr) {
    if (value_size == 0 || v.size() > value_size - 1) {
      return NBOS_KV_FAILED;
    }
    memcpy(value, v.data(), v.size());
    value[v.size()] = '\0';
  }
  const char* next = pos + end + 1;
  return *next == '\0' ? nullptr : next;
}

int nbos_escape_list_value(const char* text, char* out, size_t* size, char* err, size_t err_size) {
  auto fail = [&](const char* message) {
    if (err != nullptr && err_size > 0) {
      nbos_strncpy(err, message, err_size);
    }
    return -1;
  };
  if (text == nullptr) {
    return fail("Unescaped string parameter must not be NULL");
  }
  if (size == nullptr) {
    return fail("Escaped size parameter must not be NULL");
  }
  size_t needed = 1;
  for (const char* p = text; *p != '\0'; ++p) {
    needed += (*p == '\\' || *p == ',') ? 2 : 1;
  }
  if (out == nullptr) {
    *size = needed;
    return 0;
  }
  if (*size < needed) {
    return fail("Escaped buffer is too small");
  }
  char* o = out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p == '\\' || *p == ',') {
      *o++ = '\\';
    }
    *o++ = *p;
  }
  *o = '\0';
  return 0;
}

int nbos_normalize_ipv4(char* text) {
  if (text == nullptr || strlen(text) > 510) {
    return 0;
  }
  // Parsing the text with a "." appended lets every part end the same way.
  char copy[512];
  nbos_snprintf(copy, sizeof copy, "%s.", text);
  const char* p = copy;
  int parts[4];
  for (int& part : parts) {
    while (*p == ' ') {
      ++p;
    }
    if (*p < '0' || *p > '9') {
      return 0;
    }
    int v = 0;
    while (*p >= '0' && *p <= '9') {
      v = v * 10 + (*p++ - '0');
      if (v > 255) {
        return 0;
      }
    }
    while (*p == ' ') {
      ++p;
    }
    if (*p++ != '.') {
      return 0;
    }
    part = v;
  }
  while (*p == ' ') {
    ++p;
  }
  if (*p != '\0') {
    return 0;
  }
  // Never longer than the text it replaces: every part loses only zeros and
  // blanks.
  snprintf(text, strlen(text) + 1, "%d.%d.%d.%d", parts[0], parts[1], parts[2], parts[3]);
  return 1;
}

int nbos_is_uncompressed_file(const char* name) {
  static constexpr const char* kCompressed[] = {".zip",  ".cab", ".jar", ".chm", ".jpg",
                                                ".jpeg", ".gif", ".png", ".gz"};
  if (name == nullptr) {
    return 1;
  }
  const char* base = strrchr(name, '/');
  const char* dot = strrchr(base != nullptr ? base : name, '.');
  if (dot == nullptr) {
    return 1;
  }
  for (const char* ext : kCompressed) {
    if (strcasecmp(dot, ext) == 0) {
      return 0;
    }
  }
  return 1;
}

int nbos_ansi_to_utf8(const char* src, char* dst, size_t dst_size) {
  if (src == nullptr) {
    return -1;
  }
  size_t len = strlen(src);
  if (len == 0 || !ValidUtf8(src, len)) {
    return -1;
  }
  if (dst == nullptr) {
    return dst_size == 0 ? static_cast<int>(len) : -3;
  }
  if (dst_size == 0 || len > dst_size - 1) {
    return -3;
  }
  memmove(dst, src, len);
  dst[len] = '\0';
  return static_cast<int>(len);
}

int nbos_utf8_to_ansi(const char* src, char* dst, size_t dst_size) {
  if (src == nullptr) {
    return -5;
  }
  size_t len = strlen(src);
  if (!ValidUtf8(src, len)) {
    return -5;
  }
  if (dst == nullptr || len + 1 > dst_size) {
    return -4;
  }
  memmove(dst, src, len + 1);
  return static_cast<int>(len + 1);
}

int nbos_mb_to_wide(const char* src, int src_len, char16_t* dst, int dst_count) {
  if (src == nullptr || dst_count < 0) {
    return 0;
  }
  size_t n = src_len < 0 ? strlen(src) + 1 : static_cast<size_t>(src_len);
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  int written = 0;
  for (size_t i = 0; i < n;) {
    uint32_t cp;
    size_t len = Utf8SeqLen(s + i, n - i, &cp);
    if (len == 0) {
      return 0;
    }
    i += len;
    int units = cp >= 0x10000 ? 2 : 1;
    if (dst_count > 0) {
      if (written + units > dst_count) {
        return 0;
      }
      if (units == 2) {
        dst[written] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        dst[written + 1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      } else {
        dst[written] = static_cast<char16_t>(cp);
      }
    }
    written += units;
  }
  return written;
}

int nbos_wide_to_mb(const char16_t* src, int src_len, char* dst, int dst_count) {
  if (src == nullptr || dst_count < 0) {
    return 0;
  }
  size_t n = 0;
  if (src_len < 0) {
    while (src[n] != 0) {
      ++n;
    }
    ++n;
  } else {
    n = static_cast<size_t>(src_len);
  }
  int written = 0;
  for (size_t i = 0; i < n; ++i) {
    uint32_t cp = src[i];
    if (cp >= 0xD800 && cp <= 0xDBFF) {
      if (i + 1 >= n || src[i + 1] < 0xDC00 || src[i + 1] > 0xDFFF) {
        return 0;
      }
      cp = 0x10000 + ((cp - 0xD800) << 10) + (src[++i] - 0xDC00);
    } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
      return 0;
    }
    unsigned char buf[4];
    int len;
    if (cp < 0x80) {
      buf[0] = static_cast<unsigned char>(cp);
      len = 1;
    } else if (cp < 0x800) {
      buf[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      buf[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      len = 2;
    } else if (cp < 0x10000) {
      buf[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      buf[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      len = 3;
    } else {
      buf[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      buf[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      buf[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      buf[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      len = 4;
    }
    if (dst_count > 0) {
      if (written + len > dst_count) {
        return 0;
      }
      memcpy(dst + written, buf, static_cast<size_t>(len));
    }
    written += len;
  }
  return written;
}

int64_t nbos_atoi64(const char* text) { return text == nullptr ? 0 : strtoll(text, nullptr, 10); }
