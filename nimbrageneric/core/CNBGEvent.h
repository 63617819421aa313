// CNBGEvent: an auto-reset event; one Set releases one waiter.
//
//   CNBGEvent ready;
//   ready.Create();              // unnamed, not signalled; throws on failure
//   ... another thread: ready.Set();
//   if (ready.Wait(500) == 0) { ... signalled ... } else { ... timed out ... }
//
// Before Create (and after Close) Set and Wait return 0 at once without doing anything.
#ifndef NIMBRAGENERIC_CNBGEVENT_H_
#define NIMBRAGENERIC_CNBGEVENT_H_

#include "platform/nbos_types.h"

class CNBGEvent {
 public:
  CNBGEvent() noexcept = default;
  CNBGEvent(const CNBGEvent&) = delete;
  CNBGEvent& operator=(const CNBGEvent&) = delete;
  // Closes the handle.
  virtual ~CNBGEvent();

  // Creates the event (closing one created before). Returns 0; throws CNBGExceptionAssertion
  // "Assertion: Cannot create event." with the system error code when the system refuses.
  int Create();
  // Signals the event. Returns 0; throws CNBGExceptionAssertion "Assertion: Cannot set
  // event." with the system error code on failure.
  int Set();
  // Waits up to |milliseconds| (-1: no limit). 0 when signalled (the event is then reset),
  // -1 on time-out or failure.
  int Wait(int milliseconds);
  // Closes the handle when there is one. Waiting threads must have left Wait.
  void Close() noexcept;

  // The underlying handle, for waits over several objects; nullptr before Create.
  nbos_handle GetHandle() const noexcept { return handle_; }

 private:
  nbos_handle handle_ = nullptr;
};

#endif  // NIMBRAGENERIC_CNBGEVENT_H_
