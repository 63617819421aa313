#include "records/SNBGLdapRecords.h"

#define NB_RECORDS_DEF "records/SNBGLdapRecords.def"
#include "records/SNBGRecordDefine.inc"
