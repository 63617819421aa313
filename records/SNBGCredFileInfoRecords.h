// The credential-file information records: SNBGCredFileInfo (path, version and kind of a
// credential file) with its SNBGCredFileInfoPasswordResult (user, DR-synchronisation setting,
// external authentication) and SNBGCredFileInfoVerifiersResult (the VerificationsFlag bits).
//
//   SNBGCredFileInfo info;
//   info.CredFileType = 3;        // dumped as "PKI"
#ifndef RECORDS_SNBGCREDFILEINFORECORDS_H_
#define RECORDS_SNBGCREDFILEINFORECORDS_H_

#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGCredFileInfoRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGCREDFILEINFORECORDS_H_
