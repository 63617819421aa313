#include "records/SNBGRequestRecords.h"

#define NB_RECORDS_DEF "records/SNBGRequestRecords.def"
#include "records/SNBGRecordDefine.inc"
