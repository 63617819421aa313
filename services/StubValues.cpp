#include "services/StubValues.h"

#include <ctime>

#include "nimbrageneric/NimbraSedes/NBVVersionConstants.h"
#include "services/StubFrame.h"

bool IsEmptyText(CNBGI18NString* text) { return text == nullptr || text->IsEmpty(); }

std::string LocalCodePageText(CNBGI18NString* text) {
  if (text == nullptr) {
    return std::string();
  }
  const char* narrow = text->GetAscii();
  return narrow != nullptr ? std::string(narrow) : std::string();
}

int64_t LocalTimeZoneOffset() {
  tzset();
  return static_cast<int64_t>(timezone);
}

int64_t TimeForVault(const StubRequestWriter& w, int64_t seconds) {
  return w.From(VERSION_4_50) ? seconds : seconds - LocalTimeZoneOffset();
}
