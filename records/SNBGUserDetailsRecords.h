// The user result records: SNBGUserPersonalDetails (27 personal text pairs), SNBGUser and
// SNBGUsersList (the users list, owned), SNBGUserDetails (one user's account; also the body of
// the add/update user request, with its CheckParms), SNBGUserGroup and SNBGUserDetailsEX (the
// account plus the user's groups, owned), SNBGUnixUserDetails and
// SNBGUserNameToImpersonateDetails.
//
//   SNBGUserDetails details;              // Location "\", ToHour 24
//   details.i18nUserName.AssignUTF8("alice");
//   int rc = details.CheckParms();        // NBSVL009E..012E, or NBSVL020E for the metadata
//
// Readers take one flat reply entry at |cursor| (users list 3, user details 17, user group 4,
// personal details -1, Unix user 96, user to impersonate 92) and advance it past the entry:
//   details.ReadFromOutput(&peer, cursor);   // the personal details with it
#ifndef RECORDS_SNBGUSERDETAILSRECORDS_H_
#define RECORDS_SNBGUSERDETAILSRECORDS_H_

#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "nimbrageneric/util/CNBGDestructableBuffer.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/CNBGRootLocation.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

// The longest application metadata text, in bytes of its narrow form, that a user may carry.
inline constexpr uint32_t kSnbgMaxApplicationMetadataLength = 3999;

// 0 when |metadata| fits; else "NBSVL020E" in the thread's CNBGError and its negative number.
int SNBGCheckApplicationMetadata(const MuscleString& metadata);

#define NB_RECORDS_DEF "records/SNBGUserDetailsRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGUSERDETAILSRECORDS_H_
