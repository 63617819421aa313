// The user request records: SNBGUserParms (one user name) and SNBGUserSetPasswordParms (change
// a user's password). The passwords and the reset token are wiping members.
//
//   SNBGUserParms parms;
//   parms.NameI18N.AssignUTF8("alice");
//   int rc = parms.CheckParms();   // NBSVL009E..012E when the name is bad
#ifndef RECORDS_SNBGUSERRECORDS_H_
#define RECORDS_SNBGUSERRECORDS_H_

#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGUserRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGUSERRECORDS_H_
