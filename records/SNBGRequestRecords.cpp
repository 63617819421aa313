#include "records/SNBGRequestRecords.h"

#include "nimbrageneric/NimbraSedes/NBVRequestRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGRequestRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVRequestRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGRequestRecords.def"
#include "records/SNBGRecordReaders.inc"
