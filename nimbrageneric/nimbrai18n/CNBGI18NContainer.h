// CNBGI18NContainer: the storage part of CNBGI18NString: the ICU value, the three assist
// buffers, the ICU status their conversions share, and the string's re-entrant lock. Internal
// to the Unicode-string layer; use CNBGI18NString.
#ifndef NIMBRAGENERIC_NIMBRAI18N_CNBGI18NCONTAINER_H_
#define NIMBRAGENERIC_NIMBRAI18N_CNBGI18NCONTAINER_H_

#include <unicode/unistr.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <memory>

#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NAssistBuffer.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NAssistBufferUChar.h"

class CNBGI18NContainer {
 public:
  // |destructible| 1: every buffer (and the value, when cleared or destroyed) is zeroed.
  explicit CNBGI18NContainer(int32_t destructible);
  CNBGI18NContainer(const CNBGI18NContainer&) = delete;
  CNBGI18NContainer& operator=(const CNBGI18NContainer&) = delete;
  virtual ~CNBGI18NContainer();

  CNBGI18NAssistBufferAscii* EnsureAsciiBuffer();
  CNBGI18NAssistBufferUTF8* EnsureUTF8Buffer();
  CNBGI18NAssistBufferUChar* EnsureUCharBuffer();
  // Created empty on first need.
  icu::UnicodeString& GetValue();
  // The worker of Clear: zeroes the value's whole capacity and empties it; resets the buffers.
  void Reset();
  // Makes the value a writable alias of |buffer|'s view of |length| units. Throws "NBS8N203E"
  // when the value is then bogus.
  void AssignValueFromUCharBuffer(CNBGI18NAssistBufferUChar& buffer, int32_t length);

  bool IsDestructible() const { return bDestructible; }
  UErrorCode& LastIcuError() { return iLastIcuError; }

 protected:
  // Zeroes the value's character storage over its whole capacity and empties it.
  void WipeValue();

  bool bValueCurrent = true;
  UErrorCode iLastIcuError = U_ZERO_ERROR;
  bool bDestructible;
  std::unique_ptr<icu::UnicodeString> pValue;
  std::unique_ptr<CNBGI18NAssistBufferAscii> pAsciiBuffer;
  std::unique_ptr<CNBGI18NAssistBufferUTF8> pUTF8Buffer;
  std::unique_ptr<CNBGI18NAssistBufferUChar> pUCharBuffer;
  // While bValueCurrent is false: the Ascii or UTF-8 buffer holding the newest text.
  CNBGI18NCharAssistBuffer* pNewestBuffer = nullptr;
  mutable CNBGCriticalSection Lock;
};

#endif  // NIMBRAGENERIC_NIMBRAI18N_CNBGI18NCONTAINER_H_
