#include "crypto/tscrypto_errors.h"

#include <iterator>

namespace {

struct ErrorRow {
  int code;
  const char* text;
};

constexpr ErrorRow kErrors[] = {
#define TSCRYPTO_ERROR(CODE, NAME, TEXT) {CODE, TEXT},
#include "crypto/tscrypto_errors.def"
};

constexpr bool CodesUnique() {
  for (size_t i = 0; i < std::size(kErrors); ++i) {
    for (size_t j = i + 1; j < std::size(kErrors); ++j) {
      if (kErrors[i].code == kErrors[j].code) {
        return false;
      }
    }
  }
  return true;
}
static_assert(CodesUnique(), "two rows of tscrypto_errors.def share a code");

}  // namespace

const char* tscrypto_error_text(int code) {
  for (const ErrorRow& row : kErrors) {
    if (row.code == code) {
      return row.text;
    }
  }
  return "unknown error code";
}

bool tscrypto_is_known_error(int code) {
  for (const ErrorRow& row : kErrors) {
    if (row.code == code) {
      return true;
    }
  }
  return false;
}
