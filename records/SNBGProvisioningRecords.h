// The provisioning, SSH-key, security-question and vault-configuration records. Results:
// SNBGProvisionedUserDetails, SNBGProvisionedUserGroupDetails, SNBGProvisionedUserTaskDetailsEx
// (with its user and the file categories of its machine), SNBGUserSSHPublicKey,
// SNBGUserSecuiryQuestions and their lists, SNBGProvisionedUserTaskDetails,
// SNBGUserProvisioningConfigurationDetails and SNBGUserSSHPublicKeyDetails. Requests: the
// provisioning, SSH-key, configuration and batch-mode transactions.
//
//   SNBGAddUserSSHPublicKeyParms add;     // SSHKeyStoreType -1: CheckParms gives NBSVL019E
//   add.SSHKeyStoreType = 0;
#ifndef RECORDS_SNBGPROVISIONINGRECORDS_H_
#define RECORDS_SNBGPROVISIONINGRECORDS_H_

#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGFileRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGProvisioningRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGPROVISIONINGRECORDS_H_
