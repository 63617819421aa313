// CNBGI18NIcuConvertersPool: hands out a converter for one conversion.
//
//   CNBGI18NIcuConverter* converter =
//       CNBGI18NIcuConvertersPool::GetInstance()->GetConverter(1, nullptr, false, false);
//   ... ucnv_fromUChars(converter->Get(), ...) ...
//   CNBGI18NIcuConvertersPool::GetInstance()->ReleaseConverter(converter);  // converter = null
//
// Every request opens its own converter and every release closes it, so no converter is ever
// shared between threads. (The UTF-8 views skip converters altogether.)
#ifndef NIMBRAGENERIC_NIMBRAI18N_CNBGI18NICUCONVERTERSPOOL_H_
#define NIMBRAGENERIC_NIMBRAI18N_CNBGI18NICUCONVERTERSPOOL_H_

#include <cstdint>

#include "nimbrageneric/nimbrai18n/CNBGI18NIcuConverter.h"

class CNBGI18NIcuConvertersPool {
 public:
  static CNBGI18NIcuConvertersPool* GetInstance();
  static void DestroyInstance();
  // "Ascii", "utf-8", "utf-16" or "*NOT KNOWN*".
  static const char* GetEncodingName(int32_t kind);

  virtual ~CNBGI18NIcuConvertersPool();

  // Owned by the caller until ReleaseConverter. Throws as the converter's constructor.
  CNBGI18NIcuConverter* GetConverter(int32_t kind, const char* codepage_name,
                                     bool strict_to_unicode, bool strict_from_unicode);
  CNBGI18NIcuConverter* GetDefaultConverter() { return GetConverter(1, nullptr, false, false); }
  // Takes the converter back and sets |converter| to null; nothing for null.
  void ReleaseConverter(CNBGI18NIcuConverter*& converter);

 private:
  CNBGI18NIcuConvertersPool() = default;
};

#endif  // NIMBRAGENERIC_NIMBRAI18N_CNBGI18NICUCONVERTERSPOOL_H_
