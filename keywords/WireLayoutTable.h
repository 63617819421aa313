// The constant field tables of the message layouts (WireLayouts.def) and the one walker that
// reads them. Internal to the message format: callers use WireMessage.h.
//
// A row names an operation, its wire width, its flat width and an argument. The same row
// drives the pack walk (flat to wire) and the unpack walk (wire to flat).
#ifndef KEYWORDS_WIRELAYOUTTABLE_H_
#define KEYWORDS_WIRELAYOUTTABLE_H_

#include <cstdint>

#include "keywords/WireMessage.h"

enum class WireOp : uint8_t {
  kEnd,          // closes every table
  kFixedText,    // kind 75
  kBytes,        // kind 76
  kTermText,     // kind 112
  kVarText,      // kind 118: |wire| is the most that travels
  kBe32,         // kinds 77, 80, 82, 111
  kBe16,         // kinds 78, 79
  kBe16In32,     // kind 81
  kBe64,         // kind 83
  kHost32,       // kind 86
  kHost16,       // kind 91
  kHost32In64,   // 32-bit host-order wire value, sign-extended into 64 bits
  kOptionFlags,  // kind 111 through the option-flag mapping at 4.60; arg 1 keeps 0x400
  kAbsent,       // not on the wire: unpack stores |arg| (2 or 4 bytes) or zeros
  kKeep,         // not on the wire: unpack leaves the flat bytes as they were
  kWireZeros,    // wire-only block: pack writes zeros, unpack skips
  kNested,       // the routine of the layout WIRE_REF(type, version) in |arg|
};

// Narrowing of a text or byte field that is narrower on the wire than in the flat record.
inline constexpr int32_t kNarrowPlain = 0;     // p: the rest of the flat field is left alone
inline constexpr int32_t kNarrowTermWire = 1;  // pack sets wire byte w-1 to 0
inline constexpr int32_t kNarrowTermFlat = 2;  // unpack sets flat byte w-1 to 0
inline constexpr int32_t kNarrowZeroRest = 4;  // unpack sets flat bytes w..F-1 to 0
inline constexpr int32_t kNarrowTerminated = kNarrowTermWire | kNarrowTermFlat | kNarrowZeroRest;

struct WireFieldOp {
  WireOp op;
  uint16_t wire;
  uint16_t flat;
  int32_t arg;
};

// A nested layout reference: the cell of |type| at |version| (resolved through the table,
// never by the peer's version).
constexpr int32_t WireRef(int type, int version) { return type * kWireVersionCount + version; }

// True when no row's sizes depend on the data (no variable-length text). Nested layouts count
// as fixed; WireDescriptorTable.cpp asserts that every one nested in a fixed table is.
constexpr bool WireTableIsFixed(const WireFieldOp* ops) {
  for (; ops->op != WireOp::kEnd; ++ops) {
    if (ops->op == WireOp::kVarText) {
      return false;
    }
  }
  return true;
}

// The table walker: the routines of every layout that WIRE_LAYOUT defines.
int WireTableUnpack(const WireMessageDescriptor& descriptor, WireWalk& walk);
int WireTablePack(const WireMessageDescriptor& descriptor, WireWalk& walk);

// Runs |descriptor|'s routine with the remembered-sizes rule. Nested fields call it too.
int RunWireRoutine(const WireMessageDescriptor& descriptor, bool pack, WireWalk& walk);

// The hand-written walkers (WireSpecialWalkers.cpp), by WIRE_SPECIAL name.
#define WIRE_DECLARE_SPECIAL(NAME)                                      \
  int WireUnpack##NAME(const WireMessageDescriptor& d, WireWalk& walk); \
  int WirePack##NAME(const WireMessageDescriptor& d, WireWalk& walk);
WIRE_DECLARE_SPECIAL(RequestHeader)
WIRE_DECLARE_SPECIAL(RequestListEntry)
WIRE_DECLARE_SPECIAL(PlainTail)
WIRE_DECLARE_SPECIAL(OffsetTableChunk)
WIRE_DECLARE_SPECIAL(CountedBytes)
WIRE_DECLARE_SPECIAL(Version)
WIRE_DECLARE_SPECIAL(EndBlock)
WIRE_DECLARE_SPECIAL(LeafFixedText)
WIRE_DECLARE_SPECIAL(LeafBytes)
WIRE_DECLARE_SPECIAL(LeafInt32)
WIRE_DECLARE_SPECIAL(LeafInt16)
WIRE_DECLARE_SPECIAL(LeafInt16In32)
WIRE_DECLARE_SPECIAL(LeafInt64)
WIRE_DECLARE_SPECIAL(LeafHost32)
WIRE_DECLARE_SPECIAL(LeafHost16)
WIRE_DECLARE_SPECIAL(LeafTermText)
WIRE_DECLARE_SPECIAL(LeafVarText)
#undef WIRE_DECLARE_SPECIAL

#endif  // KEYWORDS_WIRELAYOUTTABLE_H_
