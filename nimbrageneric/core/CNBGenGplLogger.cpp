#include "nimbrageneric/core/CNBGenGplLogger.h"

CNBGenGplLogger* CNBGenGplLogger::GetInstance() {
  // Never destroyed: the generic library may log up to the end of the process.
  static CNBGenGplLogger* instance = new CNBGenGplLogger();
  return instance;
}
