#include "records/SNBGProvisioningRecords.h"

#define NB_RECORDS_DEF "records/SNBGProvisioningRecords.def"
#include "records/SNBGRecordDefine.inc"
