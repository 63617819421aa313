// NBVRecordDescriptor: the rows of one reply record class as its family table wrote them
// (NBVRecordTable.h), for code that walks records generically: the vault emulator choosing what
// a version sends, request logs masking secrets, checks that a table and its class agree.
//
//   const NBVRecordDescriptor& d = SafesListOutputNG::GetDescriptor();
//   for (const NBVFieldDescriptor& f : d.fields) {
//     if (!BinVersionIsOlder(played, *f.since)) { ...f.name is in the version's layout... }
//   }
//
// Everything here is constant and lives for the whole process.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVRECORDDESCRIPTOR_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVRECORDDESCRIPTOR_H_

#include <cstdint>
#include <span>

#include "nimbrageneric/util/BINVERSIONINFO.h"

enum class NBVFieldSecrecy : uint8_t {
  kPlain,
  kSecret,    // wiped when the record is destroyed
  kPassword,  // a secret text that is refused rather than cut
};

struct NBVFieldDescriptor {
  const char* name;       // registered name, as on the wire's tables
  const char* member;     // the class member, without its "m_" prefix
  const char* kind;       // the kind's label ("CharArray")
  const char* arguments;  // the kind's arguments after the version ("29"), or ""
  const BINVERSIONINFO* since;
  const char* main_member;  // an older-version alternative: its main field's member; else null
  NBVFieldSecrecy secrecy;
};

struct NBVRecordDescriptor {
  const char* class_name;
  int32_t id;
  const char* name;                            // the record name text
  std::span<const NBVFieldDescriptor> fields;  // registration (wire) order
};

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVRECORDDESCRIPTOR_H_
