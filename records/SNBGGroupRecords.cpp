#include "records/SNBGGroupRecords.h"

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGGroupRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVAdministrationRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGGroupRecords.def"
#include "records/SNBGRecordReaders.inc"
