// Values that the rows of services/NetworkAreaServices.def compute from their input blocks.
#ifndef SERVICES_NETWORKAREAREQUESTS_H_
#define SERVICES_NETWORKAREAREQUESTS_H_

#include <cstdint>
#include <string>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

// The UTF-8 form of |text| whatever the vault's version; "" for null.
std::string Utf8Text(CNBGI18NString* text);
// The standard Base64 text (no line breaks) of the UTF-8 form of |text|; "" for a null or
// empty text.
std::string Base64Utf8Text(CNBGI18NString* text);
// The low 32 bits of |value| taken as a signed number.
int64_t Low32Signed(int64_t value);

#endif  // SERVICES_NETWORKAREAREQUESTS_H_
