#include "records/SNBGSessionControlRecords.h"

#define NB_RECORDS_DEF "records/SNBGSessionControlRecords.def"
#include "records/SNBGRecordDefine.inc"
