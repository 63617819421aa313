// The reply records of the file and backup area, declared from the table NBVFileRecords.def:
//
//   FilesListOutputNG (12)               a file or folder entry, 130 fields
//   FindFilesListOutputNG (13)           a found file: the same 130 fields, then where it is
//   FileCategoryOutputNG (41)            BackupFilesListOutputNG (47)
//   DirectReadBlockOutputNG (49)         SeekWriteBlockOutputNG (51, named as 49)
//   FileSizeChangesCounterOutputNG (53)  FoundFilesSumOutputNG (59)
//   FoundFilesByCategoryValueSumOutputNG (60)  FindFilesIdentifierListOutputNG (83)
//   CheckPasswordHistoryMatchOutput (90) AccountMetadataItemOutputNG (106)
//   SessionMetadataOutputNG (107)        TransferFileDetailsOutputNG (173)
//
// Reading and writing use the same classes (members m_<field>, in table order):
//
//   FilesListOutputNG entry;
//   entry.Deserialize(&vault_version, received);   // bounded by |received|
//   entry.m_FileName.Value().GetUTF8();            // whichever form the version sent
//
//   DirectReadBlockOutputNG block;                  // the emulator, for the version it plays
//   block.m_DataLength.SetValue(8176);
//   std::vector<uint8_t> wire(block.SerializeRecord(&played, {}));
//   block.SerializeRecord(&played, wire);
//
// The file keys of the block and transfer records are wiped when their records go.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVFILERECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVFILERECORDS_H_

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVFileRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
// Other families' headers define their own table name in the same translation unit.
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVFILERECORDS_H_
