// The results of the user search and of the external-object operation: SNBGFindUsersList of
// SNBGFindUser (each with its SNBGUserPersonalDetails and its SNBGExtendMetaData items, owned)
// and SNBGExternalObjectDetails.
//
//   SNBGFindUsersList found;
//   auto* user = new SNBGFindUser;
//   user->ExtendMetaDataLists.push_back(new SNBGExtendMetaData);   // deleted with the user
//   found.FindUsers.push_back(user);
#ifndef RECORDS_SNBGFINDUSERRECORDS_H_
#define RECORDS_SNBGFINDUSERRECORDS_H_

#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "records/SNBGRecord.h"
#include "records/SNBGUserDetailsRecords.h"

#define NB_RECORDS_DEF "records/SNBGFindUserRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGFINDUSERRECORDS_H_
