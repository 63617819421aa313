#include "nimbrageneric/accesscontrol/CNBACException.h"

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr const char* kErrorTexts[] = {
    "Attribute type mismatch",
    "Operator type mismatch",
    "Invalid regular expression",
    "Invalid type (code: %d)",
    "Invalid XML data (code: %s)",
    "Invalid XML element type (code: %s)",
    "Missing XML rule element",
};
constexpr int32_t kErrorTextCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);
static_assert(kErrorTextCount == kNBACErrMissingRule + 1, "one text per code");

}  // namespace

const char* NBACErrorText(int32_t code) {
  if (code < 0 || code >= kErrorTextCount) {
    code = kNBACErrInvalidElement;
  }
  return kErrorTexts[code];
}

CNBACException::CNBACException(const char* class_name, std::string reason, int32_t code,
                               int32_t code_ex, const char* source_file, int32_t line)
    : CNBGException("CNBACException", class_name, std::move(reason), code, code_ex, source_file,
                    line) {}

CNBACException::~CNBACException() = default;

void CNBACException::Raise(const char* class_name, int32_t code, int32_t code_ex,
                           const char* source_file, int32_t line, ...) {
  // Element names come from documents and have no bound of their own: measure, then format.
  va_list args;
  va_start(args, line);
  va_list again;
  va_copy(again, args);
  const int needed = vsnprintf(nullptr, 0, NBACErrorText(code), args);
  va_end(args);
  std::string reason;
  if (needed > 0) {
    std::vector<char> text(static_cast<size_t>(needed) + 1);
    vsnprintf(text.data(), text.size(), NBACErrorText(code), again);
    reason.assign(text.data(), static_cast<size_t>(needed));
  }
  va_end(again);
  throw CNBACException(class_name, std::move(reason), code, code_ex, source_file, line);
}
