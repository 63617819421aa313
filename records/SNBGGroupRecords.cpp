#include "records/SNBGGroupRecords.h"

#define NB_RECORDS_DEF "records/SNBGGroupRecords.def"
#include "records/SNBGRecordDefine.inc"
