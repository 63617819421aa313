#include "records/SNBGUserRecords.h"

#define NB_RECORDS_DEF "records/SNBGUserRecords.def"
#include "records/SNBGRecordDefine.inc"
