// The request records of the safe transactions: listing, opening, closing and detailing safes,
// adding, updating, renaming and deleting them, clearing their history, owners and shares, events,
// file categories and a user's safe options. Each CheckParms runs the field validators in order
// and returns the first negative result (the coded message is in the thread's CNBGError).
//
//   SNBGSafeOpenParms open;
//   open.SafeName.AssignChars("Payroll");
//   open.RequestID = -1;
//   int rc = open.CheckParms();   // NBSVL013E..016E for a bad safe name
#ifndef RECORDS_SNBGSAFEREQUESTRECORDS_H_
#define RECORDS_SNBGSAFEREQUESTRECORDS_H_

#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/CNBGRootLocation.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"
#include "records/SNBGSafeResultRecords.h"

#define NB_RECORDS_DEF "records/SNBGSafeRequestRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGSAFEREQUESTRECORDS_H_
