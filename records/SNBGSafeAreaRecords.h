// The records around a safe. Results, each read from one reply record: SNBGSafeOwner (type 2),
// SNBGSafeEvent (58), SNBGSafeFileCategory (39), SNBGLocation (34), SNBGStation (19) and
// SNBGRunBLServiceResult (259), with their lists SNBGSafeOwnersList, SNBGSafeEventsList (which
// reads its own events), SNBGSafeFileCategoriesList, SNBGLocationsList and
// SNBGStationsListDetails. Requests: the location, station, audit-log, file-category switch,
// LDAP-configuration, business-logic service and wait-for-update transactions.
//
//   SNBGSafeEventsList events;
//   events.ReadFromOutput(&vault_version, cursor, record_count);   // empty again if it throws
#ifndef RECORDS_SNBGSAFEAREARECORDS_H_
#define RECORDS_SNBGSAFEAREARECORDS_H_

#include <cstdint>
#include <span>

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGLdapRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGSafeAreaRecords.def"
#include "records/SNBGRecordDeclare.inc"

// Reads the text of one RunBLServiceOutput entry at |cursor| into |result|; 0. Throws what the
// field readers throw.
int ReadRunBLServiceResult(SNBGRunBLServiceResult& result, const BINVERSIONINFO* peer,
                           std::span<const uint8_t>& cursor);

#endif  // RECORDS_SNBGSAFEAREARECORDS_H_
