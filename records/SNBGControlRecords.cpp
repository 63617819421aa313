#include "records/SNBGControlRecords.h"

#define NB_RECORDS_DEF "records/SNBGControlRecords.def"
#include "records/SNBGRecordDefine.inc"
