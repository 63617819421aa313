#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLogonRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE
