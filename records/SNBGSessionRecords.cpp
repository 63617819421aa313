#include "records/SNBGSessionRecords.h"

#define NB_RECORDS_DEF "records/SNBGSessionRecords.def"
#include "records/SNBGRecordDefine.inc"
