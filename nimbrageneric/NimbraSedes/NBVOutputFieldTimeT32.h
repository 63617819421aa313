// NBVOutputFieldTimeT32<MinVersion, HostOrder>: a 64-bit time value (seconds since 1970) that
// travels as its low 32 bits, big-endian. Received values are zero-extended: FF FF FF FF is
// 4294967295, never -1. Its flat entry is the 8-byte value in host layout.
//
//   NBVOutputFieldTimeT32<VERSION_3_10, 0> m_LastModified;
//   m_LastModified.SetValue((int64_t{1} << 32) + 5);
//   m_LastModified.Serialize(&peer, wire);   // 00 00 00 05, returns 4
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDTIMET32_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDTIMET32_H_

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseType.h"

template <const BINVERSIONINFO& MinVersion, int HostOrder>
class NBVOutputFieldTimeT32 : public NBVOutputFieldBaseType<int64_t, MinVersion, HostOrder> {
  static_assert(HostOrder == 0, "times always travel in network byte order");

 public:
  static constexpr uint64_t kNativeSize = 8;
  static constexpr uint64_t kWireSize = 4;

  NBVOutputFieldTimeT32() {
    this->SetNativeSize(kNativeSize);
    this->SetWireSize(kWireSize);
  }

 protected:
  const char* GetFieldClassName() const override { return "class NBVOutputFieldTimeT32"; }
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVOUTPUTFIELDTIMET32_H_
