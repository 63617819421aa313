// The confirmation-request request records: SNBGRequestConfirmRejectParms (confirm or reject
// one request of a safe).
//
//   SNBGRequestConfirmRejectParms parms;
//   parms.SafeName.AssignChars("Finance");
//   int rc = parms.CheckParms();   // NBSVL013E..016E for the safe, NBSVL020E for the reason
#ifndef RECORDS_SNBGREQUESTRECORDS_H_
#define RECORDS_SNBGREQUESTRECORDS_H_

#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGRequestRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGREQUESTRECORDS_H_
