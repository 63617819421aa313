#include "nimbrageneric/core/NBVaultProtocolLogger.h"

NBVaultProtocolLogger* NBVaultProtocolLogger::GetInstance() {
  // Never destroyed: exceptions thrown from late static destructors still report through it.
  static NBVaultProtocolLogger* const logger = new NBVaultProtocolLogger();
  return logger;
}
