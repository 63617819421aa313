// The text operations of CNBGI18NString: substrings, search, replace, split and collation.
#include <unicode/coll.h>

#include <memory>
#include <mutex>

#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/IcuI18nLibrary.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

constexpr const char* kI18NThrower = "class CNBGI18NString";

using Hold = std::lock_guard<CNBGCriticalSection>;

struct Range {
  int32_t start;
  int32_t length;
};

// start -1 means from 0 and length -1 to the end; the result lies inside [0, text_length].
Range PinRange(int32_t text_length, int32_t start, int32_t length) {
  if (start == -1) {
    start = 0;
  }
  if (start < 0) {
    start = 0;
  }
  if (start > text_length) {
    start = text_length;
  }
  if (length == -1) {
    length = text_length - start;
  }
  if (length < 0) {
    length = 0;
  }
  if (length > text_length - start) {
    length = text_length - start;
  }
  return {start, length};
}

const icu::UnicodeString& ValueOf(const std::unique_ptr<icu::UnicodeString>& value) {
  static const icu::UnicodeString* empty = new icu::UnicodeString();
  return value ? *value : *empty;
}

// Zeroes a working copy that held a destructible string's text.
void WipeCopy(icu::UnicodeString& copy) {
  int32_t capacity = copy.getCapacity();
  UChar* units = copy.getBuffer(capacity);
  if (units != nullptr) {
    volatile UChar* out = units;
    for (int32_t i = 0; i < capacity; ++i) {
      out[i] = 0;
    }
    copy.releaseBuffer(0);
  }
}

}  // namespace

CNBGI18NString& CNBGI18NString::AppendSubstring(const CNBGI18NString& other, int32_t start,
                                                int32_t length) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  InvalidateAssistBuffers();
  CNBGI18NString& from = const_cast<CNBGI18NString&>(other);
  from.SyncChecked();
  const icu::UnicodeString& source = ValueOf(from.pValue);
  Range range = PinRange(source.length(), start, length);
  if (range.length > 0) {
    icu::UnicodeString& value = GetValue();
    if (&other == this) {
      icu::UnicodeString part(value, range.start, range.length);
      EnsureValueCapacity(value.length() + range.length);
      value.append(part);
      if (bDestructible) {
        WipeCopy(part);
      }
    } else {
      EnsureValueCapacity(value.length() + range.length);
      value.append(source, range.start, range.length);
    }
  }
  CheckBogus();
  return *this;
}

CNBGI18NString& CNBGI18NString::AssignSubstring(const CNBGI18NString& other, int32_t start,
                                                int32_t length) {
  CheckGuards();
  Hold hold(Lock);
  InvalidateAssistBuffers();
  CNBGI18NString& from = const_cast<CNBGI18NString&>(other);
  from.SyncChecked();
  const icu::UnicodeString& source = ValueOf(from.pValue);
  Range range = PinRange(source.length(), start, length);
  if (&other == this) {
    GetValue().retainBetween(range.start, range.start + range.length);
  } else {
    if (!bValueCurrent) {
      DetachValue();  // the stale value may alias the UTF-16 storage
    }
    EnsureValueCapacity(range.length);
    GetValue().setTo(source, range.start, range.length);
  }
  pNewestBuffer = nullptr;
  bValueCurrent = true;
  CheckBogus();
  return *this;
}

CNBGI18NString& CNBGI18NString::AssignRight(const CNBGI18NString& other, int32_t start) {
  return AssignSubstring(other, start < 0 ? 0 : start, -1);
}

CNBGI18NString& CNBGI18NString::Truncate(int32_t n) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  InvalidateAssistBuffers();
  if (pValue) {
    if (n <= 0) {
      pValue->remove();
    } else if (n < pValue->length()) {
      pValue->truncate(n);
    }
  }
  CheckBogus();
  return *this;
}

CNBGI18NString& CNBGI18NString::ReplaceAll(const CNBGI18NString& find,
                                           const CNBGI18NString& replacement) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  InvalidateAssistBuffers();
  CNBGI18NString& find_string = const_cast<CNBGI18NString&>(find);
  CNBGI18NString& replacement_string = const_cast<CNBGI18NString&>(replacement);
  find_string.SyncChecked();
  replacement_string.SyncChecked();
  // Copies: either argument may be this string.
  icu::UnicodeString pattern(ValueOf(find_string.pValue));
  icu::UnicodeString substitute(ValueOf(replacement_string.pValue));
  if (pattern.length() > 0 && pValue) {
    if (bDestructible && substitute.length() > pattern.length()) {
      int32_t count = 0;
      for (int32_t at = pValue->indexOf(pattern); at >= 0;
           at = pValue->indexOf(pattern, at + pattern.length())) {
        ++count;
      }
      EnsureValueCapacity(pValue->length() + count * (substitute.length() - pattern.length()));
    }
    pValue->findAndReplace(pattern, substitute);
  }
  CheckBogus();
  return *this;
}

namespace {

// The working copies and range of IndexOf and LastIndexOf; false when nothing can match.
bool PrepareSearch(const icu::UnicodeString& value, const icu::UnicodeString& text, int32_t start,
                   int32_t length, bool caseSensitive, icu::UnicodeString& out_value,
                   icu::UnicodeString& out_text, Range& out_range) {
  out_value.setTo(value.getBuffer(), value.length());
  out_text.setTo(text.getBuffer(), text.length());
  if (!caseSensitive) {
    // The generic locale, not the environment's: the same text searches alike on every machine.
    icu::Locale locale(SNBGI18NGlobal::GetGenericLocaleName());
    out_value.toLower(locale);
    out_text.toLower(locale);
  }
  out_range = PinRange(out_value.length(), start, length);
  return out_text.length() > 0 && out_range.length > 0;
}

}  // namespace

int32_t CNBGI18NString::Search(const CNBGI18NString& text, int32_t start, int32_t length,
                               bool caseSensitive, bool last) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  CNBGI18NString& needle = const_cast<CNBGI18NString&>(text);
  needle.SyncChecked();
  icu::UnicodeString value_copy;
  icu::UnicodeString text_copy;
  Range range;
  int32_t found = -1;
  if (PrepareSearch(ValueOf(pValue), ValueOf(needle.pValue), start, length, caseSensitive,
                    value_copy, text_copy, range)) {
    found = last ? value_copy.lastIndexOf(text_copy, range.start, range.length)
                 : value_copy.indexOf(text_copy, range.start, range.length);
  }
  if (bDestructible || needle.bDestructible) {
    WipeCopy(value_copy);
    WipeCopy(text_copy);
  }
  CheckBogus();
  return found;
}

int32_t CNBGI18NString::IndexOf(const CNBGI18NString& text, int32_t start, int32_t length,
                                bool caseSensitive) {
  return Search(text, start, length, caseSensitive, /*last=*/false);
}

int32_t CNBGI18NString::LastIndexOf(const CNBGI18NString& text, int32_t start, int32_t length,
                                    bool caseSensitive) {
  return Search(text, start, length, caseSensitive, /*last=*/true);
}

void CNBGI18NString::Split(const CNBGI18NString& delimiter, std::vector<CNBGI18NString>& parts,
                           bool keepEmpty) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  parts.clear();
  CNBGI18NString part(0);
  CNBGI18NString& separator = const_cast<CNBGI18NString&>(delimiter);
  int32_t separator_length = separator.GetLength();
  int32_t pos = 0;
  for (int32_t idx = IndexOf(delimiter, pos, -1, true); idx != -1;
       idx = IndexOf(delimiter, pos, -1, true)) {
    if (idx > pos) {
      part.AssignSubstring(*this, pos, idx - pos);
      parts.emplace_back(part, 0);
    } else if (keepEmpty) {
      parts.emplace_back(0);
    }
    pos = idx + separator_length;
  }
  part.AssignRight(*this, pos);
  if (!part.IsEmpty() || keepEmpty) {
    parts.emplace_back(part, 0);
  }
  CheckBogus();
}

int32_t CNBGI18NString::SplitPath(CNBGI18NString& folder, CNBGI18NString& name) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  CNBGI18NString backslash(kI18NEncodingLocal, "\\", 0);
  int32_t idx = LastIndexOf(backslash, -1, -1, false);
  if (idx <= 0) {
    folder.Clear();
    name.Clear();
    return -1;
  }
  folder.AssignSubstring(*this, 0, idx);
  name.AssignRight(*this, idx + 1);
  return 0;
}

int32_t CNBGI18NString::Compare(const CNBGI18NString& other, bool ignoreCase, int32_t length,
                                int32_t localeId) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  CNBGI18NString& target = const_cast<CNBGI18NString&>(other);
  target.SyncChecked();
  const icu::Collator* collator = nullptr;
  std::unique_ptr<icu::Collator> own;
  if (localeId == 0 || localeId == 1) {
    collator = SNBGI18NGlobal::GetCollator(localeId, ignoreCase);
  } else if (const IcuI18nLibrary* icu = IcuI18nLibrary::Get(); icu != nullptr) {
    icu::Locale locale = GetLocale(localeId);
    UErrorCode status = U_ZERO_ERROR;
    own.reset(icu->create_collator(locale, status));
    if (U_FAILURE(status)) {
      own.reset();
    }
    if (own && ignoreCase) {
      own->setStrength(icu::Collator::PRIMARY);
    }
    collator = own.get();
  }
  if (collator == nullptr) {
    NBG_I18N_THROW(CNBGI18NAssertionException, "NBS8N028E");
  }
  if (length != -1 && length <= 0) {
    return 0;
  }
  UErrorCode status = U_ZERO_ERROR;
  const icu::UnicodeString& source_text = ValueOf(pValue);
  const icu::UnicodeString& target_text = ValueOf(target.pValue);
  UCollationResult result = length == -1
                                ? collator->compare(source_text, target_text, status)
                                : collator->compare(source_text, target_text, length, status);
  CheckBogus();
  return result == UCOL_LESS ? -1 : result == UCOL_EQUAL ? 0 : 1;
}

int32_t CNBGI18NString::GetCharCount() {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  int32_t count = pValue ? pValue->countChar32() : 0;
  CheckBogus();
  return count;
}

void CNBGI18NString::CopyToUTF8N(char* buffer, int32_t n) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  const char* text = GetUTF8();
  int32_t i = 0;
  for (; i < n && text[i] != '\0'; ++i) {
    buffer[i] = text[i];
  }
  for (; i < n; ++i) {
    buffer[i] = '\0';
  }
}
