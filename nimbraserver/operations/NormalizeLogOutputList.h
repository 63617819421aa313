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

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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

// The same rewriting for records that come one at a time, as a reply is read: a record goes on
// to |emit| once the record after it is known (the two halves of a paired event are joined into
// the first), so no more than the one record waiting for its successor is held. Fed the records
// of a list in order, it emits what NormalizeLogOutputList leaves in the list.
//
//   LogOutputNormalizer normalizer(sum, version, [&](std::unique_ptr<SNBGLogOutput> r) { ... });
//   for (...) normalizer.Take(std::move(record));
//   list.EndOfData = normalizer.End();
class LogOutputNormalizer {
 public:
  using Emit = std::function<void(std::unique_ptr<SNBGLogOutput>)>;
  LogOutputNormalizer(const SNBGSumLogParms* sum, const BINVERSIONINFO* version, Emit emit,
                      const AuditActionLookup& actions = DefaultAuditActions());
  LogOutputNormalizer(const LogOutputNormalizer&) = delete;
  LogOutputNormalizer& operator=(const LogOutputNormalizer&) = delete;

  // The next record of the list.
  void Take(std::unique_ptr<SNBGLogOutput> record);
  // The end of the list: the record still held goes on, or is dropped as the half of a pair
  // whose partner may come with the next call. Returns the list's EndOfData. Once only.
  bool End();

 private:
  // Decides on the held record, now that |next| follows it (null: none does).
  void Step(std::unique_ptr<SNBGLogOutput> next);

  const AuditActionLookup& actions_;
  Emit emit_;
  int32_t wanted_ = 0;
  bool summary_ = false;
  bool reverse_ = false;
  bool external_time_ = false;
  bool unique_ids_ = false;
  std::unique_ptr<SNBGLogOutput> held_;
  size_t emitted_ = 0;
  bool removed_ = false;
};

#endif  // NIMBRASERVER_OPERATIONS_NORMALIZELOGOUTPUTLIST_H_
