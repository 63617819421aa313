// The reply records of the request area, declared from the table NBVRequestRecords.def:
//
//   SafeRequestOutputNG (33)              one request for confirmation ("ReqRecordOutput")
//   ConfirmationStatusListOutputNG (54)   one confirmation or rejection given to a request
//
//   SafeRequestOutputNG request;
//   request.Deserialize(&vault_version, received);   // bounded by |received|
//   request.m_Req.Value().GetUTF8();                 // whichever form the version sent
//
// A confirmation written for a vault older than 4.00 carries a group supervisor's action as
// the supervisor's own; the record keeps the values so adapted.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVREQUESTRECORDS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVREQUESTRECORDS_H_

#define NBV_RECORD_TABLE "nimbrageneric/NimbraSedes/NBVRequestRecords.def"
#include "nimbrageneric/NimbraSedes/NBVRecordTableClasses.h"
#undef NBV_RECORD_TABLE

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVREQUESTRECORDS_H_
