// The user request records: SNBGUserParms (one user name), SNBGUserAddUpdParms,
// SNBGUserRenameParms, SNBGGetUserNameToImpersonateParms, SNBGUserSetPasswordParms,
// SNBGUserUnlockParms, SNBGUsersListParms, SNBGFindUserParms, SNBGAddUserByTemplateParms,
// SNBGFindUserOutputMetaDataParms and SNBGCreateReteriveUnixUserDetailsParms. The passwords,
// the reset token, the security answers and the template secret are wiping members.
//
//   SNBGUserParms parms;
//   parms.NameI18N.AssignUTF8("alice");
//   int rc = parms.CheckParms();   // NBSVL009E..012E when the name is bad
#ifndef RECORDS_SNBGUSERRECORDS_H_
#define RECORDS_SNBGUSERRECORDS_H_

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/CNBGRootLocation.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"
#include "records/SNBGUserDetailsRecords.h"

#define NB_RECORDS_DEF "records/SNBGUserRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGUSERRECORDS_H_
