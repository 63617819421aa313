#include "records/SNBGSafeAreaRecords.h"

#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGSafeAreaRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVSafeRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGSafeAreaRecords.def"
#include "records/SNBGRecordReaders.inc"

int ReadRunBLServiceResult(SNBGRunBLServiceResult& result, const BINVERSIONINFO* peer,
                           std::span<const uint8_t>& cursor) {
  return result.ReadFromOutput(peer, cursor);
}
