// The vault definition records: SNBGVaultDetails (one vault's connection settings, with the
// defaults of a new definition), SNBGAddVaultParms ("DEFINE"), SNBGGetVaultDetailsParms,
// SNBGGetVaultFromConfFileParms, SNBGLoadVaultParms ("DEFINEFROMFILE"), and the answers of the
// registry's address and state look-ups, SNBGVaultActiveAddress and
// SNBGVaultCommunicationErrorOutput. The list of a vault's addresses is
// records/SNBGIpAddressesList.h.
//
//   SNBGAddVaultParms parms;
//   parms.VaultDetails.VaultName.AssignChars("Vault1");
//   parms.Address.SetAddress("10.0.0.1");
//   int rc = parms.CheckParms();   // the proxy user's check (NBSVL010E..012E), else 0
//
// The proxy passwords (ProxyPwd, ProxyPassword) are wiping members, dumped as "...".
#ifndef RECORDS_SNBGVAULTRECORDS_H_
#define RECORDS_SNBGVAULTRECORDS_H_

#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/util/CNBGIP.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGVaultRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGVAULTRECORDS_H_
