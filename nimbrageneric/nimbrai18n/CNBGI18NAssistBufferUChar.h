// CNBGI18NAssistBufferUChar: the UTF-16 assist buffer of CNBGI18NString. Text in another
// encoding is converted into it on its way into the string's ICU value, which then shares this
// storage; SmartSprintf formats into it. It is never filled from the ICU value.
//
//   CNBGI18NAssistBufferUChar* utf16 = container.EnsureUCharBuffer();
//   utf16->ConvertToUnicode(kI18NEncodingUTF8, text, -1, /*strict=*/false);
//   container.AssignValueFromUCharBuffer(*utf16, utf16->GetCharCount());
#ifndef NIMBRAGENERIC_NIMBRAI18N_CNBGI18NASSISTBUFFERUCHAR_H_
#define NIMBRAGENERIC_NIMBRAI18N_CNBGI18NASSISTBUFFERUCHAR_H_

#include <cstdarg>

#include "nimbrageneric/nimbrai18n/CNBGI18NAssistBuffer.h"

class CNBGI18NAssistBufferUChar : public CNBGI18NAssistInOutBuffer<UChar, 7> {
 public:
  using CNBGI18NAssistInOutBuffer::CNBGI18NAssistInOutBuffer;

  int32_t GetEncodingKind() const override { return kI18NEncodingUTF16; }
  // Serialised UTF-16 input: |iLength| counts bytes.
  void CopyIn(const UChar* area) override;
  // A negative length throws "NBS8N022E".
  void SetLengthFromInput(const UChar* area, int32_t length) override;
  // These three throw "NBS8N104E": the value is never converted into this buffer.
  const UChar* TakeCurrentView(bool truncate) override;
  void ConvertTheStringIntoTheBuffer(bool truncate) override;
  void ConvertFromValue(int32_t& out_length, bool tolerate_overflow) override;

  void SetCharCount(int32_t count);
  // Converts |length| bytes of |source| (-1: up to its first zero) of encoding |kind| (1 or 2)
  // into the storage, which becomes the view. |strict|: an invalid or unmappable sequence
  // throws "NBS8N202E" instead of being replaced.
  void ConvertToUnicode(int32_t kind, const char* source, int32_t length, bool strict);
  // One conversion pass; |out_length| is the full length needed.
  void ConvertIntoStorage(int32_t kind, const char* source, int32_t length, int32_t& out_length,
                          bool tolerate_overflow, bool strict);
  // Formats |pattern| (ICU message syntax) with |args| into the storage, which becomes the view;
  // returns the result length. See CNBGI18NString::SmartSprintf for the failures.
  int32_t Format(int32_t max_length, const UChar* pattern, int32_t pattern_length, va_list args);
  int32_t FormatMessage(int32_t max_length, const UChar* pattern, int32_t pattern_length,
                        va_list args);
  // The pattern in the operative code page, at most |size| - 1 bytes, zero-terminated.
  static void PatternToLocalText(const UChar* pattern, int32_t pattern_length, char* area,
                                 int32_t size);
  // The view's length in units after Format.
  void SetViewLength(int32_t units) {
    iLength = units;
    iCharCount = units;
  }
};

#endif  // NIMBRAGENERIC_NIMBRAI18N_CNBGI18NASSISTBUFFERUCHAR_H_
