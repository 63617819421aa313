// The last-error text, tracing and bounded formatting of the crypto library.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "crypto/tscrypto_core.h"
#include "nimbrageneric/core/CryptoTraceHook.h"

namespace {

constexpr size_t kLastErrorSize = 2048;
constexpr size_t kTraceLineSize = 4096;

struct TextState {
  std::mutex last_error_lock;
  char last_error[kLastErrorSize] = {0};
  std::atomic<tscrypto_trace_fn> trace{nullptr};
};

TextState& State() {
  static TextState* state = new TextState();  // used up to process exit
  return *state;
}

}  // namespace

int tscrypto_get_last_error(char* out_buffer, size_t size) {
  if (out_buffer == nullptr || size == 0) {
    return TSCRYPTO_OK;
  }
  std::memset(out_buffer, 0, size);
  TextState& state = State();
  std::lock_guard<std::mutex> hold(state.last_error_lock);
  size_t len = strnlen(state.last_error, kLastErrorSize - 1);
  std::memcpy(out_buffer, state.last_error, len < size - 1 ? len : size - 1);
  return TSCRYPTO_OK;
}

void tscrypto_set_last_error(const char* text) {
  if (text == nullptr) {
    return;
  }
  TextState& state = State();
  std::lock_guard<std::mutex> hold(state.last_error_lock);
  size_t len = strnlen(text, kLastErrorSize - 1);
  std::memcpy(state.last_error, text, len);
  state.last_error[len] = '\0';
}

void tscrypto_trace(const char* format, ...) {
  tscrypto_trace_fn callback = State().trace.load();
  if (callback == nullptr || format == nullptr) {
    return;
  }
  // A failed format still leaves a line that says so.
  char line[kTraceLineSize] = "Unformatted log message";
  va_list args;
  va_start(args, format);
  tscrypto_vformat_message(line, sizeof(line), format, args);
  va_end(args);
  callback(line);
}

void tscrypto_set_trace_callback(tscrypto_trace_fn callback, int mode) {
  if (mode == 0) {
    if (callback != nullptr) {
      State().trace.store(callback);
    }
  } else if (mode == 1) {
    if (std::getenv("NBCryptoTrace") != nullptr) {
      State().trace.store(callback);
    }
  }
}

void tscrypto_connect_trace_hook() { NBGSetCryptoTraceInstaller(&tscrypto_set_trace_callback); }

int tscrypto_format_message(char* buffer, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int rc = tscrypto_vformat_message(buffer, size, format, args);
  va_end(args);
  return rc;
}

int tscrypto_vformat_message(char* buffer, size_t size, const char* format, va_list args) {
  if (buffer == nullptr || size == 0 || format == nullptr) {
    return -1;
  }
  int rc = std::vsnprintf(buffer, size, format, args);
  buffer[size - 1] = '\0';
  return rc;
}
