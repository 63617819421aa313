// The reply records of the log and licence area, declared from the table NBVLogRecords.def:
//
//   LogSumOutputNG (9)                         one log entry (file, safe, user and summary logs)
//   LicenseInformationOutputNG (72)            the vault's licence usage
//   LicensedUserTypeInformationOutputNG (73)   one licensed user type ("...InformationOutp")
//
//   LogSumOutputNG entry;
//   entry.Deserialize(&vault_version, received);   // bounded by |received|
//   entry.m_TsMsgData.Value().GetUTF8();           // "U=alice/S=Payroll"
//
// A log entry written for an older vault is first shortened the way that vault reads it: for
// peers before 7.20.10 the data of codes 105 to 107 ends before "/N="; before 5.00 the code is
// at most 299 and every "U=" and "Ur=" value keeps 28 characters; before 4.00 the data of codes
// 51, 99 and 295 ends before "/N=". The record keeps the shortened values.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVLOGRECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVLOGRECORDS_H_

#include <cstddef>

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLogRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

// The characters that a shortened item value keeps.
inline constexpr size_t kNBVShortItemValueLength = 28;

// Copies the log data |source| into |out| (|out_size| bytes, always terminated) with the value
// of every item |key| ("U=") cut to 28 characters. Items are separated by |separator|; an item
// is found at the very start of the data or after a separator. Returns 0, or -1 (|out| left
// unchanged) when an argument is null or |out_size| is 0. The result is never longer than
// |source|.
int ShortenItemValues(const char* source, char separator, const char* key, char* out,
                      size_t out_size);

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVLOGRECORDS_H_
