// The group-area result records: SNBGGroupMember (one member of a group), SNBGArea (one
// network area) and SNBGAreasList (the network areas, owned). Their readers take the reply
// records GroupMemberOutputNG and AreasListOutputNG.
//
//   SNBGAreasList areas;
//   areas.Areas.push_back(new SNBGArea);   // the list owns its elements
#ifndef RECORDS_SNBGGROUPRECORDS_H_
#define RECORDS_SNBGGROUPRECORDS_H_

#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGGroupRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGGROUPRECORDS_H_
