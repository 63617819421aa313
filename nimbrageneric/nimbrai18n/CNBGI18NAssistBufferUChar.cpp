#include "nimbrageneric/nimbrai18n/CNBGI18NAssistBufferUChar.h"

#include <unicode/ucnv.h>
#include <unicode/umsg.h>
#include <unicode/ustring.h>

#include <cstring>
#include <memory>

#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NIcuConvertersPool.h"
#include "nimbrageneric/nimbrai18n/IcuI18nLibrary.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

constexpr const char* kI18NThrower = "class CNBGI18NAssistBufferUChar";

// A private copy of a pattern, zeroed before it is freed when its string is destructible.
class PatternCopy {
 public:
  PatternCopy(const UChar* pattern, int32_t length, bool wipe)
      : units_(new UChar[static_cast<size_t>(length) + 1]), length_(length), wipe_(wipe) {
    if (length > 0) {
      std::memcpy(units_.get(), pattern, static_cast<size_t>(length) * sizeof(UChar));
    }
    units_[static_cast<size_t>(length)] = 0;
  }
  ~PatternCopy() {
    if (wipe_) {
      volatile UChar* out = units_.get();
      for (int32_t i = 0; i <= length_; ++i) {
        out[i] = 0;
      }
    }
  }
  PatternCopy(const PatternCopy&) = delete;
  PatternCopy& operator=(const PatternCopy&) = delete;
  const UChar* Get() const { return units_.get(); }

 private:
  std::unique_ptr<UChar[]> units_;
  int32_t length_;
  bool wipe_;
};

}  // namespace

void CNBGI18NAssistBufferUChar::CopyIn(const UChar* area) {
  std::memcpy(pStorage, area, static_cast<size_t>(iLength));
}

void CNBGI18NAssistBufferUChar::SetLengthFromInput(const UChar* /*area*/, int32_t length) {
  if (length < 0) {
    NBG_I18N_THROW(CNBGI18NAssistBufferWrongUsageException, "NBS8N022E");
  }
  iLength = length;
}

const UChar* CNBGI18NAssistBufferUChar::TakeCurrentView(bool /*truncate*/) {
  NBG_I18N_THROW(CNBGI18NAssistBufferAssertionException, "NBS8N104E");
}

void CNBGI18NAssistBufferUChar::ConvertTheStringIntoTheBuffer(bool /*truncate*/) {
  NBG_I18N_THROW(CNBGI18NAssistBufferAssertionException, "NBS8N104E");
}

void CNBGI18NAssistBufferUChar::ConvertFromValue(int32_t& /*out_length*/,
                                                 bool /*tolerate_overflow*/) {
  NBG_I18N_THROW(CNBGI18NAssistBufferAssertionException, "NBS8N104E");
}

void CNBGI18NAssistBufferUChar::SetCharCount(int32_t count) {
  if (pView == nullptr) {
    return;
  }
  if (count >= 0) {
    iCharCount = count;
  } else if (iLength > 0) {
    iCharCount = iLength;
  }
}

void CNBGI18NAssistBufferUChar::ConvertIntoStorage(int32_t kind, const char* source, int32_t length,
                                                   int32_t& out_length, bool tolerate_overflow,
                                                   bool strict) {
  if (kind == kI18NEncodingUTF16) {
    NBG_I18N_THROW(CNBGI18NAssistBufferAssertionException, "NBS8N023E");
  }
  if (kind != kI18NEncodingLocal && kind != kI18NEncodingUTF8) {
    NBG_I18N_THROW(CNBGI18NAssistBufferAssertionException, "NBS8N003E", kind);
  }
  ResetStatus();
  UErrorCode* status = GetStatusPointer();
  out_length = 0;
  if (kind == kI18NEncodingUTF8 || SNBGI18NGlobal::IsOperativeUTF8()) {
    // ICU's direct UTF-8 routines; the strict form refuses what the lenient one replaces.
    if (strict) {
      u_strFromUTF8(pStorage, iCapacity, &out_length, source, length, status);
    } else {
      u_strFromUTF8WithSub(pStorage, iCapacity, &out_length, source, length, 0xFFFD, nullptr,
                           status);
    }
  } else {
    CNBGI18NIcuConvertersPool* pool = CNBGI18NIcuConvertersPool::GetInstance();
    CNBGI18NIcuConverter* converter = pool->GetConverter(kind, nullptr, strict, false);
    out_length = ucnv_toUChars(converter->Get(), pStorage, iCapacity, source, length, status);
    pool->ReleaseConverter(converter);
  }
  iCharCount = out_length;
  if (U_FAILURE(*status)) {
    if (tolerate_overflow && *status == U_BUFFER_OVERFLOW_ERROR) {
      return;
    }
    int32_t code = *status;
    WipeAll();
    NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N202E",
                   CNBGI18NIcuConvertersPool::GetEncodingName(kind), code,
                   u_errorName(static_cast<UErrorCode>(code)));
  }
}

void CNBGI18NAssistBufferUChar::ConvertToUnicode(int32_t kind, const char* source, int32_t length,
                                                 bool strict) {
  if (kind == kI18NEncodingUTF16) {
    NBG_I18N_THROW(CNBGI18NAssistBufferAssertionException, "NBS8N023E");
  }
  if (kind != kI18NEncodingLocal && kind != kI18NEncodingUTF8) {
    NBG_I18N_THROW(CNBGI18NAssistBufferAssertionException, "NBS8N003E", kind);
  }
  if (length == -1) {
    length = static_cast<int32_t>(std::strlen(source));
  }
  pView = nullptr;
  int32_t out_length = 0;
  ConvertIntoStorage(kind, source, length, out_length, true, strict);
  if (out_length >= iCapacity) {
    // ICU reported the full length in the first pass; one unit more keeps a terminator.
    Reserve(out_length + 1);
    ConvertIntoStorage(kind, source, length, out_length, false, strict);
  }
  pStorage[out_length] = 0;
  pView = pStorage;
  iLength = out_length;
  iCharCount = out_length;
}

int32_t CNBGI18NAssistBufferUChar::FormatMessage(int32_t max_length, const UChar* pattern,
                                                 int32_t pattern_length, va_list args) {
  UParseError parse_error;
  parse_error.line = -1;
  parse_error.offset = -1;
  UErrorCode status = U_ZERO_ERROR;
  int32_t result = 0;
  const IcuI18nLibrary* icu = IcuI18nLibrary::Get();
  if (icu == nullptr) {
    // ICU's formatting library could not be loaded: what ICU reports of missing data.
    status = U_MISSING_RESOURCE_ERROR;
    NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N033E", static_cast<int32_t>(status),
                   u_errorName(status));
  }
  try {
    va_list copy;
    va_copy(copy, args);
    result = icu->format_message(SNBGI18NGlobal::GetGenericLocaleName(), pattern, pattern_length,
                                 pStorage, iCapacity, &parse_error, copy, &status);
    va_end(copy);
  } catch (...) {
    char local[256];
    PatternToLocalText(pattern, pattern_length, local, sizeof local);
    NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N031E", local);
  }
  bool good = U_SUCCESS(status) || status == U_BUFFER_OVERFLOW_ERROR;
  if (good || parse_error.line < 0 || parse_error.offset < 0) {
    if (max_length >= 0 && max_length < result) {
      NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N030E", result, max_length);
    }
    if (good) {
      return result;
    }
    NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N033E", static_cast<int32_t>(status),
                   u_errorName(status));
  }
  char local[256];
  PatternToLocalText(pattern, pattern_length, local, sizeof local);
  NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N029E", static_cast<int32_t>(status),
                 u_errorName(status), parse_error.line, parse_error.offset, local);
}

int32_t CNBGI18NAssistBufferUChar::Format(int32_t max_length, const UChar* pattern,
                                          int32_t pattern_length, va_list args) {
  pView = nullptr;
  // The pattern may be the string's value, which can share this storage: format from a copy.
  PatternCopy copy(pattern, pattern_length, IsDestructible());
  int32_t result = 0;
  try {
    result = FormatMessage(max_length, copy.Get(), pattern_length, args);
    if (result >= iCapacity) {
      Reserve(result + 1);
      result = FormatMessage(max_length, copy.Get(), pattern_length, args);
    }
  } catch (...) {
    WipeAll();
    throw;
  }
  if (result < iCapacity) {
    pStorage[result] = 0;
  }
  pView = pStorage;
  iLength = result;
  iCharCount = result;
  return result;
}

void CNBGI18NAssistBufferUChar::PatternToLocalText(const UChar* pattern, int32_t pattern_length,
                                                   char* area, int32_t size) {
  if (area == nullptr || size <= 0) {
    return;
  }
  area[0] = '\0';
  UErrorCode status = U_ZERO_ERROR;
  int32_t written = 0;
  if (SNBGI18NGlobal::IsOperativeUTF8()) {
    u_strToUTF8WithSub(area, size - 1, &written, pattern, pattern_length, '?', nullptr, &status);
  } else {
    try {
      CNBGI18NIcuConvertersPool* pool = CNBGI18NIcuConvertersPool::GetInstance();
      CNBGI18NIcuConverter* converter = pool->GetDefaultConverter();
      written = ucnv_fromUChars(converter->Get(), area, size - 1, pattern, pattern_length, &status);
      pool->ReleaseConverter(converter);
    } catch (...) {
      written = 0;
    }
  }
  if (written > size - 1) {
    written = size - 1;
  }
  area[written < 0 ? 0 : written] = '\0';
}
