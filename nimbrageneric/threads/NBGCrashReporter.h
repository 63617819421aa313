// The process-wide crash reporter: signal handlers and the crash filter that
// the thread's fault handler runs. On Linux an "exception" is a fatal signal;
// its pointers are the signal number, siginfo and ucontext of the handler.
//
//   nbos_init_crash_reporter(0, nullptr, "dorix");
//   nbos_set_signal_handlers(1, OnCrashSignal);
//   ...
//   void OnCrashSignal(int sig, siginfo_t* info, void* uc) {
//     nbos_exception_pointers ep{sig, info, static_cast<ucontext_t*>(uc)};
//     nbos_crash_filter("CNBGTHREAD", Handler, Writer, &ep, 3, nullptr, nullptr);
//     nbos_reraise_signal(sig);   // the process ends by the signal
//   }
//   nbos_end_crash_reporter();
//
// nbos_crash_filter, nbos_report_crash and nbos_reraise_signal are
// async-signal-safe (no allocation, no stdio); what the handler and the
// writer do is theirs to keep safe.
#pragma once

#include <signal.h>
#include <ucontext.h>

#include <cstdint>
#include <string>

struct nbos_exception_pointers {
  int signal_number = 0;
  const siginfo_t* info = nullptr;      // may be null
  const ucontext_t* context = nullptr;  // may be null
};

// Returns 0 to end the filter at once (no crash line), else non-zero.
using nbos_crash_handler_t = int (*)(nbos_exception_pointers* exception);
// Receives one text ending in "\n".
using nbos_text_writer_t = void (*)(const char* text);
using nbos_crash_prehook_t = void (*)(void* hook_data, nbos_exception_pointers* exception);
using nbos_signal_handler_t = void (*)(int signal_number, siginfo_t* info, void* context);

// Start flags.
inline constexpr uint32_t kNbosCrashNoStackFunctions = 1;  // skip preparing backtrace
inline constexpr uint32_t kNbosCrashNoClock = 2;           // skip nbos_clock_init
// Filter flag: write the crash line.
inline constexpr uint32_t kNbosCrashWriteLine = 1;

inline constexpr size_t kNbosCrashNameMax = 260;

// Unless flag 1, prepares backtrace(3) so that its first use inside a signal
// handler does not have to load libgcc; unless flag 2, starts the microsecond
// clock. Keeps `name` (cut to 260 characters) and the flags. `handler` is not
// used. Returns 0.
int nbos_init_crash_reporter(uint32_t flags, nbos_crash_handler_t handler, const char* name);

// Mode 2: SIGINT and SIGTERM are ignored. Any other mode: `handler` is
// installed for SIGSEGV, SIGINT, SIGTERM and SIGABRT (SA_SIGINFO; reset to the
// default once it runs, so a fault inside the handler ends the process).
// Signal dispositions are process-wide on Linux.
void nbos_set_signal_handlers(int mode, nbos_signal_handler_t handler);
// The same for a plain handler (no siginfo or context reaches it).
void nbos_set_signal_handlers(int mode, void (*handler)(int signal_number));

// Ends the reporter; forgets the kept name.
void nbos_end_crash_reporter();

// The kept name ("" when none) and start flags.
const char* nbos_crash_reporter_name();
uint32_t nbos_crash_reporter_flags();

// Calls `prehook` (when given), then `handler` (when given; a result of 0
// returns 0 at once), then with flag 1 writes the crash line. Returns the
// handler's result, or 1 without a handler.
int nbos_crash_filter(const char* component, nbos_crash_handler_t handler,
                      nbos_text_writer_t writer, nbos_exception_pointers* exception, uint32_t flags,
                      nbos_crash_prehook_t prehook, void* hook_data);

// Hands "Exception code %08X at address %08X occurred in %s component\n" to
// `writer`: the signal number, the low 32 bits of the faulting instruction's
// address (from the context; else the fault address) and `component`.
void nbos_report_crash(const char* component, const nbos_exception_pointers* exception,
                       nbos_text_writer_t writer);

// Restores the default action of `signal_number`, unblocks it and raises it
// again, so that the process ends by that signal. Returns only if the signal
// does not end the process.
void nbos_reraise_signal(int signal_number);

// printf into a string of at most 2047 characters; "String message format has
// failed" when the formatter writes nothing.
std::string nbos_format_to_string(const char* format, ...) __attribute__((format(printf, 1, 2)));
