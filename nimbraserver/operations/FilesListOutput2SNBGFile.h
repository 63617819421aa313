// FilesListOutput2SNBGFile: one file record of a files-list or find-files reply as an SNBGFile,
// with the rules of the root folder and of folder entries:
//
//   std::span<const uint8_t> record = ...one flat record of type 12 or 13...;
//   SNBGFile file;
//   FilesListOutput2SNBGFile(version, record, "Payroll", "Root\\Reports\\", file);
//   // "Root\A\B\" -> Path "Root\A", FileName "B"; "Root\" -> Path "", FileName "Root";
//   // a plain name keeps its name, Path is the folder without its trailing backslash.
//
// The record is read with the layout of a found file, whose file fields come first, so that a
// files-list record reads the same way; without a safe name (a folder) the record's own safe
// name (folder) that follows the file fields is taken. Nothing is read beyond |record|: a
// short record fails as the field readers do (GXRPT075E). A folder entry that is a single
// name with a trailing backslash throws CNBGExceptionAssertion "bad filename from vault".
#ifndef NIMBRASERVER_OPERATIONS_FILESLISTOUTPUT2SNBGFILE_H_
#define NIMBRASERVER_OPERATIONS_FILESLISTOUTPUT2SNBGFILE_H_

#include <cstdint>
#include <span>

#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "records/SNBGFileRecords.h"

void FilesListOutput2SNBGFile(const BINVERSIONINFO* version, std::span<const uint8_t> record,
                              const char* safe_name, const char* folder, SNBGFile& file);

#endif  // NIMBRASERVER_OPERATIONS_FILESLISTOUTPUT2SNBGFILE_H_
