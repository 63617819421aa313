#include "nimbrageneric/core/CNBGEvent.h"

#include <cerrno>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "platform/nbos_sync.h"

namespace {

[[noreturn]] void RaiseEventFailure(const char* reason, int line) {
  throw CNBGExceptionAssertion(MuscleString(reason), errno, 0, MuscleString("class CNBGEvent"),
                               MuscleString("Nimb"), CNBGWinFSFileName("CNBGEvent"), line);
}

}  // namespace

CNBGEvent::~CNBGEvent() { Close(); }

int CNBGEvent::Create() {
  Close();
  handle_ = nbos_create_event(/*manual_reset=*/0, /*initial_state=*/0);
  if (handle_ == nullptr) {
    RaiseEventFailure("Assertion: Cannot create event.", __LINE__);
  }
  return 0;
}

int CNBGEvent::Set() {
  if (handle_ == nullptr) {
    return 0;
  }
  if (nbos_set_event(handle_) == 0) {
    RaiseEventFailure("Assertion: Cannot set event.", __LINE__);
  }
  return 0;
}

int CNBGEvent::Wait(int milliseconds) {
  if (handle_ == nullptr) {
    return 0;
  }
  const uint32_t timeout = milliseconds < 0 ? NBOS_INFINITE : static_cast<uint32_t>(milliseconds);
  return nbos_wait_for_single(handle_, timeout) == 0 ? 0 : -1;
}

void CNBGEvent::Close() noexcept {
  if (handle_ != nullptr) {
    nbos_close_handle(handle_);
    handle_ = nullptr;
  }
}
