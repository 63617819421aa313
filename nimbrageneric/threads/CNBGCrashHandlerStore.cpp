#include "nimbrageneric/threads/CNBGCrashHandlerStore.h"

#include <atomic>

namespace {

// Constant-initialised, so a worker started during static initialisation of
// another unit still reads a defined value.
std::atomic<nbos_signal_handler_t> g_crash_handler{nullptr};

}  // namespace

void CNBGCrashHandlerStore::Set(nbos_signal_handler_t handler) {
  g_crash_handler.store(handler, std::memory_order_release);
}

nbos_signal_handler_t CNBGCrashHandlerStore::Get() {
  return g_crash_handler.load(std::memory_order_acquire);
}
