// The object-level access rule and user-safes records. Requests: SNBGOlacObjectRuleAddParms,
// SNBGOlacObjectRuleParms (delete), SNBGOlacGetObjectRulesParms and SNBGGetUserSafesListParms.
// Results: SNBGOlacObjectRuleDetails with its three lists of attribute bags, the rules list,
// and the user-safes tree SNBGSafeMinDetailsList -> SNBGSafeMinDetails -> SNBGFileMinDetails ->
// SNBGOlacObjectEffectivePermission, which embeds the deciding SNBGOlacObjectRuleDetails. Every
// list owns its elements.
//
//   SNBGSafeMinDetailsList safes;
//   auto* safe = new SNBGSafeMinDetails;
//   safe->Files.push_back(new SNBGFileMinDetails);   // deleted with the safe
//   safes.Safes.push_back(safe);
#ifndef RECORDS_SNBGRULERECORDS_H_
#define RECORDS_SNBGRULERECORDS_H_

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGEnumNames.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGRuleRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGRULERECORDS_H_
