#include "records/SNBGNotificationRecords.h"

#include "nimbrageneric/NimbraSedes/NBVNotificationRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGNotificationRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVNotificationRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGNotificationRecords.def"
#include "records/SNBGRecordReaders.inc"
