#include "qelglbl/QelRequestMessages.h"

#include <cstdarg>
#include <cstdio>

namespace {

constexpr size_t kErrorTextSize = 257;

constexpr const char* kTexts[] = {
#define QEL_REQUEST_MESSAGE(ID, TEXT) TEXT,
#include "qelglbl/QelRequestMessages.def"
};
static_assert(sizeof(kTexts) / sizeof(kTexts[0]) == static_cast<size_t>(QelReqMsg::kCount));

}  // namespace

const char* QelRequestMessageText(QelReqMsg id) {
  const auto index = static_cast<size_t>(id);
  return index < static_cast<size_t>(QelReqMsg::kCount) ? kTexts[index] : "";
}

char* SetRequestError(char* out, QelReqMsg id, ...) {
  if (out == nullptr) {
    return out;
  }
  va_list args;
  va_start(args, id);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const int n = std::vsnprintf(out, kErrorTextSize, QelRequestMessageText(id), args);
#pragma GCC diagnostic pop
  va_end(args);
  if (n < 0) {
    out[0] = '\0';
  }
  out[kErrorTextSize - 1] = '\0';
  return out;
}
