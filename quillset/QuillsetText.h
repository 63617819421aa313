// Copies text into the fixed-size fields of the tool's tables.
#ifndef QUILLSET_QUILLSETTEXT_H_
#define QUILLSET_QUILLSETTEXT_H_

#include <cstring>

// Copies at most |size| - 1 characters of |text| (null: the empty text) and a zero into |out|.
inline void CopyCut(char* out, size_t size, const char* text) {
  if (size == 0) {
    return;
  }
  const size_t n = text != nullptr ? strnlen(text, size - 1) : 0;
  std::memmove(out, text, n);
  out[n] = '\0';
}

#endif  // QUILLSET_QUILLSETTEXT_H_
