// The result records of the file area: SNBGFile (one file, folder or password object),
// SNBGFileIdentifier, SNBGFileCategory and SNBGFileCategoriesList, SNBGFetchInfo, the
// containers SNBGFileEX, SNBGFileFetchResult, SNBGFileHandleResult, SNBGFileWriteResult and
// SNBGPasswordObject, the answers SNBGFileExistResult and SNBGFileExistEXResult, and the lists
// SNBGFilesList and SNBGFilesListEX (which own their elements).
//
// Readers take one flat reply entry at |cursor| and advance it past the entry:
//   SNBGFile file;
//   file.ReadFromOutput(&peer, cursor);         // a files-list (or found-file) entry
//   SNBGFileCategory category;
//   category.ReadFromOutput(&peer, cursor);     // a file-category entry
// With the readers' UnicodeOnly switch off, names land in the narrow <Name>Narrow members
// (file.FileNameNarrow) and the Unicode members (file.FileName) are empty, ConfirmedBy apart.
#ifndef RECORDS_SNBGFILERECORDS_H_
#define RECORDS_SNBGFILERECORDS_H_

#include <cstdint>
#include <span>

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "nimbrageneric/strings/destructablestring.h"
#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGFileRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGFILERECORDS_H_
