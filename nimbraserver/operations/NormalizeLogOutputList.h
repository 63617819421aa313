// NormalizeLogOutputList: the audit records of a log reply turned into named columns. Every
// record arrives with a coded action and a packed action text ("U=alice/S=Payroll/F=Root\a");
// the text is unpacked into the user, safe, note and three information columns with their ids
// and types, the two halves of a paired event are joined into one record, and each record gets
// its unique id.
//
//   SNBGLogOutputList list;  ...records read from the reply...
//   NormalizeLogOutputList(list, &sum_request, vault_version);  // nullptr: a file/safe/user log
//
//   AuditParameters p;
//   if (ParseAuditMessage(code, "U=alice/S=Payroll/F=Root\\a", ids, p) == 0) { p.SafeName ... }
#ifndef NIMBRASERVER_OPERATIONS_NORMALIZELOGOUTPUTLIST_H_
#define NIMBRASERVER_OPERATIONS_NORMALIZELOGOUTPUTLIST_H_

#include <cstdint>
#include <string>

#include "nimbrageneric/util/BINVERSIONINFO.h"
#include "records/AuditActions.h"
#include "records/SNBGLogRecords.h"

// The values unpacked from one action text (UTF-8 texts).
struct AuditParameters {
  std::string UserName;
  std::string SafeName;
  std::string RequestId = "-1";
  std::string Note;
  std::string Info1;
  std::string Info2;
  std::string Info3;
  int64_t SafeId = -1;
  int64_t Info1Id = -1;
  int64_t Info2Id = -1;
  int64_t Info3Id = -1;
  int32_t Info1Type = 0;
  int32_t Info2Type = 0;
  int32_t Info3Type = 0;
  std::string Display;  // the action's name
};

// What the unpacking reads of the audit action table (records/AuditActions.h by default; a test
// may give a table of its own).
struct AuditActionLookup {
  int (*kind)(int code);
  int (*flag)(int code);
  const AuditActionText& (*text)(int code);
  const char* (*name)(int code);
};
const AuditActionLookup& DefaultAuditActions();

// Unpacks |text| (UTF-8) of action |code| with its related ids into |out| (reset first). -1 for
// a null text and for an action whose kind carries no fields ("Unknown Message" as its name).
int ParseAuditMessage(int32_t code, const char* text, const SNBGRelatedObjectIds& ids,
                      AuditParameters& out,
                      const AuditActionLookup& actions = DefaultAuditActions());

// Rewrites |list| in place: records whose text does not unpack are dropped, paired events are
// joined, the columns and unique ids are filled. |sum| is the summary log's request (its order
// and paging options), null for the other logs; |version| is the vault's (null: the client's).
// EndOfData ends 1 only for a summary log that asked for every record, or that got fewer than
// it asked for and lost none.
void NormalizeLogOutputList(SNBGLogOutputList& list, const SNBGSumLogParms* sum,
                            const BINVERSIONINFO* version,
                            const AuditActionLookup& actions = DefaultAuditActions());

#endif  // NIMBRASERVER_OPERATIONS_NORMALIZELOGOUTPUTLIST_H_
