// The audit-log and licence records: SNBGLogOutput (one log entry, with the file categories of
// its object) and SNBGLogOutputList; SNBGGetLicenseInformationOutput with its
// SNBGLicenseInformationOutput and SNBGLicensedUserTypeInformationOutput elements; and the
// requests SNBGFileLogParms, SNBGSafeLogParms, SNBGUserLogParms, SNBGSumLogParms and
// SNBGGetLicenseInformationParms.
//
//   SNBGSumLogParms sum;
//   sum.ObjectIdentifiers.Assign(ids);     // the split property (GetSplitProperty)
//   sum.GetSplitIntegralSize();            // 3 parts make one identifier (2 with 0x200)
//   sum.SetSplitIndex(10);                 // MaxRecordsToOutput
#ifndef RECORDS_SNBGLOGRECORDS_H_
#define RECORDS_SNBGLOGRECORDS_H_

#include <array>
#include <cstdint>

#include "nimbrageneric/strings/CNBGVaultFileName.h"
#include "nimbrageneric/validators/NBGFieldValidators.h"
#include "records/CNBGI18NSplitProperty.h"
#include "records/SNBGBundleRecords.h"
#include "records/SNBGEnumNames.h"
#include "records/SNBGFileRecords.h"
#include "records/SNBGRecord.h"

// The object ids related to a log entry.
using SNBGRelatedObjectIds = std::array<int64_t, 5>;

// A copy of a split property starts a new sequence from the source's current text.
inline void SNBGCopyMember(CNBGI18NSplitProperty& to, const CNBGI18NSplitProperty& from) {
  to.Assign(from);
}

#define NB_RECORDS_DEF "records/SNBGLogRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGLOGRECORDS_H_
