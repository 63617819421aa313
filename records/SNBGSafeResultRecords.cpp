#include "records/SNBGSafeResultRecords.h"

#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGSafeResultRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVSafeRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGSafeResultRecords.def"
#include "records/SNBGRecordReaders.inc"
