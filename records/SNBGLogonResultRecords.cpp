#include "records/SNBGLogonResultRecords.h"

#define NB_RECORDS_DEF "records/SNBGLogonResultRecords.def"
#include "records/SNBGRecordDefine.inc"
