// The trace of bag matching and merging: off unless a flag word with kNBACTraceBags set and a
// sink are installed. Process-wide and unguarded, like the rest of access control.
#ifndef NIMBRAGENERIC_ACCESSCONTROL_NBACTRACE_H_
#define NIMBRAGENERIC_ACCESSCONTROL_NBACTRACE_H_

#include <cstdint>

// Takes one trace text (a line or a dump block).
using NBACTraceSink = void (*)(const char* text);

// The flag bit that turns on the trace of bag matching and merging.
inline constexpr uint32_t kNBACTraceBags = 2;

uint32_t NBACGetTraceFlags();
NBACTraceSink NBACGetTraceSink();
// Both start cleared; NBACSetTrace(0, nullptr) clears them again.
void NBACSetTrace(uint32_t flags, NBACTraceSink sink);

// Passes |text| to the sink when the bag trace is on.
void NBACTraceBags(const char* text);

#endif  // NIMBRAGENERIC_ACCESSCONTROL_NBACTRACE_H_
