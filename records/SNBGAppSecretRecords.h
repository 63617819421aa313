// The application-secret records: SNBGASMReadParms and SNBGASMWriteParms (the requests of the
// read and write transactions), SNBGASMResults (one secret as the vault returns it) and
// SNBGASMResultsList (the secrets of one read, owned). The secret Data is a wiping Unicode text:
// every copy clears it when it goes, Reset clears it, and the dump writes "..." for it.
//
//   SNBGASMWriteParms write;
//   write.Data.AssignUTF8(secret);   // wiped with the record (and with each copy)
#ifndef RECORDS_SNBGAPPSECRETRECORDS_H_
#define RECORDS_SNBGAPPSECRETRECORDS_H_

#include "records/CNBGI18NWipedString.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGAppSecretRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGAPPSECRETRECORDS_H_
