#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVAdministrationRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE
