// Values that rows of services/VaultServices.def compute from an input block, where the
// encoding alone does not say the value.
#ifndef SERVICES_STUBVALUES_H_
#define SERVICES_STUBVALUES_H_

#include <cstdint>
#include <string>

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"

class StubRequestWriter;

// True for a null or empty string.
bool IsEmptyText(CNBGI18NString* text);
// The text in the local code page; "" for null.
std::string LocalCodePageText(CNBGI18NString* text);
// The process's time-zone offset: seconds between UTC and local standard time, positive west
// of Greenwich, daylight saving left out (the C run time's |timezone|).
int64_t LocalTimeZoneOffset();
// A time in seconds as a vault before 4.50 takes it, in local standard time; as it is for
// newer vaults.
int64_t TimeForVault(const StubRequestWriter& w, int64_t seconds);

#endif  // SERVICES_STUBVALUES_H_
