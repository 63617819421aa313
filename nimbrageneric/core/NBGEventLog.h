// The system event log: syslog(3) in place of the Windows event log, with the same source
// names ("Nimbra LogsMgr", "Nimbra Logger").
//
//   nbos_report_event(kNBGEventError, 0, "Nimbra LogsMgr", "%s", text);
//
// Tests replace the sink to see what would reach syslog:
//   NBGEventSink previous = nbos_set_report_event_sink(&Capture);
//   ...
//   nbos_set_report_event_sink(previous);
#ifndef NIMBRAGENERIC_NBGEVENTLOG_H
#define NIMBRAGENERIC_NBGEVENTLOG_H

#include <cstdarg>

// Event types, as the Windows event log numbers them.
constexpr int kNBGEventError = 1;
constexpr int kNBGEventWarning = 2;
constexpr int kNBGEventInformation = 4;

// Receives one finished event text.
using NBGEventSink = void (*)(int type, int eventId, const char* source, const char* text);

// Formats (at most 2047 characters) and writes one event through the current sink. Returns 0,
// or an errno value when the event could not be written.
int nbos_report_event(int type, int eventId, const char* source, const char* format, ...)
    __attribute__((format(printf, 4, 5)));

// Installs `sink` (null: syslog again); returns the previous sink (null for syslog).
NBGEventSink nbos_set_report_event_sink(NBGEventSink sink);

#endif  // NIMBRAGENERIC_NBGEVENTLOG_H
