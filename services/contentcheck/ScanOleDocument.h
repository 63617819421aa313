// ScanOleDocument: the Office scan. The document is opened as a compound file (for writing only
// in repair mode) and every storage in it, the deepest first, is offered to the Office scanners
// (Word 97, Word 95, Excel, embedded objects, in that order) by its class identifier.
//
//   int32_t rc = ScanOleDocument("/tmp/report.doc", /*repair=*/0);
//   // 0, kScanContainsMacros, a refusal, or a compound-file code passed through
#ifndef SERVICES_CONTENTCHECK_SCANOLEDOCUMENT_H_
#define SERVICES_CONTENTCHECK_SCANOLEDOCUMENT_H_

#include <cstdint>

#include "services/contentcheck/CompoundFile.h"

// Storages may nest this deep below the top one.
inline constexpr int kMaxStorageDepth = 16;

// The scan of the document at |path|. A file that is no compound file, or one whose structure is
// broken, gives kScanNotStructuredStorage; another failure to open it its compound-file code. In
// repair mode the cleaned document is written back when macros were found; a failed scan leaves
// the file as it was.
int32_t ScanOleDocument(const char* path, int repair);

// The same walk over a top-level storage already open (the scan of a document held in memory).
// On a refusal the storage's changes are reverted.
int32_t ScanOfficeStorage(CompoundStorage& root, bool repair);

// Deletes the scanners (created on the first Office scan); the protocol layer's end calls it.
void ReleaseOfficeScanners();

#endif  // SERVICES_CONTENTCHECK_SCANOLEDOCUMENT_H_
