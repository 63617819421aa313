#include "records/SNBGAppSecretRecords.h"

#define NB_RECORDS_DEF "records/SNBGAppSecretRecords.def"
#include "records/SNBGRecordDefine.inc"
