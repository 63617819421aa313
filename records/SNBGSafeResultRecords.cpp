#include "records/SNBGSafeResultRecords.h"

#include "records/SNBGRecordReader.h"
#include "records/SNBGSafeReplies.h"

#define NB_RECORDS_DEF "records/SNBGSafeResultRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NB_RECORDS_DEF "records/SNBGSafeResultRecords.def"
#include "records/SNBGRecordReaders.inc"
