#include "records/SNBGRuleRecords.h"

#include "nimbrageneric/NimbraSedes/NBVOlacRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGRuleRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVOlacRecords.def"
#include "records/SNBGReplyMainFields.inc"
#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVUserRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGRuleRecords.def"
#include "records/SNBGRecordReaders.inc"
