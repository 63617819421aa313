// CNBGenGplLogger: the component logger of the generic library (threads, pool, Unicode
// strings, exceptions). Configure it at start-up; see CNBGComponentLoggerBase.
#ifndef NIMBRAGENERIC_CNBGENGPLLOGGER_H
#define NIMBRAGENERIC_CNBGENGPLLOGGER_H

#include "nimbrageneric/core/CNBGComponentLoggerBase.h"

class CNBGenGplLogger : public CNBGComponentLoggerBase {
 public:
  // Created on first use (thread-safe) and kept until the process ends.
  static CNBGenGplLogger* GetInstance();

 private:
  CNBGenGplLogger() = default;
};

#endif  // NIMBRAGENERIC_CNBGENGPLLOGGER_H
