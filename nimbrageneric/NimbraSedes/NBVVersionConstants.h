// The minimum vault versions that reply fields take as their MinVersion template argument
// (VERSION_ANY, from BINVERSIONINFO.h, and VERSION_3_10 to VERSION_12_01_00, from
// NBVVersions.def). They are objects with linkage, so they can be template arguments:
//
//   NBVOutputFieldBaseType<int32_t, VERSION_9_90, 0> m_NewCount;
//   if (!BinVersionIsOlder(peer, VERSION_6_00)) { ...Unicode forms... }
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVVERSIONCONSTANTS_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVVERSIONCONSTANTS_H_

#include "nimbrageneric/util/BINVERSIONINFO.h"

// ANY in the table is the "any" part; the name is defined only while the table expands.
#pragma push_macro("ANY")
#undef ANY
#define ANY kBinVersionAnyPart
#define NBV_VERSION(NAME, MAJOR, MINOR, BUILD, REVISION) \
  inline constexpr BINVERSIONINFO NAME = {MAJOR, MINOR, BUILD, REVISION};
#include "nimbrageneric/NimbraSedes/NBVVersions.def"
#undef ANY
#pragma pop_macro("ANY")

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVVERSIONCONSTANTS_H_
