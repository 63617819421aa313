// The LDAP records: SNBGBinVersionInfo (one four-part version, embedded in the safe event);
// the LDAP configuration SNBGGetLDAPConfiguraitonData with its SNBGLDAPProfile and
// SNBGLDAPDirectory elements (each directory owning its SNBGLDAPHost elements); the branches
// (SNBGLDAPBranchDetails, SNBGLDAPBrancesList) and directory mappings (SNBGMapDetails,
// SNBGMappingList); the LDAP test results (SNBGLDAPDirectoryConfTestDetails owning its
// SNBGLDAPHostConfTestDetails); and the requests of the branch, mapping and external-object
// transactions. A directory's bind password wipes itself and is dumped as "...".
//
//   SNBGGetLDAPConfiguraitonData config;
//   auto* directory = new SNBGLDAPDirectory;
//   directory->Hosts.push_back(new SNBGLDAPHost);   // a directory owns its hosts
//   config.Directorys.push_back(directory);         // the configuration owns its directories
#ifndef RECORDS_SNBGLDAPRECORDS_H_
#define RECORDS_SNBGLDAPRECORDS_H_

#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/CNBGI18NWipedString.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGLdapRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGLDAPRECORDS_H_
