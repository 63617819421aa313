#include "records/SNBGSafeRequestRecords.h"

#define NB_RECORDS_DEF "records/SNBGSafeRequestRecords.def"
#include "records/SNBGRecordDefine.inc"
