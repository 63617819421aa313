#include "nimbraserver/agent/tunnel/ITunnelLogger.h"

#include <cstdarg>
#include <cstdio>

void ITunnelLogger::Log(int32_t level, const char* text) {
  if (level <= Threshold()) {
    Write(text);
  }
}

void ITunnelLogger::LogFormat(int32_t level, const char* format, ...) {
  if (level > Threshold()) {
    return;
  }
  char text[1025];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  Log(level, text);
}

void StubLogger::Write(const char* text) { std::printf("%s\n", text); }
