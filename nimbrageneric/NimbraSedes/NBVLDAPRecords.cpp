#include "nimbrageneric/NimbraSedes/NBVLDAPRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVLDAPRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE
