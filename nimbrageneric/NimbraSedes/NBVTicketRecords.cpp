#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVTicketRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableDefinitions.h"
#undef NBV_RECORD_TABLE
