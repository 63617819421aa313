#include "nimbrageneric/threads/NBGCrashReporter.h"

#include <execinfo.h>
#include <string.h>

#include <cstdarg>
#include <cstdio>
#include <initializer_list>

#include "platform/nbos_time.h"

namespace {

// Written at start and end only, before and after other threads run.
uint32_t g_flags = 0;
char g_name[kNbosCrashNameMax + 1] = {};

// Appends `text` to `out` without passing `capacity` (zero kept at the end).
// Used instead of snprintf because the crash line is written from a signal
// handler.
void AppendText(char* out, size_t capacity, size_t& len, const char* text) {
  while (*text != '\0' && len + 1 < capacity) {
    out[len++] = *text++;
  }
  out[len] = '\0';
}

void AppendHex8(char* out, size_t capacity, size_t& len, uint32_t value) {
  static const char kDigits[] = "0123456789ABCDEF";
  char hex[9];
  for (int i = 7; i >= 0; --i) {
    hex[i] = kDigits[value & 0xF];
    value >>= 4;
  }
  hex[8] = '\0';
  AppendText(out, capacity, len, hex);
}

// The faulting instruction, as the exception address of the crash line.
uintptr_t FaultAddress(const nbos_exception_pointers* exception) {
  if (exception == nullptr) {
    return 0;
  }
  if (exception->context != nullptr) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(exception->context->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(exception->context->uc_mcontext.pc);
#endif
  }
  return exception->info != nullptr ? reinterpret_cast<uintptr_t>(exception->info->si_addr) : 0;
}

void Install(int signal_number, const struct sigaction& action) {
  sigaction(signal_number, &action, nullptr);
}

}  // namespace

int nbos_init_crash_reporter(uint32_t flags, nbos_crash_handler_t /*handler*/, const char* name) {
  if ((flags & kNbosCrashNoStackFunctions) == 0) {
    // The first backtrace loads libgcc_s, which allocates: do it now, not
    // inside the first crash.
    void* probe[2];
    (void)backtrace(probe, 2);
  }
  if ((flags & kNbosCrashNoClock) == 0) {
    nbos_clock_init();
  }
  g_name[0] = '\0';
  if (name != nullptr) {
    strncat(g_name, name, kNbosCrashNameMax);
  }
  g_flags = flags;
  return 0;
}

void nbos_set_signal_handlers(int mode, nbos_signal_handler_t handler) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (mode == 2) {
    action.sa_handler = SIG_IGN;
    Install(SIGINT, action);
    Install(SIGTERM, action);
    return;
  }
  if (handler == nullptr) {
    action.sa_handler = SIG_DFL;
  } else {
    action.sa_sigaction = handler;
    // Reset on entry: a second fault while the handler reports the first
    // ends the process instead of recursing.
    action.sa_flags = SA_SIGINFO | SA_RESETHAND | SA_ONSTACK;
  }
  for (const int signal_number : {SIGSEGV, SIGINT, SIGTERM, SIGABRT}) {
    Install(signal_number, action);
  }
}

void nbos_set_signal_handlers(int mode, void (*handler)(int signal_number)) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  if (mode == 2) {
    nbos_set_signal_handlers(2, static_cast<nbos_signal_handler_t>(nullptr));
    return;
  }
  action.sa_handler = handler != nullptr ? handler : SIG_DFL;
  action.sa_flags = handler != nullptr ? (SA_RESETHAND | SA_ONSTACK) : 0;
  for (const int signal_number : {SIGSEGV, SIGINT, SIGTERM, SIGABRT}) {
    Install(signal_number, action);
  }
}

void nbos_end_crash_reporter() {
  g_name[0] = '\0';
  g_flags = 0;
}

const char* nbos_crash_reporter_name() { return g_name; }

uint32_t nbos_crash_reporter_flags() { return g_flags; }

int nbos_crash_filter(const char* component, nbos_crash_handler_t handler,
                      nbos_text_writer_t writer, nbos_exception_pointers* exception, uint32_t flags,
                      nbos_crash_prehook_t prehook, void* hook_data) {
  if (prehook != nullptr) {
    prehook(hook_data, exception);
  }
  int result = 1;
  if (handler != nullptr) {
    result = handler(exception);
    if (result == 0) {
      return 0;
    }
  }
  if ((flags & kNbosCrashWriteLine) != 0) {
    nbos_report_crash(component, exception, writer);
  }
  return result;
}

void nbos_report_crash(const char* component, const nbos_exception_pointers* exception,
                       nbos_text_writer_t writer) {
  if (writer == nullptr) {
    return;
  }
  // "Exception code %08X at address %08X occurred in %s component\n"
  char line[256];
  size_t len = 0;
  line[0] = '\0';
  AppendText(line, sizeof(line), len, "Exception code ");
  AppendHex8(line, sizeof(line), len,
             static_cast<uint32_t>(exception != nullptr ? exception->signal_number : 0));
  AppendText(line, sizeof(line), len, " at address ");
  AppendHex8(line, sizeof(line), len, static_cast<uint32_t>(FaultAddress(exception)));
  AppendText(line, sizeof(line), len, " occurred in ");
  // Leave room for the ending: a long component name is cut, not the line.
  static constexpr char kEnd[] = " component\n";
  AppendText(line, sizeof(line) - (sizeof(kEnd) - 1), len, component != nullptr ? component : "");
  AppendText(line, sizeof(line), len, kEnd);
  writer(line);
}

void nbos_reraise_signal(int signal_number) {
  struct sigaction action {};
  sigemptyset(&action.sa_mask);
  action.sa_handler = SIG_DFL;
  sigaction(signal_number, &action, nullptr);
  sigset_t unblock;
  sigemptyset(&unblock);
  sigaddset(&unblock, signal_number);
  pthread_sigmask(SIG_UNBLOCK, &unblock, nullptr);
  raise(signal_number);
}

std::string nbos_format_to_string(const char* format, ...) {
  static constexpr char kFailed[] = "String message format has failed";
  char buffer[2048] = {};
  memcpy(buffer, kFailed, sizeof(kFailed));
  va_list args;
  va_start(args, format);
  const int written = vsnprintf(buffer, sizeof(buffer), format, args);
  va_end(args);
  if (written < 0) {
    memset(buffer, 0, sizeof(buffer));
    memcpy(buffer, kFailed, sizeof(kFailed));
  }
  return std::string(buffer);
}
