// The walkers that a field table cannot express: the request header (its total length and
// code rules), the request list entry (its body), the counted layouts (plain tail, offset
// table chunk, counted bytes, the text record), the version record (its repair of an old
// form), the empty end block and the refused layouts, and the primitive kinds run as messages
// of their own.
#include <cstdint>
#include <cstring>

#include "keywords/WireFieldKinds.h"
#include "keywords/WireLayoutTable.h"

namespace {

// Request header (type 87): flat offsets, and the wire shape of each layout.
constexpr size_t kHeaderFlatSize = 153;
constexpr size_t kHeaderFlatName = 12;
constexpr size_t kHeaderNameFlat = 129;
constexpr size_t kHeaderReservedSize = 64;
// The wire total length is the flat one less this; old layouts lower a request list further.
constexpr int32_t kHeaderLengthAdjust = 44;
constexpr int32_t kHeaderOldListAdjust = 18;

struct HeaderShape {
  size_t name_wire;
  bool reserved;  // a 64-byte reserved block after the name
  bool tail;      // the tail length travels
  bool entries;   // the entry count travels
  size_t wire_size;
};

HeaderShape ShapeOf(int32_t version_index) {
  if (version_index < kWireV2_00) {
    return {93, false, false, false, 109};
  }
  if (version_index < kWireV2_50) {
    return {29, true, true, false, 113};
  }
  if (version_index < kWireV5_00) {
    return {29, true, true, true, 117};
  }
  return {129, false, true, true, 153};
}

bool IsOldHeader(int32_t version_index) { return version_index < kWireV2_50; }

bool IsKnownCode(int32_t code) { return code == 304 || code == 316 || code == 317 || code == 318; }

int32_t GetLe32(const uint8_t* p) {
  return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                              static_cast<uint32_t>(p[2]) << 16 |
                              static_cast<uint32_t>(p[3]) << 24);
}

void PutLe32(uint8_t* p, int32_t value) {
  const uint32_t v = static_cast<uint32_t>(value);
  for (int i = 0; i < 4; ++i) {
    p[i] = static_cast<uint8_t>(v >> (8 * i));
  }
}

int32_t LengthAdjust(int32_t version_index, int32_t code) {
  return kHeaderLengthAdjust +
         (IsOldHeader(version_index) && code == 317 ? kHeaderOldListAdjust : 0);
}

// Both spans must hold the whole header before anything is touched.
int CheckRoom(const WireWalk& walk, size_t source_n, size_t destination_n) {
  if (walk.source != nullptr &&
      (walk.source_offset > walk.source_len || walk.source_len - walk.source_offset < source_n)) {
    return kWireErrTruncated;
  }
  if (walk.destination != nullptr &&
      (walk.destination_offset > walk.destination_len ||
       walk.destination_len - walk.destination_offset < destination_n)) {
    return kWireErrNoRoom;
  }
  return kWireOk;
}

// Runs one step of a walk and stops the walk at the first failure.
#define WIRE_STEP(EXPR)                                   \
  do {                                                    \
    if (const int step_rc = (EXPR); step_rc != kWireOk) { \
      return step_rc;                                     \
    }                                                     \
  } while (0)

int Nested(WireWalk& walk, int type, int version, bool pack) {
  const WireMessageDescriptor* d = WireDescriptorCell(type, version);
  return d == nullptr ? kWireErrMalformed : RunWireRoutine(*d, pack, walk);
}

}  // namespace

int WirePackRequestHeader(const WireMessageDescriptor& d, WireWalk& walk) {
  const HeaderShape shape = ShapeOf(d.version_index);
  if (int rc = CheckRoom(walk, kHeaderFlatSize, shape.wire_size); rc != kWireOk) {
    return rc;
  }
  const bool copies = walk.source != nullptr && walk.destination != nullptr;
  const uint8_t* flat = walk.source != nullptr ? walk.source + walk.source_offset : nullptr;
  const int32_t code = flat != nullptr ? GetLe32(flat + 8) : 0;
  if (copies) {
    // A total length the lowering would take below the smallest 32-bit value is no length.
    const int64_t total = int64_t{GetLe32(flat)} - LengthAdjust(d.version_index, code);
    if (total < INT32_MIN) {
      return kWireErrMalformed;
    }
    uint8_t* wire = walk.destination + walk.destination_offset;
    PutLe32(wire, static_cast<int32_t>(total));
    std::memcpy(wire + 4, flat + 4, 8);
  }
  walk.source_offset += 12;
  walk.destination_offset += 12;
  if (copies && IsOldHeader(d.version_index)) {
    if (!IsKnownCode(code)) {
      return kWireErrMalformed;
    }
    // The oldest vaults take the whole name field; it must hold its terminator.
    if (d.version_index == kWireV1_41 &&
        std::memchr(flat + kHeaderFlatName, 0, kHeaderNameFlat) == nullptr) {
      return kWireErrMalformed;
    }
  }
  WIRE_STEP(WalkTerminatedTextPack(walk, shape.name_wire));
  WIRE_STEP(WalkSkip(walk, kHeaderNameFlat - shape.name_wire, 0));
  if (shape.reserved) {
    WIRE_STEP(WalkFill(walk, kHeaderReservedSize, 0));
  }
  WIRE_STEP(CopyHostInt32(walk));  // status
  WIRE_STEP(shape.tail ? CopyHostInt32(walk) : WalkSkip(walk, 4, 0));
  WIRE_STEP(shape.entries ? CopyHostInt32(walk) : WalkSkip(walk, 4, 0));
  return copies && !IsKnownCode(code) ? kWireErrMalformed : kWireOk;
}

int WireUnpackRequestHeader(const WireMessageDescriptor& d, WireWalk& walk) {
  const HeaderShape shape = ShapeOf(d.version_index);
  if (int rc = CheckRoom(walk, shape.wire_size, kHeaderFlatSize); rc != kWireOk) {
    return rc;
  }
  const bool copies = walk.source != nullptr && walk.destination != nullptr;
  const uint8_t* wire = walk.source != nullptr ? walk.source + walk.source_offset : nullptr;
  uint8_t* flat =
      walk.destination != nullptr ? walk.destination + walk.destination_offset : nullptr;
  int32_t code = 0;
  if (copies) {
    code = GetLe32(wire + 8);
    // A wire total length so large that the flat one does not fit in 32 bits is refused.
    const int64_t total = int64_t{GetLe32(wire)} + LengthAdjust(d.version_index, code);
    if (total > INT32_MAX) {
      return kWireErrMalformed;
    }
    PutLe32(flat, static_cast<int32_t>(total));
    std::memcpy(flat + 4, wire + 4, 8);
  }
  walk.source_offset += 12;
  walk.destination_offset += 12;
  const size_t name_rest = kHeaderNameFlat - shape.name_wire;
  WIRE_STEP(WalkTerminatedTextUnpack(walk, shape.name_wire));
  WIRE_STEP(wire != nullptr ? WalkFill(walk, name_rest, 0) : WalkSkip(walk, 0, name_rest));
  if (shape.reserved) {
    WIRE_STEP(WalkSkip(walk, kHeaderReservedSize, 0));
  }
  WIRE_STEP(CopyHostInt32(walk));  // status
  // Layouts without the last two fields unpack them as no tail and one entry.
  if (shape.tail) {
    WIRE_STEP(CopyHostInt32(walk));
  } else {
    if (copies) {
      PutLe32(flat + 145, 0);
    }
    WIRE_STEP(WalkSkip(walk, 0, 4));
  }
  if (shape.entries) {
    WIRE_STEP(CopyHostInt32(walk));
  } else {
    if (copies) {
      PutLe32(flat + 149, 1);
    }
    WIRE_STEP(WalkSkip(walk, 0, 4));
  }
  if (!copies) {
    return kWireOk;
  }
  if (d.version_index == kWireV1_41 &&
      std::memchr(wire + kHeaderFlatName, 0, shape.wire_size - kHeaderFlatName) == nullptr) {
    return kWireErrMalformed;
  }
  return IsKnownCode(code) ? kWireOk : kWireErrMalformed;
}

// Request list entry (type 90): the fixed part, then on packing the body that follows the
// entry in the same buffer. The body pointer is never followed: a pointer inside a flat
// record cannot be bounded, the body's position in the list can.
namespace {

constexpr size_t kEntryFlatSize = 40;
constexpr size_t kEntryRequestIds = 14;
constexpr size_t kEntryTicket = 16;
constexpr uint8_t kEntryFiller = 0xCE;

}  // namespace

int WirePackRequestListEntry(const WireMessageDescriptor& d, WireWalk& walk) {
  if (walk.count < kEntryFlatSize) {
    return kWireErrCountMismatch;
  }
  const size_t body_field = walk.source_offset + 14;
  WIRE_STEP(CopyHostInt32(walk));
  WIRE_STEP(Nested(walk, kWireTypePair, kWireV1_41, true));
  WIRE_STEP(CopyHostInt16(walk));
  WIRE_STEP(CopyHostInt32(walk));
  if (d.version_index >= kWireV2_50) {
    WIRE_STEP(CopyHostInt16(walk));
    WIRE_STEP(CopyHostInt16(walk));
    WIRE_STEP(WalkFixedTextPack(walk, kEntryRequestIds - 4));
  } else {
    WIRE_STEP(WalkSkip(walk, kEntryRequestIds, 0));
  }
  WIRE_STEP(WalkSkip(walk, 8, 0));
  WIRE_STEP(WalkFill(walk, 4, kEntryFiller));
  if (walk.source != nullptr && static_cast<int64_t>(GetLe32(walk.source + body_field)) !=
                                    static_cast<int64_t>(walk.count) - 41) {
    return kWireErrCountMismatch;
  }
  const size_t body = walk.count - kEntryFlatSize;
  if (body <= kEntryTicket) {
    return WalkFixedTextPack(walk, body);
  }
  WIRE_STEP(WalkBytes(walk, kEntryTicket));
  return WalkFixedTextPack(walk, body - kEntryTicket);
}

int WireUnpackRequestListEntry(const WireMessageDescriptor& d, WireWalk& walk) {
  WIRE_STEP(CopyHostInt32(walk));
  WIRE_STEP(Nested(walk, kWireTypePair, kWireV1_41, false));
  WIRE_STEP(CopyHostInt16(walk));
  WIRE_STEP(CopyHostInt32(walk));
  if (d.version_index >= kWireV2_50) {
    WIRE_STEP(CopyHostInt16(walk));
    WIRE_STEP(CopyHostInt16(walk));
    WIRE_STEP(WalkBytes(walk, kEntryRequestIds - 4));
  } else {
    // The oldest layout has no request ids.
    WIRE_STEP(walk.source != nullptr ? WalkFill(walk, kEntryRequestIds, 0)
                                     : WalkSkip(walk, 0, kEntryRequestIds));
  }
  WIRE_STEP(WalkSkip(walk, 4, 0));
  // The body pointer of a received entry is null.
  return walk.source != nullptr ? WalkFill(walk, 8, 0) : WalkSkip(walk, 0, 8);
}

int WirePackPlainTail(const WireMessageDescriptor&, WireWalk& walk) {
  return WalkBytes(walk, walk.count);
}
int WireUnpackPlainTail(const WireMessageDescriptor&, WireWalk& walk) {
  return WalkBytes(walk, walk.count);
}

// Offset table chunk (type 101): the chunk index, then |count| pairs, all 64-bit big-endian.
namespace {

int OffsetTableChunk(WireWalk& walk) {
  int rc = SwapWireInt64(walk);
  for (uint64_t i = 0; rc == kWireOk && i < 2 * static_cast<uint64_t>(walk.count); ++i) {
    rc = SwapWireInt64(walk);
  }
  return rc;
}

}  // namespace

int WirePackOffsetTableChunk(const WireMessageDescriptor&, WireWalk& walk) {
  return OffsetTableChunk(walk);
}
int WireUnpackOffsetTableChunk(const WireMessageDescriptor&, WireWalk& walk) {
  return OffsetTableChunk(walk);
}

// Counted bytes (type 55): a 32-bit count, big-endian on the wire and host order in the flat
// record, then that many bytes. A count beyond the received bytes fails in WalkBytes.
int WirePackCountedBytes(const WireMessageDescriptor&, WireWalk& walk) {
  uint32_t n = 0;
  if (walk.source != nullptr && walk.source_offset <= walk.source_len &&
      walk.source_len - walk.source_offset >= 4) {
    n = static_cast<uint32_t>(GetLe32(walk.source + walk.source_offset));
  }
  WIRE_STEP(PackWireInt32(walk));
  return WalkBytes(walk, n);
}

int WireUnpackCountedBytes(const WireMessageDescriptor&, WireWalk& walk) {
  uint32_t n = 0;
  const size_t at = walk.source_offset;
  if (int rc = UnpackWireInt32(walk); rc != kWireOk) {
    return rc;
  }
  if (walk.source != nullptr) {
    const uint8_t* p = walk.source + at;
    n = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
        static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
  }
  return WalkBytes(walk, n);
}

// Version (type 93): four host-order 16-bit parts.
namespace {

int VersionParts(WireWalk& walk) {
  for (int i = 0; i < 4; ++i) {
    WIRE_STEP(CopyHostInt16(walk));
  }
  return kWireOk;
}

}  // namespace

int WirePackVersion(const WireMessageDescriptor&, WireWalk& walk) { return VersionParts(walk); }

int WireUnpackVersion(const WireMessageDescriptor&, WireWalk& walk) {
  const size_t at = walk.destination_offset;
  const bool copies = walk.source != nullptr && walk.destination != nullptr;
  if (int rc = VersionParts(walk); rc != kWireOk || !copies) {
    return rc;
  }
  // Some 1.41 vaults sent their version as 41.1.b.0; it means 1.41.0.b.
  uint8_t* p = walk.destination + at;
  const auto part = [p](int i) { return static_cast<uint16_t>(p[2 * i] | p[2 * i + 1] << 8); };
  const uint16_t b = part(2);
  if (part(0) == 41 && part(1) == 1 && part(3) == 0 && (b == 123 || b == 154)) {
    const uint16_t repaired[4] = {1, 41, 0, b};
    for (int i = 0; i < 4; ++i) {
      p[2 * i] = static_cast<uint8_t>(repaired[i]);
      p[2 * i + 1] = static_cast<uint8_t>(repaired[i] >> 8);
    }
  }
  return kWireOk;
}

// The end block (type 89) is only looked up; walking it is a caller's mistake.
int WirePackEndBlock(const WireMessageDescriptor&, WireWalk&) { return kWireErrMalformed; }
int WireUnpackEndBlock(const WireMessageDescriptor&, WireWalk&) { return kWireErrMalformed; }

// A record that the peer's version cannot carry (type 17 before 1.60, type 37 from 1.50 to
// 2.0): every walk fails, size passes included, and neither offset moves.
int WirePackRefused(const WireMessageDescriptor&, WireWalk&) { return kWireErrMalformed; }
int WireUnpackRefused(const WireMessageDescriptor&, WireWalk&) { return kWireErrMalformed; }

// The text record (type 30, and message 84). Its size follows the text, so every walk needs
// the bytes it reads: without them there is nothing to measure (kWireErrTruncated), and a
// text whose NUL lies beyond them is cut short.
namespace {

// The length of the NUL-terminated text at the source offset, if its NUL was received.
bool SourceText(const WireWalk& walk, size_t* out_len) {
  if (walk.source == nullptr || walk.source_offset > walk.source_len) {
    return false;
  }
  const uint8_t* text = walk.source + walk.source_offset;
  const void* nul = std::memchr(text, 0, walk.source_len - walk.source_offset);
  if (nul == nullptr) {
    return false;
  }
  *out_len = static_cast<size_t>(static_cast<const uint8_t*>(nul) - text);
  return true;
}

}  // namespace

// 1.41: the characters and the NUL, the same bytes in memory and on the wire.
int WirePackTerminatedRecordText(const WireMessageDescriptor&, WireWalk& walk) {
  size_t len = 0;
  return SourceText(walk, &len) ? WalkBytes(walk, len + 1) : kWireErrTruncated;
}
int WireUnpackTerminatedRecordText(const WireMessageDescriptor&, WireWalk& walk) {
  size_t len = 0;
  return SourceText(walk, &len) ? WalkBytes(walk, len + 1) : kWireErrTruncated;
}

// From 1.50: a 32-bit big-endian length N and the N characters; in memory the characters and
// a NUL.
int WirePackCountedText(const WireMessageDescriptor&, WireWalk& walk) {
  size_t len = 0;
  if (!SourceText(walk, &len)) {
    return kWireErrTruncated;
  }
  if (len > UINT32_MAX) {
    return kWireErrMalformed;
  }
  uint8_t length[4];
  PutLe32(length, static_cast<int32_t>(len));
  WireWalk prefix = walk;
  prefix.source = length;
  prefix.source_len = sizeof(length);
  prefix.source_offset = 0;
  WIRE_STEP(PackWireInt32(prefix));
  walk.destination_offset = prefix.destination_offset;
  WIRE_STEP(WalkBytes(walk, len));
  return WalkSkip(walk, 1, 0);
}

int WireUnpackCountedText(const WireMessageDescriptor&, WireWalk& walk) {
  if (walk.source == nullptr || walk.source_offset > walk.source_len ||
      walk.source_len - walk.source_offset < 4) {
    return kWireErrTruncated;
  }
  const uint8_t* p = walk.source + walk.source_offset;
  const uint32_t n = static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
                     static_cast<uint32_t>(p[2]) << 8 | static_cast<uint32_t>(p[3]);
  walk.source_offset += 4;
  // A length that reaches past the received bytes fails before anything is written.
  if (walk.source_len - walk.source_offset < n) {
    return kWireErrTruncated;
  }
  WIRE_STEP(WalkBytes(walk, n));
  return WalkFill(walk, 1, 0);
}

// The primitive kinds as messages of their own.
#define WIRE_LEAF(NAME, PACK, UNPACK)                                                     \
  int WirePack##NAME(const WireMessageDescriptor&, WireWalk& walk) { return PACK(walk); } \
  int WireUnpack##NAME(const WireMessageDescriptor&, WireWalk& walk) { return UNPACK(walk); }
WIRE_LEAF(LeafFixedText, PackWireFixedText, CopyWireBytes)
WIRE_LEAF(LeafBytes, CopyWireBytes, CopyWireBytes)
WIRE_LEAF(LeafInt32, PackWireInt32, UnpackWireInt32)
WIRE_LEAF(LeafInt16, PackWireInt16, UnpackWireInt16)
WIRE_LEAF(LeafInt16In32, PackWireInt16From32, UnpackWireInt16To32)
WIRE_LEAF(LeafInt64, SwapWireInt64, SwapWireInt64)
WIRE_LEAF(LeafHost32, CopyHostInt32, CopyHostInt32)
WIRE_LEAF(LeafHost16, CopyHostInt16, CopyHostInt16)
WIRE_LEAF(LeafTermText, PackWireTerminatedText, UnpackWireTerminatedText)
WIRE_LEAF(LeafVarText, PackWireVarText, UnpackWireVarText)
#undef WIRE_LEAF
#undef WIRE_STEP
