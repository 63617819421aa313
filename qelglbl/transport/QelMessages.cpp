#include "qelglbl/transport/QelMessages.h"

#include <cstdio>

namespace {

struct QelRow {
  const char* id;
  const char* text;
};

constexpr QelRow kRows[] = {
#define QEL_MESSAGE(ID, TEXT) {#ID, TEXT},
#include "qelglbl/transport/QelMessages.def"
#undef QEL_MESSAGE
};
static_assert(sizeof(kRows) / sizeof(kRows[0]) == static_cast<size_t>(QelMsg::kCount));

// A row whose id is a code ("QELCM012S", or "QELCM035E_Request" for a second text of one code)
// has a text that starts with that code and a blank: a row copied under the wrong id shows here.
constexpr bool TextsStartWithTheirCode() {
  for (const QelRow& row : kRows) {
    if (row.id[0] != 'Q' || row.id[1] != 'E' || row.id[2] != 'L') {
      continue;  // a text without a code of its own
    }
    for (int i = 0; i < 9; ++i) {
      if (row.id[i] == '\0' || row.text[i] != row.id[i]) {
        return false;
      }
    }
    if ((row.id[9] != '\0' && row.id[9] != '_') || row.text[9] != ' ') {
      return false;
    }
  }
  return true;
}
static_assert(TextsStartWithTheirCode(), "a message text must begin with its code and a blank");

const QelRow& Row(QelMsg id) {
  int index = static_cast<int>(id);
  if (index < 0 || index >= static_cast<int>(QelMsg::kCount)) {
    index = 0;  // only a cast from a stray number gets here
  }
  return kRows[index];
}

}  // namespace

const char* QelMessageText(QelMsg id) { return Row(id).text; }

char* QelFormatV(char* out, size_t size, QelMsg id, va_list args) {
  if (out == nullptr || size == 0) {
    return out;
  }
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::vsnprintf(out, size, Row(id).text, args);
#pragma GCC diagnostic pop
  if (n < 0) {
    out[0] = '\0';
  }
  out[size - 1] = '\0';
  return out;
}

char* QelFormat(char* out, size_t size, QelMsg id, ...) {
  va_list args;
  va_start(args, id);
  QelFormatV(out, size, id, args);
  va_end(args);
  return out;
}
