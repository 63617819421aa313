#include "nimbrageneric/NimbraSedes/NBVOlacRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVOlacRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE
