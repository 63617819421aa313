// CNBSTSSVCTable: what nimbraserver/operations/CNBSTSSVCOperations.def says of each operation
// class, as constexpr rows. The class passes expand the same table; this one serves the checks
// and the tools that list the operations.
//
//   for (const OperationRow& row : kOperationRows) if (row.compiled) ...row.operation_name...
#ifndef NIMBRASERVER_OPERATIONS_CNBSTSSVCTABLE_H_
#define NIMBRASERVER_OPERATIONS_CNBSTSSVCTABLE_H_

#include <cstdint>

// How a constructor fills the bundle header and the prepared request text.
enum class OperationConstructor : uint8_t {
  kNone,         // a row whose class is not built yet
  kGenerated,    // bundle header copied; the request record's prepared text taken
  kHandWritten,  // bundle type mapped; no prepared text
  kCopyBundle,   // bundle header copied; no prepared text
};

// The shape of a class's reply conversion.
enum class OperationReply : uint8_t {
  kNone,                  // a row whose class is not built yet
  kZero,                  // no reply records; ProcessOutput gives 0
  kResultCode,            // no reply records; ProcessOutput gives the result code
  kRecordInto,            // every record of the type overwrites the caller's record
  kRecordIntoUnguarded,   // the same, a reader's exception leaves the operation
  kListAppend,            // a new element per record of the type, appended to the caller's list
  kDetailsWithMembers,    // the type's record into the caller's details, member records appended
  kFoundUsers,            // found users (records 71), each with its personal details and metadata
  kOwnRecord,             // every record of the type into the operation's own record
  kHeadRecord,            // one record read from the start of the reply data
  kHeadRecords,           // the record count of records, one after the other from the start
  kTexts,                 // zero-ended texts from the start, ended by an empty text
  kHeadThenList,          // a 64-bit head value, then a list element per record of the type
  kReplicationFlag,       // the first 32-bit value of the reply data: not 0 for yes
  kFileRecord,            // the file record the request stub left in the operation's transfer
  kFilesList,             // a new file per record of the type, named from the request's safe and folder
  kFindFiles,             // found files (records 13) and file identifiers (records 83)
  kFindFilesEx,           // kFindFiles, each file with the categories (records 41) after it
  kFindFilesStats,        // found-file counts per safe (records 59) and per category value (60)
  kFindRecordings,        // file identifiers (records 83) into an extended files list
  kFileVersions,          // versions (records 12) and identifiers (83), then named after the request
  kOwnReader,             // records of several types in one tree (parents with their children),
                          // walked by the class's own AfterReply
  kLogRecords,            // audit records (9) with their categories (41), then unpacked
  kLicenseReport,         // the licence summary (72) and its user types (73)
};

struct OperationRow {
  const char* class_name;
  const char* area;  // the service area of a row not built yet (null otherwise)
  const char* operation_name;  // null for a class not built yet
  const char* base;
  const char* stub;  // the row of services/VaultServices.def
  const char* request;
  const char* result;  // "void": none
  const char* safe_name;
  OperationConstructor constructor;
  OperationReply reply;
  int32_t record_type;
  bool compiled;  // false: not made from its row (compiled out, or a BASE or OWN class)
};


// clang-format off
#define NB_AREA(AREA)
#define NB_OPERATION(CLASS, NAME, BASE, STUB, REQUEST, RESULT, SAFE, CTOR, REPLY, TYPE)       \
  {#CLASS, nullptr, NAME, #BASE, #STUB, #REQUEST, #RESULT, #SAFE, OperationConstructor::CTOR, \
   OperationReply::REPLY, TYPE, true},
#define NB_OPERATION_PENDING(CLASS, NAME, BASE, STUB, REQUEST, RESULT, SAFE, CTOR, REPLY, TYPE) \
  {#CLASS, nullptr, NAME, #BASE, #STUB, #REQUEST, #RESULT, #SAFE, OperationConstructor::CTOR,   \
   OperationReply::REPLY, TYPE, false},
#define NB_OPERATION_LATER(CLASS, AREA)                                               \
  {#CLASS, #AREA, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,               \
   OperationConstructor::kNone, OperationReply::kNone, 0, false},
inline constexpr OperationRow kOperationRows[] = {
#include "nimbraserver/operations/CNBSTSSVCOperations.def"
};
#undef NB_AREA
#undef NB_OPERATION
#undef NB_OPERATION_PENDING
#undef NB_OPERATION_LATER
// clang-format on

#endif  // NIMBRASERVER_OPERATIONS_CNBSTSSVCTABLE_H_
