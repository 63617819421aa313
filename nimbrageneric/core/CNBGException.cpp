#include "nimbrageneric/core/CNBGException.h"

CNBGException::CNBGException(std::string type_name, std::string class_name, std::string reason,
                             int32_t code, int32_t code_ex, std::string source_file, int32_t line)
    : code_(code),
      code_ex_(code_ex),
      class_name_(std::move(class_name)),
      type_name_(std::move(type_name)),
      source_file_(std::move(source_file)),
      line_(line) {
  SetReason(std::move(reason));
}

CNBGException::~CNBGException() = default;
