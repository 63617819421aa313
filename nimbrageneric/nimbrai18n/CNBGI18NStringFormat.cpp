// The formatting services of CNBGI18NString: SmartSprintf, EscapeXml, the UTF-8 byte-order
// mark and the generic locale's name.
#include <unicode/ustring.h>

#include <atomic>
#include <cstdarg>
#include <mutex>
#include <vector>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

// Percent signs past this many are left as they are.
constexpr int32_t kMaxMarkers = 100;

using Hold = std::lock_guard<CNBGCriticalSection>;

std::atomic<char*> g_utf8Bom{nullptr};

// The printf markers ICU message formatting is given instead, tried in this order.
struct Marker {
  const char16_t* text;
  int32_t length;
  const char16_t* suffix;
};
constexpr Marker kMarkers[] = {
    {u"%s", 2, u"}"},
    {u"%d", 2, u",number,integer}"},
    {u"%ld", 3, u",number,integer}"},
    {u"%I64d", 5, u",number,integer}"},
    {u"%lld", 4, u",number,integer}"},
};

}  // namespace

void CNBGI18NString::ConvertSprintfMarkers() {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  InvalidateAssistBuffers();
  icu::UnicodeString& value = GetValue();
  int32_t number = 0;
  for (int32_t pos = value.indexOf(u'%'); pos >= 0 && number < kMaxMarkers;
       pos = value.indexOf(u'%', pos + 1)) {
    for (const Marker& marker : kMarkers) {
      if (value.compare(pos, marker.length, marker.text, 0, marker.length) == 0) {
        icu::UnicodeString replacement(u"{");
        replacement.append(icu::UnicodeString(std::to_string(number).c_str(), -1, US_INV));
        replacement.append(marker.suffix, -1);
        value.replace(pos, marker.length, replacement);
        break;
      }
    }
    // An unrecognised percent sign still takes its number.
    ++number;
  }
  CheckBogus();
}

int32_t CNBGI18NString::ApplyMessageFormat(int32_t maxLength, va_list args) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  InvalidateAssistBuffers();
  CNBGI18NAssistBufferUChar* utf16 = EnsureUCharBuffer();
  SetMaxSize(maxLength);
  icu::UnicodeString& value = GetValue();
  // The value keeps the pattern in a storage of its own while the UTF-16 buffer is written,
  // so that a failure leaves the converted pattern readable.
  std::vector<UChar> pattern(value.getBuffer(), value.getBuffer() + value.length());
  if (bDestructible) {
    WipeValue();
  }
  icu::UnicodeString own(pattern.data(), static_cast<int32_t>(pattern.size()));
  value.swap(own);
  int32_t result =
      utf16->Format(maxLength, value.getBuffer(), static_cast<int32_t>(pattern.size()), args);
  if (bDestructible) {
    for (UChar& unit : pattern) {
      const_cast<volatile UChar&>(unit) = 0;
    }
  }
  DetachValue();
  AssignValueFromUCharBuffer(*utf16, result);
  pNewestBuffer = nullptr;
  bValueCurrent = true;
  CheckBogus();
  return result;
}

int32_t CNBGI18NString::SmartSprintf(int32_t maxLength, ...) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  InvalidateAssistBuffers();
  ConvertSprintfMarkers();
  va_list args;
  va_start(args, maxLength);
  int32_t result = 0;
  try {
    result = ApplyMessageFormat(maxLength, args);
  } catch (...) {
    va_end(args);
    throw;
  }
  va_end(args);
  CheckBogus();
  return result;
}

CNBGI18NString CNBGI18NString::EscapeXml() {
  CheckGuards();
  struct Entity {
    CNBGI18NString character;
    CNBGI18NString entity;
  };
  // The ampersand goes first, so the ampersands of the inserted entities stay as they are.
  static const Entity* const kEntities = new Entity[5]{
      {CNBGI18NString(kI18NEncodingUTF8, "&"), CNBGI18NString(kI18NEncodingUTF8, "&amp;")},
      {CNBGI18NString(kI18NEncodingUTF8, "\""), CNBGI18NString(kI18NEncodingUTF8, "&quot;")},
      {CNBGI18NString(kI18NEncodingUTF8, "'"), CNBGI18NString(kI18NEncodingUTF8, "&apos;")},
      {CNBGI18NString(kI18NEncodingUTF8, "<"), CNBGI18NString(kI18NEncodingUTF8, "&lt;")},
      {CNBGI18NString(kI18NEncodingUTF8, ">"), CNBGI18NString(kI18NEncodingUTF8, "&gt;")},
  };
  CNBGI18NString escaped(*this, 0);
  Hold hold(Lock);
  SyncHeld();
  for (int i = 0; i < 5; ++i) {
    // The shared constants are only read; ReplaceAll synchronises them under their own locks.
    escaped.ReplaceAll(kEntities[i].character, kEntities[i].entity);
  }
  CheckBogus();
  return CNBGI18NString(escaped, 0);
}

const char* CNBGI18NString::GetUTF8BOM() {
  CheckGuards();
  char* bom = g_utf8Bom.load();
  if (bom != nullptr) {
    return bom;
  }
  const UChar mark = 0xFEFF;
  UErrorCode status = U_ZERO_ERROR;
  int32_t length = 0;
  u_strToUTF8(nullptr, 0, &length, &mark, 1, &status);
  char* made = new char[static_cast<size_t>(length) + 1];
  status = U_ZERO_ERROR;
  u_strToUTF8(made, length + 1, &length, &mark, 1, &status);
  made[length] = '\0';
  if (g_utf8Bom.compare_exchange_strong(bom, made)) {
    return made;
  }
  delete[] made;
  return bom;
}

void CNBGI18NString::ReleaseUTF8BOM() { delete[] g_utf8Bom.exchange(nullptr); }

const char* CNBGI18NString::GetGenericLocaleName() {
  return SNBGI18NGlobal::GetGenericLocaleName();
}
