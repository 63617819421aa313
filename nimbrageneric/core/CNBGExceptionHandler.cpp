#include "nimbrageneric/core/CNBGExceptionHandler.h"

#include <dlfcn.h>

#include <atomic>
#include <mutex>

#include "nimbrageneric/core/CNBGError.h"

namespace {

std::atomic<CNBGExceptionHandler*> g_handler{nullptr};
constinit CNBGCriticalSection g_init_lock;

}  // namespace

int CNBGExceptionHandler::Init() {
  std::lock_guard<CNBGCriticalSection> hold(g_init_lock);
  if (g_handler.load(std::memory_order_acquire) == nullptr) {
    // Lives until the process ends: crash handlers of any thread may read it at any time.
    g_handler.store(new CNBGExceptionHandler(), std::memory_order_release);
  }
  return 0;
}

CNBGExceptionHandler* CNBGExceptionHandler::GetInstance() {
  return g_handler.load(std::memory_order_acquire);
}

CNBGExceptionHandler::~CNBGExceptionHandler() { CleanStackEnvironment(); }

int CNBGExceptionHandler::CleanStackEnvironment() {
  std::lock_guard<CNBGCriticalSection> hold(lock_);
  int result = 0;
  if (stack_environment_) {
    if (stack_module_ != nullptr && dlclose(stack_module_) != 0) {
      const char* why = dlerror();
      result = NBG_RECORD("class CNBGExceptionHandler", "NBSGG003E", why != nullptr ? why : "");
    }
  }
  stack_module_ = nullptr;
  stack_environment_ = false;
  return result;
}
