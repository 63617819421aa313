// The confirmation-request records. Results: SNBGRequest (one request as the vault lists it)
// and SNBGConfirmationStatus (one supervisor's action on it), with their lists SNBGRequestList
// and SNBGConfirmationStatusList. Requests: SNBGRequestListParms, SNBGConfirmationStatusParms,
// SNBGRequestConfirmRejectParms (confirm or reject one request of a safe),
// SNBGRequestDeleteParms and SNBGRequestHideParms.
//
//   SNBGRequestConfirmRejectParms parms;
//   parms.SafeName.AssignChars("Finance");
//   int rc = parms.CheckParms();   // NBSVL013E..016E for the safe, NBSVL020E for the reason
#ifndef RECORDS_SNBGREQUESTRECORDS_H_
#define RECORDS_SNBGREQUESTRECORDS_H_

#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGEnumNames.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGRequestRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGREQUESTRECORDS_H_
