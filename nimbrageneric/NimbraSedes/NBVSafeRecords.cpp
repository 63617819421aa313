#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVSafeRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE
