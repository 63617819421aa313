// IWmiWrapper: a reader of machine-identity values by class and property.
//
//   std::unique_ptr<IWmiWrapper> wrapper = os.CreateWmiWrapper();
//   if (wrapper->Connect() < 0) ...
//   std::vector<ScopedString> values;
//   if (wrapper->Query(cls, prop, values) < 0) ...   // values are appended
#pragma once

#include <vector>

#include "platform/ScopedString.h"

class IWmiWrapper {
 public:
  // Negative on failure.
  virtual int Connect() = 0;
  // Kept for the interface's shape; no caller uses it.
  virtual int Disconnect() = 0;
  // Appends the values of `property_name` of every instance of `class_name`
  // to `out_values`, in a stable order. Negative on failure (unknown class or
  // property, unreadable source); a source that has no instance adds nothing.
  virtual int Query(const ScopedString& class_name, const ScopedString& property_name,
                    std::vector<ScopedString>& out_values) = 0;
  virtual ~IWmiWrapper() = default;
};
