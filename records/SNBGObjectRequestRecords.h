// The request records of the password-object, account, account-metadata, session-risk,
// content-check and search operations: SNBGGetPasswordObjectParms, SNBGPutPasswordObjectParms,
// SNBGCheckPasswordHistoryMatchParms, SNBGAccountCreateParms, SNBGGetAccountMetadataParms,
// SNBGUpdateAccountMetadataParms, SNBGUpdateSessionRiskScoreParms,
// SNBGValidateObjectContentParms, SNBGFindRecordingsParms and SNBGFindFilesParms. The passwords
// are wiping members.
//
//   SNBGFindFilesParms find;            // Folder "Root", Recursive, FileStateMask 63
//   find.SearchInAllValuesI18N.AssignUTF8("prod\x1Etest");
//   int rc = find.CheckParms();         // NBSVL020E past 500 characters
#ifndef RECORDS_SNBGOBJECTREQUESTRECORDS_H_
#define RECORDS_SNBGOBJECTREQUESTRECORDS_H_

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"
#include "records/SNBGRootName.h"

#define NB_RECORDS_DEF "records/SNBGObjectRequestRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGOBJECTREQUESTRECORDS_H_
