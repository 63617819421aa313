// The group-area records. Results: SNBGGroupDetails (one group, owning its SNBGGroupMember
// elements), SNBGArea and SNBGAreasList (the network areas, owned), and
// SNBGControlVaultConfigurationDetails (the vault-configuration test, owning its LDAP directory
// tests). Requests: the group add/update, delete, details, rename and member transactions and
// the network-area add/update, address, delete, list and station activation transactions.
//
//   SNBGAreasList areas;
//   areas.Areas.push_back(new SNBGArea);   // the list owns its elements
#ifndef RECORDS_SNBGGROUPRECORDS_H_
#define RECORDS_SNBGGROUPRECORDS_H_

#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/CNBGRootLocation.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGLdapRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGGroupRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGGROUPRECORDS_H_
