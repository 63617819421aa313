#include "records/SNBGObjectRequestRecords.h"

#define NB_RECORDS_DEF "records/SNBGObjectRequestRecords.def"
#include "records/SNBGRecordDefine.inc"
