// NBVaultProtocolLogger: the component logger of the protocol value layer. It sits with the
// layer's base exception in the framework, which reports every exception through it. Configure
// it at start-up; see CNBGComponentLoggerBase.
//
//   NBVaultProtocolLogger::GetInstance()->Configure(&CNBGLogsMgr::LogComponentMessage, map, "",
//                                                   "");
#ifndef NIMBRAGENERIC_NBVAULTPROTOCOLLOGGER_H_
#define NIMBRAGENERIC_NBVAULTPROTOCOLLOGGER_H_

#include "nimbrageneric/core/CNBGComponentLoggerBase.h"

class NBVaultProtocolLogger : public CNBGComponentLoggerBase {
 public:
  // Created on first use (thread-safe) and kept until the process ends.
  static NBVaultProtocolLogger* GetInstance();

 private:
  NBVaultProtocolLogger() = default;
};

#endif  // NIMBRAGENERIC_NBVAULTPROTOCOLLOGGER_H_
