#include "records/SNBGLogRecords.h"

#include "nimbrageneric/NimbraSedes/NBVLogRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGLogRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLogRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGLogRecords.def"
#include "records/SNBGRecordReaders.inc"
