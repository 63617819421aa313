#include "nimbrageneric/NimbraSedes/NBVNotificationRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVNotificationRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE
