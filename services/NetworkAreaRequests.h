// Values that the rows of services/NetworkAreaServices.def compute from their input blocks.
#ifndef SERVICES_NETWORKAREAREQUESTS_H_
#define SERVICES_NETWORKAREAREQUESTS_H_

#include <cstdint>
#include <string>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "qelglbl/requests/uxrsserv.h"

// The UTF-8 form of |text| whatever the vault's version; "" for null.
std::string Utf8Text(CNBGI18NString* text);
// The standard Base64 text (no line breaks) of the UTF-8 form of |text|; "" for a null or
// empty text.
std::string Base64Utf8Text(CNBGI18NString* text);
// Whether the UTF-8 form of |text| has a Base64 form at all (the encoder refuses a value of
// more than about 1.5 GiB); a null or empty text has one (the empty value). A request with a
// value that has none is not sent.
bool HasBase64Form(CNBGI18NString* text);
// The low 32 bits of |value| taken as a signed number.
int64_t Low32Signed(int64_t value);
// The record count of a rules list's reply without a record index, by its list mode: "A"
// (length - 4) / 137 (0 for a shorter reply), "M" length / 137; any other mode, and a reply
// with an index (whose count its records are found by), keeps the count it has.
void CountRulesListRecords(char mode, UXRSServiceOutput& reply);

#endif  // SERVICES_NETWORKAREAREQUESTS_H_
