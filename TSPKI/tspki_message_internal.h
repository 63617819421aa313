// The message buffers of the CRL check and its download: a caller hands a buffer and its size,
// and the text of a failure is written into it, cut to fit.
#ifndef TSPKI_TSPKI_MESSAGE_INTERNAL_H_
#define TSPKI_TSPKI_MESSAGE_INTERNAL_H_

#include <cstdarg>
#include <cstddef>
#include <cstdio>

namespace tspki_internal {

// Writes the formatted text into |msg| (|msg_size| bytes with its NUL); nothing without a
// buffer.
inline void Message(char* msg, int msg_size, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
inline void Message(char* msg, int msg_size, const char* format, ...) {
  if (msg == nullptr || msg_size < 1) {
    return;
  }
  va_list args;
  va_start(args, format);
  std::vsnprintf(msg, static_cast<size_t>(msg_size), format, args);
  va_end(args);
}

}  // namespace tspki_internal

#endif  // TSPKI_TSPKI_MESSAGE_INTERNAL_H_
