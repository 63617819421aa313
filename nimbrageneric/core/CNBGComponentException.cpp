#include "nimbrageneric/core/CNBGComponentException.h"

#include "nimbrageneric/core/CNBGExceptionOrigin.h"

CNBGComponentException::CNBGComponentException(std::string type_name, std::string class_name,
                                               const std::string& reason, int32_t code,
                                               int32_t code_ex, std::string source_file,
                                               int32_t line, std::string component,
                                               bool origin_prefix, bool component_prefix)
    : CNBGException(std::move(type_name), std::move(class_name), std::string(), code, code_ex,
                    std::move(source_file), line),
      component_(std::move(component)) {
  std::string full;
  if (origin_prefix) {
    full += CNBGExceptionOrigin::GetInstance().GetName();
  }
  if (component_prefix) {
    full += component_;
  }
  full += reason;
  SetReason(std::move(full));
}

CNBGComponentException::~CNBGComponentException() = default;
