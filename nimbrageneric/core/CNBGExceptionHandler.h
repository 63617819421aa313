// CNBGExceptionHandler: the process-wide object that the thread crash handler consults.
//
//   if (CNBGExceptionHandler::Init() != 0) { throw CNBGException(...); }  // session server start
//   CNBGExceptionHandler* h = CNBGExceptionHandler::GetInstance();         // nullptr before Init
//   if (h != nullptr && h->GetCrashReRaise()) { ... restore default handling, let it crash ... }
//
// Init is called once, before other threads start; the handler lives until the process ends.
#ifndef NIMBRAGENERIC_CNBGEXCEPTIONHANDLER_H_
#define NIMBRAGENERIC_CNBGEXCEPTIONHANDLER_H_

#include "nimbrageneric/core/CNBGCriticalSection.h"

class CNBGExceptionHandler {
 public:
  // Creates the handler when there is none (crash re-raise off). Returns 0.
  static int Init();
  static CNBGExceptionHandler* GetInstance();

  // Under the handler's lock: unloads the stack-environment module when one is loaded; a failed
  // unload records "NBSGG003E" with the system's error text and returns its number. The module
  // and flag are cleared in every case; 0 when nothing failed. Nothing in the system loads one.
  int CleanStackEnvironment();

  bool GetCrashReRaise() const { return crash_re_raise_; }

  virtual ~CNBGExceptionHandler();

 private:
  CNBGExceptionHandler() = default;
  CNBGExceptionHandler(const CNBGExceptionHandler&) = delete;
  CNBGExceptionHandler& operator=(const CNBGExceptionHandler&) = delete;

  CNBGCriticalSection lock_;
  bool stack_environment_ = false;
  void* stack_module_ = nullptr;
  bool crash_re_raise_ = false;
};

#endif  // NIMBRAGENERIC_CNBGEXCEPTIONHANDLER_H_
