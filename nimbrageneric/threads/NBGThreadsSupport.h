// Helpers shared by the thread, job and pool code: trace lines, component
// messages, the thread's error object and assertions, each in the form these
// classes write them (component "Nimb", their own class name and file).
#pragma once

#include <cstdarg>
#include <cstdint>

class CNBGError;

// The calling thread's error object.
CNBGError& nbg_threads_error();

// Sets the thread's line information (component "Nimb", class_name,
// source_file, no line) and logs the formatted text with `mask` at level 0.
void nbg_threads_trace_v(const char* class_name, const char* source_file, uint32_t mask,
                         const char* format, va_list args);

// Logs prefix + text unchanged (no formatting of `text`) with `mask`.
void nbg_threads_log_line(const char* class_name, const char* source_file, uint32_t mask,
                          const char* prefix, const char* text);

// A message of mask 8 through the generic library's component logger, without
// prefixes.
void nbg_threads_component_message_v(const char* class_name, const char* source_file, int line,
                                     const char* format, va_list args);

// Raises the plain CNBGExceptionAssertion (nothing logged at the raise).
[[noreturn]] void nbg_threads_assert(const char* reason, int code, int code_ex,
                                     const char* class_name, const char* source_file, int line);

// Sets the line information and the line log mask 1, then records `code` with
// its arguments in the thread's error object. Returns the message number.
int nbg_threads_set_error(const char* class_name, const char* source_file, int line,
                          const char* code, ...);
