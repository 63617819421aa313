#include "nimbrageneric/nimbrai18n/CNBGI18NContainer.h"

#include <unicode/utypes.h>

#include "nimbrageneric/nimbrai18n/CNBGI18NBaseException.h"

namespace {
constexpr const char* kI18NThrower = "class CNBGI18NContainer";
}  // namespace

CNBGI18NContainer::CNBGI18NContainer(int32_t destructible) : bDestructible(destructible == 1) {}

CNBGI18NContainer::~CNBGI18NContainer() {
  bValueCurrent = false;
  pNewestBuffer = nullptr;
  // A destructible string's value may hold the text in a storage of ICU's own.
  if (bDestructible) {
    WipeValue();
  }
  // The value goes first: it may share the UTF-16 buffer's storage.
  pValue.reset();
  pAsciiBuffer.reset();
  pUTF8Buffer.reset();
  pUCharBuffer.reset();
}

CNBGI18NAssistBufferAscii* CNBGI18NContainer::EnsureAsciiBuffer() {
  if (!pAsciiBuffer) {
    pAsciiBuffer = std::make_unique<CNBGI18NAssistBufferAscii>(this);
  }
  return pAsciiBuffer.get();
}

CNBGI18NAssistBufferUTF8* CNBGI18NContainer::EnsureUTF8Buffer() {
  if (!pUTF8Buffer) {
    pUTF8Buffer = std::make_unique<CNBGI18NAssistBufferUTF8>(this);
  }
  return pUTF8Buffer.get();
}

CNBGI18NAssistBufferUChar* CNBGI18NContainer::EnsureUCharBuffer() {
  if (!pUCharBuffer) {
    pUCharBuffer = std::make_unique<CNBGI18NAssistBufferUChar>(this);
  }
  return pUCharBuffer.get();
}

icu::UnicodeString& CNBGI18NContainer::GetValue() {
  if (!pValue) {
    pValue = std::make_unique<icu::UnicodeString>();
  }
  return *pValue;
}

void CNBGI18NContainer::WipeValue() {
  if (!pValue || pValue->isBogus()) {
    return;
  }
  int32_t capacity = pValue->getCapacity();
  // getBuffer(capacity) hands out the value's own storage (a writable alias stays an alias).
  UChar* units = pValue->getBuffer(capacity);
  if (units != nullptr) {
    volatile UChar* out = units;
    for (int32_t i = 0; i < capacity; ++i) {
      out[i] = 0;
    }
    pValue->releaseBuffer(0);
  }
}

void CNBGI18NContainer::Reset() {
  if (pValue) {
    if (pValue->length() != 0) {
      WipeValue();
    }
    pValue->remove();
  }
  bValueCurrent = true;
  if (pAsciiBuffer) {
    pAsciiBuffer->Reset();
  }
  if (pUTF8Buffer) {
    pUTF8Buffer->Reset();
  }
  if (pUCharBuffer) {
    pUCharBuffer->Reset();
  }
  pNewestBuffer = nullptr;
}

void CNBGI18NContainer::AssignValueFromUCharBuffer(CNBGI18NAssistBufferUChar& buffer,
                                                   int32_t length) {
  icu::UnicodeString& value = GetValue();
  int32_t capacity = buffer.HasData() ? buffer.GetCapacity() : 0;
  value.setTo(buffer.HasData() ? buffer.GetStorage() : nullptr, length, capacity);
  bValueCurrent = true;
  if (value.isBogus()) {
    NBG_I18N_THROW(CNBGI18NIcuException, "NBS8N203E", length, capacity,
                   static_cast<int32_t>(iLastIcuError), u_errorName(iLastIcuError));
  }
}
