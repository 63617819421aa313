// The backup-area records: the requests of the backup, restore and replication transactions,
// SNBGBackupFile (one file of a backup pool, read from a BackupFilesListOutputNG entry, type
// 47), SNBGSyncronizeMessage, SNBGWasObjectReplicatedByRequiredDRsDetails and the containers
// SNBGFullBackupDetails, SNBGBackupFilesList and SNBGSynchronizeSafePostRestoreDetails.
//
//   SNBGBackupFilesList files;
//   auto* file = new SNBGBackupFile;
//   file->ReadFromOutput(&vault_version, cursor);   // throws what the field readers throw
//   files.BackupFiles.push_back(file);              // the list owns its elements
#ifndef RECORDS_SNBGBACKUPRECORDS_H_
#define RECORDS_SNBGBACKUPRECORDS_H_

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGBackupRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGBACKUPRECORDS_H_
