// ICU's i18n library (collation and message formats), loaded on its first use.
//
//   if (const IcuI18nLibrary* icu = IcuI18nLibrary::Get()) {
//     std::unique_ptr<icu::Collator> collator(icu->create_collator(locale, status));
//   }
//
// Most of what a process does with Unicode texts needs only ICU's common library (conversions
// and strings), so the larger i18n library is not linked: a session server would pay for loading
// and binding it at every start without ever collating or formatting. It is opened once, by its
// versioned name, the first time a collator or a message format is needed; its entry points are
// looked up by the names of the ICU version the program was built with.
#ifndef NIMBRAGENERIC_NIMBRAI18N_ICUI18NLIBRARY_H_
#define NIMBRAGENERIC_NIMBRAI18N_ICUI18NLIBRARY_H_

#include <unicode/coll.h>
#include <unicode/locid.h>
#include <unicode/parseerr.h>
#include <unicode/utypes.h>

#include <cstdarg>

struct IcuI18nLibrary {
  // icu::Collator::createInstance.
  icu::Collator* (*create_collator)(const icu::Locale& locale, UErrorCode& status) = nullptr;
  // u_vformatMessageWithError.
  int32_t (*format_message)(const char* locale, const UChar* pattern, int32_t pattern_length,
                            UChar* result, int32_t result_length, UParseError* parse_error,
                            va_list args, UErrorCode* status) = nullptr;

  // The library's entry points, loaded by the first call (thread-safe); null when the library
  // or one of its entry points cannot be loaded, then and on every later call.
  static const IcuI18nLibrary* Get();
};

#endif  // NIMBRAGENERIC_NIMBRAI18N_ICUI18NLIBRARY_H_
