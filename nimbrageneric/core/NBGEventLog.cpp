#include "nimbrageneric/core/NBGEventLog.h"

#include <syslog.h>

#include <atomic>
#include <cstdio>

namespace {

constexpr int kEventTextSize = 2048;

std::atomic<NBGEventSink>& Sink() {
  static std::atomic<NBGEventSink> sink{nullptr};
  return sink;
}

int SyslogPriority(int type) {
  switch (type) {
    case kNBGEventError:
      return LOG_ERR;
    case kNBGEventWarning:
      return LOG_WARNING;
    default:
      return LOG_INFO;
  }
}

}  // namespace

int nbos_report_event(int type, int eventId, const char* source, const char* format, ...) {
  char text[kEventTextSize] = {};
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof(text), format, args);
  va_end(args);

  NBGEventSink sink = Sink().load();
  if (sink != nullptr) {
    sink(type, eventId, source, text);
    return 0;
  }
  // The source name is the identity of the message; the event id has no syslog field and
  // is always 0 in this system, so it is left out.
  openlog(source, LOG_PID, LOG_USER);
  syslog(SyslogPriority(type), "%s", text);
  closelog();
  return 0;
}

NBGEventSink nbos_set_report_event_sink(NBGEventSink sink) { return Sink().exchange(sink); }
