#include "records/SNBGAppSecretRecords.h"

#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGAppSecretRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVTicketRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGAppSecretRecords.def"
#include "records/SNBGRecordReaders.inc"
