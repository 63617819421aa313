// The reply records of the administration services, declared from the table
// NBVAdministrationRecords.def:
//
//   GroupMemberOutputNG (5)                     GroupDetailsOutputNG (6, "...NameListOutpu")
//   AreasListOutputNG (21)                      RulesListOutputNG (38)
//   ObjectLDAPBranchOutputNG (62)               ExternalObjectOperationOutputNG (67)
//   ControlVaultConfigurationOutputNG (84)      LDAPHostConfTestDetailsOutputNG (85)
//   LDAPDirectoryConfTestDetailsOutputNG (86)   ProvisionedUserDetailsOutputNG (93)
//   ProvisionedUserTaskDetailsOutputNG (94)     ProvisionedUserTaskDetailsExOutputNG (95)
//   UserProvisioningConfigurationDetailsOutputNG (97)
//   ProvisionedUserGroupDetailsOutputNG (98)
//
//   GroupDetailsOutputNG group;
//   group.Deserialize(&vault_version, received);   // bounded by |received|
//   group.m_i18nGroupName.Value().GetUTF8();       // whichever form the version sent
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVADMINISTRATIONRECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVADMINISTRATIONRECORDS_H_

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVAdministrationRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVADMINISTRATIONRECORDS_H_
