// The request records of the file and folder operations (SNBGFolderAddParms ...
// SNBGFileFetchParms) and the small records they embed (SNBGFileStoreCIFSParms,
// SNBGFileStoreResumeParms, SNBGFileFetchResumeParms). A name pair is a narrow member <Name> and
// its Unicode twin <Name>I18N; Get<Name>I18N gives the one that counts.
//
//   SNBGFileDeleteParms parms;
//   parms.SafeName = "Finance";
//   parms.FolderI18N.AssignUTF8("Root\\Reports");
//   parms.FileName = "q3.xlsx";
//   int rc = parms.CheckParms();   // NBSVL001E..016E when a name is bad
#ifndef RECORDS_SNBGFILEREQUESTRECORDS_H_
#define RECORDS_SNBGFILEREQUESTRECORDS_H_

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/util/CNBGBuffer.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"
#include "records/SNBGRootName.h"
#include "records/SNBGSessionRecords.h"

#define NB_RECORDS_DEF "records/SNBGFileRequestRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGFILEREQUESTRECORDS_H_
