// Rewriting of 32-bit option-flag words for vaults older than the flags.
//
// Vaults before 5.0 know only the low ten flag bits; the newer bits each have an older
// equivalent. The field walkers that carry such a word pass kWireVersion4_60:
//
//   uint32_t wire_flags = 0;
//   MapOptionFlagsForPeer(kWireVersion4_60, flags, &wire_flags, false);    // 0x800 -> 0x2
//   UnmapOptionFlagsFromPeer(kWireVersion4_60, wire_flags, &flags);        // 0x2 -> 0x2|0x800|...
#ifndef KEYWORDS_WIREOPTIONFLAGS_H_
#define KEYWORDS_WIREOPTIONFLAGS_H_

#include <cstdint>
#include <span>

#include "nimbrageneric/util/BINVERSIONINFO.h"

struct OptionFlagVersionRow {
  uint32_t flag;
  BINVERSIONINFO since;  // the version from which the bit exists
};
struct OptionFlagMappingRow {
  uint32_t older_bits;
  BINVERSIONINFO since;  // the version from which |current_bits| exist
  uint32_t current_bits;
};

// The 26 flag bits with the version they appeared in, and the 18 mapping rows, in order.
std::span<const OptionFlagVersionRow> OptionFlagVersionTable();
std::span<const OptionFlagMappingRow> OptionFlagMappingTable();

// Structure to wire: clears the bits |version| does not know and sets their older
// equivalents. With |keep_0x400| set and |version| equal to 4.60, bit 0x400 is kept. Stores
// the result in |*out_flags| unless it is null.
void MapOptionFlagsForPeer(const BINVERSIONINFO& version, uint32_t flags, uint32_t* out_flags,
                           bool keep_0x400);
// Wire to structure: adds every current flag whose older bits share a bit with |flags| when
// |version| is older than that flag. Stores the result in |*out_flags| unless it is null.
void UnmapOptionFlagsFromPeer(const BINVERSIONINFO& version, uint32_t flags, uint32_t* out_flags);

#endif  // KEYWORDS_WIREOPTIONFLAGS_H_
