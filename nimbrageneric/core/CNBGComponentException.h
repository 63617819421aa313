// CNBGComponentException: a CNBGException that names the component it comes from.
//
//   CNBGComponentException e("MyType", "class CFoo", "x", -1, 0, __FILE__, __LINE__, "I18N",
//                            /*origin_prefix=*/true, /*component_prefix=*/true);
//   e.GetReason();   // "UNKNOWNI18Nx": origin name, component, reason, without separators
#ifndef NIMBRAGENERIC_CNBGCOMPONENTEXCEPTION_H_
#define NIMBRAGENERIC_CNBGCOMPONENTEXCEPTION_H_

#include <string>

#include "nimbrageneric/core/CNBGException.h"

class CNBGComponentException : public CNBGException {
 public:
  CNBGComponentException(std::string type_name, std::string class_name, const std::string& reason,
                         int32_t code, int32_t code_ex, std::string source_file, int32_t line,
                         std::string component, bool origin_prefix, bool component_prefix);
  CNBGComponentException(const CNBGComponentException& other) = default;
  CNBGComponentException& operator=(const CNBGComponentException& other) = default;
  ~CNBGComponentException() override;

  const std::string& GetComponent() const { return component_; }

 private:
  std::string component_;
};

#endif  // NIMBRAGENERIC_CNBGCOMPONENTEXCEPTION_H_
