// The bundle records: SNBGBundleParms (the bundle header of a request: two numbers and a text,
// embedded by nearly every request record as BundleParms), SNBGBundleStartParms (the request of
// BundleStart), SNBGError (the result of one operation of a bundle) and SNBGBundleResult (the
// result of BundleExecute: one SNBGError per operation, owned).
//
//   SNBGBundleResult result;
//   auto* error = new SNBGError;
//   error->Rc = -1;
//   result.TSSVCResultss.push_back(error);     // the list owns it from here
//   MuscleString text;
//   uint64_t len = 0;
//   result.DumpXmlDefault(text, len);
#ifndef RECORDS_SNBGBUNDLERECORDS_H_
#define RECORDS_SNBGBUNDLERECORDS_H_

#include "records/SNBGRecord.h"

#define NB_RECORDS_DEF "records/SNBGBundleRecords.def"
#include "records/SNBGRecordDeclare.inc"

#endif  // RECORDS_SNBGBUNDLERECORDS_H_
