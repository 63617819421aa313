#include "records/SNBGCredFileInfoRecords.h"

#define NB_RECORDS_DEF "records/SNBGCredFileInfoRecords.def"
#include "records/SNBGRecordDefine.inc"
