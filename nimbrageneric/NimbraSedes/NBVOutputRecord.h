// NBVOutputRecord<Id, Name>: the template that gives a reply record class its record type id
// (a signed 32-bit constant; ids of 0 or below carry no header on the wire) and its name (a
// global character array; the record keeps its first 31 characters).
//
//   inline constexpr char LogonOutputNGName[] = "LogonOutputNG";
//   class LogonOutputNG : public NBVOutputRecord<24, LogonOutputNGName> { ... };
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORD_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORD_H_

#include <cstdint>

#include "nimbrageneric/NimbraSedes/NBVOutputRecordBase.h"

// Gives a record class its record type id and name; adds no operation.
template <int32_t Id, const char* Name>
class NBVOutputRecord : public NBVOutputRecordBase {
 public:
  static constexpr int32_t kRecordTypeId = Id;

  NBVOutputRecord() {
    m_iOutputId.SetValue(Id);
    SetRecordName(Name);
  }
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTRECORD_H_
