// The reply records of the object-level access rules, declared from the table
// NBVOlacRecords.def:
//
//   OlacObjectRuleDetailsOutputNG (68)           one rule
//   OlacObjectEffectivePermissionOutputNG (70)   a user's permission on an object
//                                                ("OlacObjectEffectivePermissionsL")
//   OlacObjectRuleResourceBagOutputNG (75)       a resource condition of the rule before it
//   OlacObjectRuleEnvironmentBagOutputNG (76)    an environment condition ("...BagOut")
//   OlacObjectRuleObligationBagOutputNG (77)     an obligation ("...BagOutp")
//
//   OlacObjectRuleDetailsOutputNG rule;
//   rule.Deserialize(&vault_version, received);   // bounded by |received|
//   rule.m_UserName.Value().GetUTF8();            // whichever form the version sent
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOLACRECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOLACRECORDS_H_

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVOlacRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOLACRECORDS_H_
