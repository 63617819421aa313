// WmiPropertyRequest: one machine-identity value to read, named as the
// identity's class and property, with the code that its failure message shows.
//
//   WmiPropertyRequest request{ScopedString("Win32_Processor"),
//                              ScopedString("ProcessorID"), -9997};
#pragma once

#include <cstdint>
#include <vector>

#include "platform/ScopedString.h"

struct WmiPropertyRequest {
  ScopedString class_name;
  ScopedString property_name;
  int32_t error_code = 0;
};

using WmiPropertyRequestList = std::vector<WmiPropertyRequest>;
