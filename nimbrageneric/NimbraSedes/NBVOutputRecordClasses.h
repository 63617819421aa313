// The headers of the reply record classes that NBVOutputRecordTypes.def lists. Only the record
// factory includes this file; a new family's header goes here with its rows.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDCLASSES_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDCLASSES_H_

#include "nimbrageneric/NimbraSedes/NBVAdministrationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVFileRecords.h"
#include "nimbrageneric/NimbraSedes/NBVFindUserRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLDAPRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLogRecords.h"
#include "nimbrageneric/NimbraSedes/NBVLogonRecords.h"
#include "nimbrageneric/NimbraSedes/NBVNotificationRecords.h"
#include "nimbrageneric/NimbraSedes/NBVOlacRecords.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecordNames.h"
#include "nimbrageneric/NimbraSedes/NBVRequestRecords.h"
#include "nimbrageneric/NimbraSedes/NBVSafeRecords.h"
#include "nimbrageneric/NimbraSedes/NBVTicketRecords.h"
#include "nimbrageneric/NimbraSedes/NBVUserRecords.h"

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDCLASSES_H_
