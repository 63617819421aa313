// The process-wide crash signal handler that every thread-pool worker installs
// for itself when it starts.
//
// The foundation only keeps the handler; the vault agent sets it at start-up
// (CNBSVaultAgentMgr::InitCrashReporting), long after this layer was built, so
// the low layer owns the store and the higher one fills it:
//
//   CNBGCrashHandlerStore::Set(&MyCrashHandler);   // agent, at start-up
//   nbos_signal_handler_t h = CNBGCrashHandlerStore::Get();   // worker
//
// Set(nullptr) means "no crash handler": workers then install nothing.
#pragma once

#include "nimbrageneric/threads/NBGCrashReporter.h"

class CNBGCrashHandlerStore {
 public:
  // Replaces the stored handler (nullptr for none). Safe from any thread; a
  // worker that starts afterwards sees the new value.
  static void Set(nbos_signal_handler_t handler);

  // The stored handler, or nullptr when none was stored.
  static nbos_signal_handler_t Get();

  CNBGCrashHandlerStore() = delete;
};
