#include "nimbrageneric/NimbraSedes/NBVFindUserRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVFindUserRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE
