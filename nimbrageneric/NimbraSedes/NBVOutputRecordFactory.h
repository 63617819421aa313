// The record factory: the reply record class of a record type id, from the table
// NBVOutputRecordTypes.def.
//
//   std::unique_ptr<NBVOutputRecordBase> record(CreateOutputRecord(id));
//   if (record == nullptr) { ...a legacy message: the binary message format decodes it... }
//
// NBVOutputRecordTypeInfo lists every row, for lookups and checks.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDFACTORY_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDFACTORY_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"

// A new record object of the table's class for |record_type_id| (the caller owns it), or null
// when the id has no class. Does not fail otherwise.
NBVOutputRecordBase* CreateOutputRecord(int32_t record_type_id);

// Creates the record object for a record type id; CreateOutputRecord is the one the system
// uses, tests may pass their own.
using NBVOutputRecordCreator = NBVOutputRecordBase* (*)(int32_t record_type_id);

struct NBVOutputRecordTypeInfo {
  int32_t id;
  const char* class_name;
  const char* name_text;
};

// Every row of the table, sorted by id.
std::span<const NBVOutputRecordTypeInfo> GetOutputRecordTypes();
// The row of |record_type_id|, or null.
const NBVOutputRecordTypeInfo* FindOutputRecordType(int32_t record_type_id);

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORDFACTORY_H_
