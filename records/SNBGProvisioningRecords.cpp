#include "records/SNBGProvisioningRecords.h"

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGProvisioningRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVAdministrationRecords.def"
#include "records/SNBGReplyMainFields.inc"
#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVUserRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGProvisioningRecords.def"
#include "records/SNBGRecordReaders.inc"
