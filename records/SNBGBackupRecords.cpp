#include "records/SNBGBackupRecords.h"

#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGBackupRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVFileRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGBackupRecords.def"
#include "records/SNBGRecordReaders.inc"
