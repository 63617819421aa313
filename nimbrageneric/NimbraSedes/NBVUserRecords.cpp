#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVUserRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE
