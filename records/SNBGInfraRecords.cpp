#include "records/SNBGInfraRecords.h"

#define NB_RECORDS_DEF "records/SNBGInfraRecords.def"
#include "records/SNBGRecordDefine.inc"
