#include "nimbrageneric/accesscontrol/NBACTrace.h"

namespace {
uint32_t g_flags = 0;
NBACTraceSink g_sink = nullptr;
}  // namespace

uint32_t NBACGetTraceFlags() { return g_flags; }

NBACTraceSink NBACGetTraceSink() { return g_sink; }

void NBACSetTrace(uint32_t flags, NBACTraceSink sink) {
  g_flags = flags;
  g_sink = sink;
}

void NBACTraceBags(const char* text) {
  if ((g_flags & kNBACTraceBags) != 0 && g_sink != nullptr) {
    g_sink(text);
  }
}
