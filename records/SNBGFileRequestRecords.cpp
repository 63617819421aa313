#include "records/SNBGFileRequestRecords.h"

#define NB_RECORDS_DEF "records/SNBGFileRequestRecords.def"
#include "records/SNBGRecordDefine.inc"
