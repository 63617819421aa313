// CNBGExceptionOrigin: where an exception comes from, for the origin prefix of component
// exceptions. Stateless; its name is always "UNKNOWN".
//
//   std::string reason = CNBGExceptionOrigin::GetInstance().GetName() + component + text;
#ifndef NIMBRAGENERIC_CNBGEXCEPTIONORIGIN_H_
#define NIMBRAGENERIC_CNBGEXCEPTIONORIGIN_H_

#include <string>

class CNBGExceptionOrigin {
 public:
  // Created on first use, kept until the process ends.
  static const CNBGExceptionOrigin& GetInstance();
  const std::string& GetName() const;
};

#endif  // NIMBRAGENERIC_CNBGEXCEPTIONORIGIN_H_
