#include "records/SNBGVaultRecords.h"

#define NB_RECORDS_DEF "records/SNBGVaultRecords.def"
#include "records/SNBGRecordDefine.inc"
