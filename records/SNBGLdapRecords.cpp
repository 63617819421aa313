#include "records/SNBGLdapRecords.h"

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLDAPRecords.h"
#include "records/SNBGRecordReader.h"

#define NB_RECORDS_DEF "records/SNBGLdapRecords.def"
#include "records/SNBGRecordDefine.inc"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLDAPRecords.def"
#include "records/SNBGReplyMainFields.inc"
#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVAdministrationRecords.def"
#include "records/SNBGReplyMainFields.inc"

#define NB_RECORDS_DEF "records/SNBGLdapRecords.def"
#include "records/SNBGRecordReaders.inc"
