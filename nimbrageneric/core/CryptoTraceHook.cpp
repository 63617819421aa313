#include "nimbrageneric/core/CryptoTraceHook.h"

#include <mutex>

namespace {

struct HookState {
  std::mutex lock;
  NBGCryptoTraceInstaller installer = nullptr;
  // A request made before the crypto library set its installer.
  bool pending = false;
  NBGCryptoTraceCallback callback = nullptr;
  int mode = 0;
};

HookState& State() {
  static HookState* state = new HookState();  // never destroyed: used up to process exit
  return *state;
}

}  // namespace

void NBGSetCryptoTraceInstaller(NBGCryptoTraceInstaller installer) {
  HookState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.installer = installer;
  if (installer != nullptr && state.pending) {
    state.pending = false;
    installer(state.callback, state.mode);
  }
}

void NBGInstallCryptoTrace(NBGCryptoTraceCallback callback, int mode) {
  HookState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  if (state.installer != nullptr) {
    state.installer(callback, mode);
    return;
  }
  state.pending = true;
  state.callback = callback;
  state.mode = mode;
}
