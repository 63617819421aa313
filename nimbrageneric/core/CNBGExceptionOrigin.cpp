#include "nimbrageneric/core/CNBGExceptionOrigin.h"

const CNBGExceptionOrigin& CNBGExceptionOrigin::GetInstance() {
  static const CNBGExceptionOrigin origin;
  return origin;
}

const std::string& CNBGExceptionOrigin::GetName() const {
  // Never destroyed: exceptions built in late static destructors still ask for it.
  static const std::string* const name = new std::string("UNKNOWN");
  return *name;
}
