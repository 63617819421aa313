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
  kHost32In64Unsigned,  // 32-bit host-order wire value, zero-extended into 64 bits (arg: cap)
  kBe32In64,            // 32-bit big-endian wire value, zero-extended into 64 bits (arg: cap)
  kHost16In32,          // kind 91 held in 32 bits: zero-extended, pack sends the low 16 bits
  kHost16In32Signed,    // the same, sign-extended
  kOptionFlags,  // a 32-bit option word through the option-flag mapping at 4.60 (kOptionFlag*)
  kAbsent,       // not on the wire: unpack stores |arg| (an integer of the flat width) or zeros
  kKeep,         // not on the wire: unpack leaves the flat bytes as they were
  kWireZeros,    // wire-only block: pack writes zeros, unpack skips
  kNested,       // the routine of the layout WIRE_REF(type, version) in |arg|
  kRootPath,     // not on the wire: unpack stores a backslash and a NUL, leaves the rest
  kRootedText,   // a path without its leading backslash: unpack puts one in front (see below)
  kCopyField,    // not on the wire: unpack copies the flat field at record offset |arg|
  kSecondsAsMicros,  // not on the wire: unpack stores the 32-bit seconds at |arg| times 10^6
  kStateFlag,        // a 32-bit flag on the wire for the flat state at record offset |arg|
  kFieldTrailer,     // wire-only block: pack sends the flat bytes at |arg| as fixed text
};

// Narrowing of a text or byte field that is narrower on the wire than in the flat record.
inline constexpr int32_t kNarrowPlain = 0;     // p: the rest of the flat field is left alone
inline constexpr int32_t kNarrowTermWire = 1;  // pack sets wire byte w-1 to 0
inline constexpr int32_t kNarrowTermFlat = 2;  // unpack sets flat byte w-1 to 0
inline constexpr int32_t kNarrowZeroRest = 4;  // unpack sets flat bytes w..F-1 to 0
inline constexpr int32_t kNarrowTerminated = kNarrowTermWire | kNarrowTermFlat | kNarrowZeroRest;

// The pack of a 64-bit value into 32 wire bits sends 0x7FFFFFFF for any value above it.
inline constexpr int32_t kCapInt32Max = 1;

// Option words (kOptionFlags): the pack keeps bit 0x400; the word travels in host order.
inline constexpr int32_t kOptionFlagKeep400 = 1;
inline constexpr int32_t kOptionFlagHostOrder = 2;

// kRootedText: the |wire| bytes of a name that a vault keeps without its leading backslash.
// Unpack zeroes the |flat| bytes, stores a backslash and the wire bytes after it; pack sends the
// field's first |wire| bytes as fixed text whose last byte is forced to NUL (a leading
// backslash travels as it is).
//
// The record-offset operations (kCopyField, kSecondsAsMicros, kStateFlag, kFieldTrailer) name
// a field of the same flat record by its offset from the record's start;
// WireDescriptorTable.cpp checks that it lies inside the record.

// |arg| is an int64 so that an absent 64-bit field can default to 0xFFFFFFFF.
struct WireFieldOp {
  WireOp op;
  uint16_t wire;
  uint16_t flat;
  int64_t arg;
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

// The hand-written walkers (WireSpecialWalkers.cpp, WireRecordWalkers.cpp), by WIRE_SPECIAL
// or WIRE_HOOKED_LAYOUT name. A hooked walker runs its descriptor's field table with
// WireTableUnpack or WireTablePack and adapts the record around it.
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
WIRE_DECLARE_SPECIAL(Refused)
WIRE_DECLARE_SPECIAL(TerminatedRecordText)
WIRE_DECLARE_SPECIAL(CountedText)
WIRE_DECLARE_SPECIAL(LogRecord)
WIRE_DECLARE_SPECIAL(FileRecord)
WIRE_DECLARE_SPECIAL(FindFilesRecord)
#undef WIRE_DECLARE_SPECIAL

#endif  // KEYWORDS_WIRELAYOUTTABLE_H_
