#include "nimbrageneric/xml/CNBXMLException.h"

#include <cstdarg>
#include <cstdio>
#include <utility>
#include <vector>

namespace {

constexpr const char* kErrorTexts[] = {
    "XERCES error (Reason: %s, Code:%d)",
    "Out of memory",
    "SAX parse error (Reason: %s, Code:%d, %d)",
    "Invalid node type for function",
    "DOM error (Reason: %s, Code:%d)",
    "File handling error (Reason: %s, Code:%d,%d)",
    "XML module error (Reason: %s)",
};
constexpr int32_t kErrorTextCount = sizeof(kErrorTexts) / sizeof(kErrorTexts[0]);
static_assert(kErrorTextCount == kNBXMLErrNoModule + 1, "one text per code");

}  // namespace

const char* NBXMLErrorText(int32_t code) {
  if (code < 0 || code >= kErrorTextCount) {
    code = kNBXMLErrFileHandling;
  }
  return kErrorTexts[code];
}

CNBXMLException::CNBXMLException(const char* class_name, std::string reason, int32_t code,
                                 int32_t code_ex, const char* source_file, int32_t line)
    : CNBGException("CNBXMLException", class_name, std::move(reason), code, code_ex, source_file,
                    line) {}

CNBXMLException::~CNBXMLException() = default;

void CNBXMLException::Raise(const char* class_name, int32_t code, int32_t code_ex,
                            const char* source_file, int32_t line, ...) {
  // The library's messages have no bound of their own: measure, then format.
  va_list args;
  va_start(args, line);
  va_list again;
  va_copy(again, args);
  const int needed = vsnprintf(nullptr, 0, NBXMLErrorText(code), args);
  va_end(args);
  std::string reason;
  if (needed > 0) {
    std::vector<char> text(static_cast<size_t>(needed) + 1);
    vsnprintf(text.data(), text.size(), NBXMLErrorText(code), again);
    reason.assign(text.data(), static_cast<size_t>(needed));
  }
  va_end(again);
  throw CNBXMLException(class_name, std::move(reason), code, code_ex, source_file, line);
}
