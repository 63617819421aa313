// CNBGI18NWipedString: a Unicode text that overwrites its characters before it lets them go, for
// a twin pair whose Unicode half may hold a secret (a safe's password travels in the key-file
// pair of the safe details). It is a CNBGI18NString, so the readers, getters and validators take
// it as one; the records treat it as a wiping type (masked in dumps).
//
//   NB_TWIN(destructablestring, SafeKeyFile, CNBGI18NWipedString, i18nSafeKeyFile, ...)
#ifndef RECORDS_CNBGI18NWIPEDSTRING_H_
#define RECORDS_CNBGI18NWIPEDSTRING_H_

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "records/SNBGRecordMembers.h"

class CNBGI18NWipedString : public CNBGI18NString {
 public:
  CNBGI18NWipedString() = default;
  CNBGI18NWipedString(const CNBGI18NWipedString& other) : CNBGI18NString() { Assign(other); }
  CNBGI18NWipedString& operator=(const CNBGI18NWipedString& other) {
    if (this != &other) {
      Assign(other);
    }
    return *this;
  }
  // Clear overwrites the characters with zeros before it empties the string.
  ~CNBGI18NWipedString() override { Clear(); }
};

template <>
inline constexpr bool kSnbgIsWipingType<CNBGI18NWipedString> = true;

#endif  // RECORDS_CNBGI18NWIPEDSTRING_H_
