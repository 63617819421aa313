// The control result records: SNBGGetVaultInfoDetails (the vault's version, time zone and
// time, read from the reply record GetVaultInfoOutputNG; no dump).
//
//   SNBGGetVaultInfoDetails info;
//   info.ReadFromOutput(&vault_version, cursor);
#ifndef RECORDS_SNBGCONTROLRECORDS_H_
#define RECORDS_SNBGCONTROLRECORDS_H_

#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGControlRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGCONTROLRECORDS_H_
