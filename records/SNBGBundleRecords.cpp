#include "records/SNBGBundleRecords.h"

#define NB_RECORDS_DEF "records/SNBGBundleRecords.def"
#include "records/SNBGRecordDefine.inc"
