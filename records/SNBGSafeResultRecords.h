// The safe result records: SNBGSafe (one safe as the vault lists it for the user), SNBGSafesList
// (the listed safes, owned) and SNBGSafeDetails (a safe's properties; also the body of the safe
// add/update request). Their readers take the reply records SafesListOutputNG (type 1) and
// SafeDetailsOutputNG (type 16).
//
//   SNBGSafesList list;
//   auto* safe = new SNBGSafe;
//   safe->ReadFromOutput(&vault_version, cursor);   // throws what the field readers throw
//   list.Safes.push_back(safe);                     // the list owns its elements
#ifndef RECORDS_SNBGSAFERESULTRECORDS_H_
#define RECORDS_SNBGSAFERESULTRECORDS_H_

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/CNBGI18NWipedString.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGListStream.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGSafeResultRecords.def"
#include "records/SNBGRecordDeclare.inc"

// A listed safe's reader sets every member it reads: a streamed list fills one SNBGSafe.
template <>
inline constexpr bool kSNBGReadOverwritesAll<SNBGSafe> = true;

#endif  // RECORDS_SNBGSAFERESULTRECORDS_H_
