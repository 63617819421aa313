#include "records/SNBGRuleRecords.h"

#define NB_RECORDS_DEF "records/SNBGRuleRecords.def"
#include "records/SNBGRecordDefine.inc"
