// The record name texts of the reply record classes that the factory creates, one array per
// class named after it, from NBVOutputRecordTypes.def:
//
//   class LogonOutputNG : public NBVOutputRecord<24, LogonOutputNGName> { ... };
//
// Do not define these arrays again in a class's own header.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDNAMES_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDNAMES_H_

#define NBV_OUTPUT_RECORD(ID, CLASS, NAME) inline constexpr char CLASS##Name[] = NAME;
#include "nimbrageneric/NimbraSedes/NBVOutputRecordTypes.def"

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDNAMES_H_
