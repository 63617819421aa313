// The records of the session control operations: the handle to close (SNBGCloseHandleParms),
// the vault id (SNBGVaultIdResult), whether the session's connection is lost
// (SNBGIsDisconnectedResult), the classes of the current error with their texts
// (SNBGGetErrorTypeResult) and the communication time-out in seconds (SNBGSetTimeoutParms).
//
//   SNBGGetErrorTypeResult kinds;
//   if (session.GetErrorType(generic, kinds) == 0 && kinds.IsCommError) { ...reconnect... }
#ifndef RECORDS_SNBGSESSIONCONTROLRECORDS_H_
#define RECORDS_SNBGSESSIONCONTROLRECORDS_H_

#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/strings/MuscleString.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGSessionControlRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGSESSIONCONTROLRECORDS_H_
