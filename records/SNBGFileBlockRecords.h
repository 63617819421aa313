// The small result records of the file area, each read from one reply record: SNBGFilesStat
// (type 59) and SNBGCategoriesStat (type 60) with their list SNBGFindFilesStatsList,
// SNBGDirectReadBlock (49), SNBGSeekWriteBlock (51), SNBGFileTransferDetails (173),
// SNBGFileSizeChangesCounter (53), SNBGAccountMetadataItem (106), the block SNBGReadBlock that a
// file read fills (no reader) and its result SNBGReadBlockResult (with the file's record),
// SNBGCheckPasswordHistoryMatchResult (90) and SNBGSessionMetadata (107).
//
//   SNBGDirectReadBlock block;
//   block.ReadFromOutput(&vault_version, cursor);   // 260 bytes of the flat buffer
//   use(block.FileKey.bytes);                       // wiped with the record
//
// The byte arrays are fixed: a field the vault does not send leaves them zero. Their Reset
// zeroes the first byte; the file keys are wiped whole.
#ifndef RECORDS_SNBGFILEBLOCKRECORDS_H_
#define RECORDS_SNBGFILEBLOCKRECORDS_H_

#include "records/SNBGFileRecords.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGFileBlockRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGFILEBLOCKRECORDS_H_
