#include "records/SNBGFindUserRecords.h"

#define NB_RECORDS_DEF "records/SNBGFindUserRecords.def"
#include "records/SNBGRecordDefine.inc"
