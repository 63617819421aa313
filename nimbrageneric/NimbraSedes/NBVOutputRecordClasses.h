// The headers of the reply record classes that NBVOutputRecordTypes.def lists as written
// (NBV_OUTPUT_RECORD rows). Only the record factory includes this file; add a class's header
// here when its row turns from NBV_OUTPUT_RECORD_PENDING into NBV_OUTPUT_RECORD.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDCLASSES_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDCLASSES_H_

#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecordNames.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDCLASSES_H_
