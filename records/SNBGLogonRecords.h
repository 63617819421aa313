// The logon request records: SNBGLogonParms (password and the other methods),
// SNBGLogonFromCredFileParms, SNBGLogonAsParms (on behalf of a master session), SNBGLogoffParms,
// SNBGImpersonateParms, SNBGCanUserLogonParms, SNBGGetUserDetailsByIdentifierParms and
// SNBGUserGetImpersonationTicketParms. Passwords and secrets are wiping members in narrow and
// Unicode form; the getters prefer the Unicode twin.
//
//   SNBGLogonParms parms;
//   parms.Password.AssignChars("s3cret");
//   parms.bDisconnect = true;
//   int rc = parms.CheckParms();                    // 0: any password passes
//   CNBGI18NDestructibleString& pw = parms.GetPasswordI18N();   // the twin, else the narrow text
//
// Reset keeps the Unicode twins (PasswordI18N, ..., UserNameI18N) like the getter caches; the
// destructor wipes every secret.
#ifndef RECORDS_SNBGLOGONRECORDS_H_
#define RECORDS_SNBGLOGONRECORDS_H_

#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGLogonRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGLOGONRECORDS_H_
