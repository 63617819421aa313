// The messages of quillset's front end. Each carries the context's prefix ("QST") in front of
// its code, so that EX002E prints as "QSTEX002E". Each writes at most |size| - 1 characters
// and a zero into |out|; the texts end with a line break.
#ifndef QUILLSET_FRONTENDMESSAGES_H_
#define QUILLSET_FRONTENDMESSAGES_H_

#include <cstddef>
#include <cstdio>

inline void FormatEX001I(char* out, size_t size, const char* prefix, const char* name) {
  std::snprintf(out, size, "%sEX001I Please specify a value for \"%s\" parameter.\n", prefix, name);
}
inline void FormatEX002E(char* out, size_t size, const char* prefix, const char* command) {
  std::snprintf(out, size, "%sEX002E Unknown command \"%s\" entered.\n", prefix, command);
}
inline void FormatEX003I(char* out, size_t size, const char* prefix, const char* name, int min,
                         int max) {
  std::snprintf(out, size,
                "%sEX003I \"%s\" parameter value length is not in range. Please enter a value "
                "in range (%d..%d).\n",
                prefix, name, min, max);
}
inline void FormatEX004I(char* out, size_t size, const char* prefix, const char* name) {
  std::snprintf(out, size, "%sEX004I \"%s\" parameter is missing.\n", prefix, name);
}
inline void FormatEX005I(char* out, size_t size, const char* prefix, const char* name) {
  std::snprintf(out, size, "%sEX005I \"%s\" parameter is mandatory. Please enter a value.\n",
                prefix, name);
}
inline void FormatEX007I(char* out, size_t size, const char* prefix) {
  std::snprintf(out, size, "%sEX007I Please specify \"Yes\" or \"No\".\n", prefix);
}
// The console input ended (or was cancelled) while a value that cannot be left out was asked.
inline void FormatEX008E(char* out, size_t size, const char* prefix, const char* name) {
  std::snprintf(out, size,
                "%sEX008E No value was read for \"%s\" parameter: the input ended or was "
                "cancelled.\n",
                prefix, name);
}
// An answer read at a prompt held a zero byte: the value would end there, cut short.
inline void FormatEX010I(char* out, size_t size, const char* prefix, const char* name) {
  std::snprintf(out, size,
                "%sEX010I \"%s\" parameter value holds a zero byte. Please enter a value "
                "without one.\n",
                prefix, name);
}
// A value refused for what it holds; |why| says what ("is not UTF-8 text").
inline void FormatEX011I(char* out, size_t size, const char* prefix, const char* name,
                         const char* why) {
  std::snprintf(out, size, "%sEX011I \"%s\" parameter value %s. Please enter another value.\n",
                prefix, name, why);
}
// Follows a refusal when the answers do not come from a terminal: the run ends at once.
inline void FormatEX009E(char* out, size_t size, const char* prefix) {
  std::snprintf(out, size,
                "%sEX009E The answers do not come from a terminal: a refused answer ends the "
                "run.\n",
                prefix);
}

#endif  // QUILLSET_FRONTENDMESSAGES_H_
