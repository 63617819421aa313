#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

#include <mutex>

#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

constexpr const char* kI18NThrower = "class CNBGI18NString";

void NoHeader(void* /*header*/) {}

using Hold = std::lock_guard<CNBGCriticalSection>;

}  // namespace

// --- guards and synchronisation ---

void CNBGI18NString::CheckImplementationType() {
  int32_t type = SNBGI18NGlobal::GetImplementationType();
  if (type == 0) {
    NBG_I18N_THROW(CNBGI18NAssertionException, "NBS8N005E");
  }
  if (type != 1) {
    NBG_I18N_THROW(CNBGI18NAssertionException, "NBS8N002E");
  }
}

void CNBGI18NString::CheckGuards() {
  if (!SNBGI18NGlobal::IsStarted()) {
    NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N001E");
  }
  CheckImplementationType();
}

void CNBGI18NString::CheckBogus() {
  if (pValue && pValue->isBogus()) {
    NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N204E");
  }
}

void CNBGI18NString::InvalidateAssistBuffers() {
  if (pAsciiBuffer) {
    pAsciiBuffer->Invalidate();
  }
  if (pUTF8Buffer) {
    pUTF8Buffer->Invalidate();
  }
  if (pUCharBuffer) {
    pUCharBuffer->ClearCharCount();
  }
}

void CNBGI18NString::DetachValue() {
  if (!pValue) {
    return;
  }
  if (bDestructible) {
    WipeValue();
  }
  // Drops a writable alias without touching the aliased storage (a storage of ICU's own is
  // freed); remove() then makes the bogus value empty again.
  pValue->setToBogus();
  pValue->remove();
}

void CNBGI18NString::SyncValue(bool strict) {
  Hold hold(Lock);
  SyncValueHeld(strict);
}

void CNBGI18NString::SyncValueHeld(bool strict) {
  if (bValueCurrent) {
    return;
  }
  if (pNewestBuffer == nullptr || !pNewestBuffer->HasData()) {
    NBG_I18N_THROW(CNBGI18NAssertionException, "NBS8N032E");
  }
  // The value may alias the UTF-16 storage that the conversion is about to reuse or free.
  DetachValue();
  CNBGI18NAssistBufferUChar* utf16 = EnsureUCharBuffer();
  utf16->ConvertToUnicode(pNewestBuffer->GetEncodingKind(), pNewestBuffer->GetData(),
                          pNewestBuffer->GetCharCount(), strict);
  AssignValueFromUCharBuffer(*utf16, utf16->GetCharCount());
  pNewestBuffer = nullptr;
  bValueCurrent = true;
}

void CNBGI18NString::SyncChecked() {
  Hold hold(Lock);
  SyncHeld();
}

void CNBGI18NString::SyncHeld() {
  SyncValueHeld(false);
  CheckBogus();
}

void CNBGI18NString::EnsureValueCapacity(int32_t units) {
  icu::UnicodeString& value = GetValue();
  if (!bDestructible || value.getCapacity() >= units) {
    return;
  }
  int32_t length = value.length();
  icu::UnicodeString grown;
  UChar* target = grown.getBuffer(units + units / 10);
  if (target == nullptr) {
    return;  // ICU's own growth takes over; only the wipe of the old storage is lost
  }
  value.extract(0, length, target);
  grown.releaseBuffer(length);
  WipeValue();
  value.swap(grown);
}

// --- construction ---

CNBGI18NString::CNBGI18NString(int32_t destructible)
    : CNBGI18NContainer(destructible), pSerializedHeader(nullptr, &NoHeader) {}

CNBGI18NString::CNBGI18NString(const CNBGI18NString& source, int32_t destructible)
    : CNBGI18NContainer(destructible), pSerializedHeader(nullptr, &NoHeader) {
  CopyFrom(source, true);
}

CNBGI18NString::CNBGI18NString(int32_t kind, const char* text, int32_t destructible)
    : CNBGI18NContainer(destructible), pSerializedHeader(nullptr, &NoHeader) {
  iMaxSize = kMaxSizeNotSet;
  CheckGuards();
  if (kind == kI18NEncodingLocal) {
    AssignAscii(text, kMaxSizeNotSet);
  } else if (kind == kI18NEncodingUTF8) {
    AssignUTF8(text, kMaxSizeNotSet);
  } else if (kind >= 3 && kind <= 5) {
    NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N022E");
  } else {
    NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N003E", kind);
  }
}

CNBGI18NString::~CNBGI18NString() { pSerializedHeader.reset(); }

// --- assignment ---

void CNBGI18NString::CopyFrom(const CNBGI18NString& source, bool constructing) {
  CheckGuards();
  Hold hold_this(Lock);
  // The source's caches may be filled while it is read; its text does not change.
  CNBGI18NString& from = const_cast<CNBGI18NString&>(source);
  Hold hold_source(from.Lock);
  InvalidateAssistBuffers();
  if (from.pUTF8Buffer && from.pUTF8Buffer->HasData()) {
    AssignUTF8Ex(OneTimeInputExternalBuffer, from.pUTF8Buffer->GetData(), kMaxSizeNotSet, false);
    if (constructing) {
      iMaxSize = from.iMaxSize;
    }
  } else {
    from.SyncHeld();
    iMaxSize = from.iMaxSize;
    pSizedForVersion.reset();
    if (from.pValue) {
      if (bDestructible) {
        DetachValue();
        EnsureValueCapacity(from.pValue->length());
      }
      // A copy of the characters: values never share ICU storage.
      GetValue().setTo(from.pValue->getBuffer(), from.pValue->length());
    } else if (pValue) {
      DetachValue();
    }
    pNewestBuffer = nullptr;
    bValueCurrent = true;
  }
  if (constructing) {
    pSizedForVersion.reset();
  }
  CheckBogus();
}

CNBGI18NString& CNBGI18NString::Assign(const CNBGI18NString& source) {
  if (&source == this) {
    CheckGuards();
    return *this;
  }
  CopyFrom(source, false);
  return *this;
}

void CNBGI18NString::SetMaxSize(int32_t size) {
  if (size != kMaxSizeNotSet) {
    iMaxSize = size;
  }
}

void CNBGI18NString::AssignCharsEx(CNBGI18NCharAssistBuffer* buffer, int32_t bufferType,
                                   const char* text, int32_t maxSize) {
  InvalidateAssistBuffers();
  if (text == nullptr) {
    // The old text may have lived only in a buffer that is now stale: the string is empty.
    Reset();
    NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N021E");
  }
  SetMaxSize(maxSize);
  try {
    buffer->Attach(bufferType, text, maxSize, true, -1);
  } catch (...) {
    Reset();  // as for a null text: no stale buffer may pass for the newest text
    throw;
  }
  buffer->SetCharCount(-1);
  pNewestBuffer = buffer;
  bValueCurrent = false;
}

void CNBGI18NString::AssignAsciiEx(int32_t bufferType, const char* text, int32_t maxSize) {
  CheckGuards();
  Hold hold(Lock);
  AssignCharsEx(EnsureAsciiBuffer(), bufferType, text, maxSize);
  CheckBogus();
}

void CNBGI18NString::AssignAscii(const char* text, int32_t maxSize) {
  AssignAsciiEx(ConstLiteralInputExternalBuffer, text, maxSize);
}

void CNBGI18NString::AssignUTF8Ex(int32_t bufferType, const char* text, int32_t maxSize,
                                  bool sync) {
  CheckGuards();
  Hold hold(Lock);
  AssignCharsEx(EnsureUTF8Buffer(), bufferType, text, maxSize);
  if (sync) {
    SyncValue(true);
  }
  CheckBogus();
}

void CNBGI18NString::AssignUTF8(const char* text, int32_t maxSize) {
  AssignUTF8Ex(ConstLiteralInputExternalBuffer, text, maxSize, false);
}

CNBGI18NString& CNBGI18NString::Append(const CNBGI18NString& other) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  InvalidateAssistBuffers();
  CNBGI18NString& from = const_cast<CNBGI18NString&>(other);
  from.SyncChecked();
  icu::UnicodeString& value = GetValue();
  if (from.pValue && from.pValue->length() > 0) {
    if (&other == this) {
      icu::UnicodeString copy(value.getBuffer(), value.length());
      EnsureValueCapacity(value.length() * 2);
      value.append(copy);
    } else {
      EnsureValueCapacity(value.length() + from.pValue->length());
      value.append(*from.pValue);
    }
  }
  CheckBogus();
  return *this;
}

CNBGI18NString CNBGI18NString::operator+(const CNBGI18NString& other) {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  const_cast<CNBGI18NString&>(other).SyncChecked();
  CNBGI18NString sum(0);
  sum.Assign(*this);
  sum.SyncChecked();
  sum.AppendSubstring(other, -1, -1);
  return sum;
}

void CNBGI18NString::Clear() {
  CheckImplementationType();
  Hold hold(Lock);
  pSizedForVersion.reset();
  Reset();
}

// --- queries and views ---

bool CNBGI18NString::IsEmpty() {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  return !pValue || pValue->length() == 0;
}

int32_t CNBGI18NString::GetLength() {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  return pValue ? pValue->length() : 0;
}

template <class Buffer>
const char* CNBGI18NString::GetCharView(Buffer* buffer, int32_t bufferType, char* area,
                                        int32_t size, bool truncate, bool* outWasCurrent) {
  buffer->Attach(bufferType, area, size, false, 0);
  const char* view = nullptr;
  try {
    view = buffer->TakeCurrentView(truncate);
    if (outWasCurrent != nullptr) {
      *outWasCurrent = view != nullptr;
    }
    if (view == nullptr) {
      SyncValueHeld(false);
      CheckBogus();
      buffer->ConvertTheStringIntoTheBuffer(truncate);
    }
  } catch (...) {
    buffer->Finish();
    throw;
  }
  buffer->Finish();
  CheckBogus();
  return buffer->GetData();
}

const char* CNBGI18NString::GetAsciiEx(int32_t bufferType, char* buffer, int32_t size,
                                       bool truncate) {
  CheckGuards();
  Hold hold(Lock);
  return GetCharView(EnsureAsciiBuffer(), bufferType, buffer, size, truncate, nullptr);
}

const char* CNBGI18NString::PeekSevenBitText() {
  CheckGuards();
  Hold hold(Lock);
  if (bValueCurrent || pUTF8Buffer == nullptr || pNewestBuffer != pUTF8Buffer.get() ||
      !pUTF8Buffer->HasData() || !SNBGI18NGlobal::IsOperativeUTF8()) {
    return nullptr;
  }
  const char* text = pUTF8Buffer->GetData();
  for (const char* p = text; *p != '\0'; ++p) {
    if (static_cast<unsigned char>(*p) >= 0x80) {
      return nullptr;
    }
  }
  return text;
}

const char* CNBGI18NString::GetAscii() { return GetAsciiEx(InternalBuffer, nullptr, 0, false); }

const char* CNBGI18NString::CopyToAscii(char* buffer, int32_t size, bool truncate) {
  CheckGuards();
  Hold hold(Lock);
  bool was_current = false;
  const char* view = GetCharView(EnsureAsciiBuffer(), OneTimeOutputExternalBuffer, buffer, size,
                                 truncate, &was_current);
  return was_current ? view : nullptr;
}

const char* CNBGI18NString::GetUTF8Ex(int32_t bufferType, char* buffer, int32_t size) {
  CheckGuards();
  Hold hold(Lock);
  return GetCharView(EnsureUTF8Buffer(), bufferType, buffer, size, false, nullptr);
}

const char* CNBGI18NString::GetUTF8() { return GetUTF8Ex(InternalBuffer, nullptr, 0); }

const char* CNBGI18NString::CopyToUTF8(char* buffer, int32_t size) {
  CheckGuards();
  Hold hold(Lock);
  bool was_current = false;
  const char* view = GetCharView(EnsureUTF8Buffer(), OneTimeOutputExternalBuffer, buffer, size,
                                 false, &was_current);
  return was_current ? view : nullptr;
}

const UChar* CNBGI18NString::GetUChars() {
  CheckGuards();
  Hold hold(Lock);
  SyncHeld();
  const UChar* units = GetValue().getTerminatedBuffer();
  CheckBogus();
  return units;
}

icu::Locale CNBGI18NString::GetLocale(int32_t id) {
  switch (id) {
    case 0:
    case 20:
      return icu::Locale("en", "US");
    case 1:
      return icu::Locale::getDefault();
    case 2:
      return icu::Locale("en");
    case 3:
      return icu::Locale("fr");
    case 4:
      return icu::Locale("de");
    case 5:
      return icu::Locale("it");
    case 6:
      return icu::Locale("ja");
    case 7:
      return icu::Locale("ko");
    case 8:
      return icu::Locale("zh");
    case 9:
    case 16:
    case 17:
      return icu::Locale("zh", "CN");
    case 10:
    case 18:
      return icu::Locale("zh", "TW");
    case 11:
      return icu::Locale("fr", "FR");
    case 12:
      return icu::Locale("de", "DE");
    case 13:
      return icu::Locale("it", "IT");
    case 14:
      return icu::Locale("ja", "JP");
    case 15:
      return icu::Locale("ko", "KR");
    case 19:
      return icu::Locale("en", "GB");
    case 21:
      return icu::Locale("en", "CA");
    case 22:
      return icu::Locale("fr", "CA");
    default:
      NBG_I18N_THROW(CNBGI18NWrongUsageException, "NBS8N027E", id);
  }
}

void CNBGI18NString::StopI18N() { SNBGI18NGlobal::Stop(); }
