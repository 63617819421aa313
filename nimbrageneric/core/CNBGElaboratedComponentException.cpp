#include "nimbrageneric/core/CNBGElaboratedComponentException.h"

#include <cstdio>
#include <cstring>

#include "nimbrageneric/core/CNBGMessages.h"

namespace {

// The buffer starts out holding the marker, so a formatter that writes nothing leaves it.
struct MessageBuffer {
  MessageBuffer() {
    std::memset(text, 0, sizeof text);
    std::memcpy(text, CNBGElaboratedComponentException::kUnformatted,
                std::strlen(CNBGElaboratedComponentException::kUnformatted));
  }
  char text[CNBGElaboratedComponentException::kMessageBufferSize];
};

}  // namespace

CNBGElaboratedComponentException::CNBGElaboratedComponentException(
    std::string type_name, std::string class_name, int32_t code_ex, std::string source_file,
    int32_t line, std::string component, bool origin_prefix, bool component_prefix)
    : CNBGComponentException(std::move(type_name), std::move(class_name), std::string(), 0, code_ex,
                             std::move(source_file), line, std::move(component), origin_prefix,
                             component_prefix) {}

CNBGElaboratedComponentException::~CNBGElaboratedComponentException() = default;

void CNBGElaboratedComponentException::SetMessageByCode(const char* code, ...) {
  va_list args;
  va_start(args, code);
  SetMessageByCodeV(code, args);
  va_end(args);
}

void CNBGElaboratedComponentException::SetMessageText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  SetMessageTextV(format, args);
  va_end(args);
}

void CNBGElaboratedComponentException::SetMessageByCodeV(const char* code, va_list args) {
  message_code_ = code != nullptr ? code : "";
  MessageBuffer buffer;
  int32_t number = -1;
  try {
    number = CNBGMessages::GetInstance().FormatV(buffer.text, sizeof buffer.text, code, args);
  } catch (...) {
    // An unknown prefix: the exception still goes out, with the marker as its reason.
  }
  SetReason(buffer.text);
  SetCode(number);
  try {
    Report();
  } catch (...) {
    // Reporting is best effort; the exception itself must still be thrown by the caller.
  }
}

void CNBGElaboratedComponentException::SetMessageTextV(const char* format, va_list args) {
  message_code_ = format != nullptr ? std::string(format, strnlen(format, 9)) : "";
  MessageBuffer buffer;
  if (format != nullptr) {
    CNBGMessages::FormatTextV(sizeof buffer.text, buffer.text, format, args);
  }
  SetReason(buffer.text);
  SetCode(-1);
  try {
    Report();
  } catch (...) {
  }
}
