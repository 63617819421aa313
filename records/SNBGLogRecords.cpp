#include "records/SNBGLogRecords.h"

#define NB_RECORDS_DEF "records/SNBGLogRecords.def"
#include "records/SNBGRecordDefine.inc"
