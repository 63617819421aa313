#include "records/SNBGLogonRecords.h"

#define NB_RECORDS_DEF "records/SNBGLogonRecords.def"
#include "records/SNBGRecordDefine.inc"
