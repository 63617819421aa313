#include "records/SNBGNotificationRecords.h"

#define NB_RECORDS_DEF "records/SNBGNotificationRecords.def"
#include "records/SNBGRecordDefine.inc"
