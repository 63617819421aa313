#include "nimbrageneric/NimbraSedes/NBVOutputRecordFactory.h"

#include <algorithm>

#include "nimbrageneric/NimbraSedes/NBVOutputRecordClasses.h"

namespace {

constexpr NBVOutputRecordTypeInfo kOutputRecordTypes[] = {
#define NBV_OUTPUT_RECORD(ID, CLASS, NAME) {ID, #CLASS, NAME},
#include "nimbrageneric/NimbraSedes/NBVOutputRecordTypes.def"
};

constexpr bool StrictlyIncreasing(std::span<const NBVOutputRecordTypeInfo> rows) {
  for (size_t i = 1; i < rows.size(); ++i) {
    if (rows[i - 1].id >= rows[i].id) {
      return false;
    }
  }
  return true;
}
static_assert(StrictlyIncreasing(kOutputRecordTypes),
              "record type ids are sorted and unique: the lookup is a binary search");
static_assert(std::size(kOutputRecordTypes) == 87, "the factory creates 87 record types");

}  // namespace

NBVOutputRecordBase* CreateOutputRecord(int32_t record_type_id) {
  switch (record_type_id) {
#define NBV_OUTPUT_RECORD(ID, CLASS, NAME) \
  case ID:                                 \
    return new CLASS();
#include "nimbrageneric/NimbraSedes/NBVOutputRecordTypes.def"
    default:
      return nullptr;
  }
}

std::span<const NBVOutputRecordTypeInfo> GetOutputRecordTypes() { return kOutputRecordTypes; }

const NBVOutputRecordTypeInfo* FindOutputRecordType(int32_t record_type_id) {
  const auto* end = std::end(kOutputRecordTypes);
  const auto* it =
      std::lower_bound(std::begin(kOutputRecordTypes), end, record_type_id,
                       [](const NBVOutputRecordTypeInfo& row, int32_t id) { return row.id < id; });
  return it != end && it->id == record_type_id ? it : nullptr;
}
