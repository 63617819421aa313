// The reply records of the safe area, expanded from NBVSafeRecords.def:
//   SafesListOutputNG (1), OwnersListOutputNG (2), SafeDetailsOutputNG (16),
//   StationsListOutputNG (19), LocationsOutputNG (34), SafeFileCategoryOutputNG (39),
//   SafeEventOutputNG (58), RunBLServiceOutput (259).
//
//   SafesListOutputNG safe;                           // reading one from the flat buffer
//   std::span<const uint8_t> cursor = flat_record;
//   const char* name = safe.m_SafeName.ReadFromBuffer(&vault_version, cursor);
//   int32_t access = safe.m_AccessLevel.ReadFromOutputBuffer(&vault_version, cursor);
//
// The older forms (SafeName_3_20SR1, i18nLocation_5_00, ...) are the alternatives of their main
// fields: a reader takes only the main fields; a writer sets only the main fields, and
// Serialize sends the form that the peer's version knows.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVSAFERECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVSAFERECORDS_H_

#include "nimbrageneric/NimbraSedes/NBVRecordTable.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVSafeRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVSAFERECORDS_H_
