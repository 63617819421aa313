// CNBGI18NIcuConverter: one opened ICU converter, with "?" as substitution character and,
// on request, stop callbacks that turn an invalid or unmappable sequence into an error.
// Get one from CNBGI18NIcuConvertersPool; it is never shared between threads.
#ifndef NIMBRAGENERIC_NIMBRAI18N_CNBGI18NICUCONVERTER_H_
#define NIMBRAGENERIC_NIMBRAI18N_CNBGI18NICUCONVERTER_H_

#include <unicode/ucnv.h>

#include <cstdint>

class CNBGI18NIcuConverter {
 public:
  // |kind| 1: |codepage_name|, or the operative code page without one; 2: UTF-8.
  // Throws CNBGI18NIcuException "NBS8N205E" (open or substitution), "NBS8N206E"/"NBS8N207E"
  // (callbacks).
  CNBGI18NIcuConverter(int32_t kind, const char* codepage_name, bool strict_to_unicode,
                       bool strict_from_unicode);
  CNBGI18NIcuConverter(const CNBGI18NIcuConverter&) = delete;
  CNBGI18NIcuConverter& operator=(const CNBGI18NIcuConverter&) = delete;
  virtual ~CNBGI18NIcuConverter();

  UConverter* Get() const { return m_converter; }
  bool IsStrictToUnicode() const { return m_strictToUnicode; }
  bool IsStrictFromUnicode() const { return m_strictFromUnicode; }
  // True when this converter is UTF-8 (conversions may then take ICU's direct UTF-8 routines).
  bool IsUTF8() const { return m_isUTF8; }

 private:
  UConverter* m_converter = nullptr;
  bool m_strictToUnicode;
  bool m_strictFromUnicode;
  bool m_isUTF8 = false;
};

#endif  // NIMBRAGENERIC_NIMBRAI18N_CNBGI18NICUCONVERTER_H_
