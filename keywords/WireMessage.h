// The binary message format: the descriptor table by message type and peer version, and the
// entry operations that pack, unpack and size one message through its layout.
//
//   const WireMessageDescriptor* d = nullptr;
//   if (FindWireMessageDescriptor(kWireTypeRequestHeader, &vault_version, &d) != 0) { ... }
//   size_t wire_len = 0, flat_len = 0;
//   GetWireMessageUnpackSizes(d, {}, 0, &wire_len, &flat_len);     // fixed size: no source
//   ...receive wire_len bytes into |wire|...
//   WireRequestHeader header;
//   int rc = UnpackWireMessageExact(d, wire, 0, WireAsBytes(header), &used, &written);
//
// Every entry operation is bounded by the spans it is given: an unpack never reads past the
// received bytes (a message cut short fails with kWireErrTruncated), a pack never writes past
// the wire buffer (kWireErrNoRoom), and nothing reads or writes outside the structure span. An
// empty span is zero bytes (an empty message is truncated). The size passes take their source
// as an optional span: one whose data() is null is "no source" (fixed-size layouts need none).
// The flat (unpacked) structures are packed without padding and hold their integers
// little-endian (WireMessages.h).
#ifndef KEYWORDS_WIREMESSAGE_H_
#define KEYWORDS_WIREMESSAGE_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "nimbrageneric/util/BINVERSIONINFO.h"

// Results of the walkers and entry operations. -1 to -3 are the layout codes that the
// transport reports as communication errors; -4 and -5 come from the bounded entry operations.
inline constexpr int kWireOk = 0;
// No layout, a bad request code, a missing terminator, or a message type that has no routines.
inline constexpr int kWireErrMalformed = -1;
// The body length of a request list entry does not match its count.
inline constexpr int kWireErrCountMismatch = -2;
// The data runs past the end of the bytes given (a short message, or a length field that
// points beyond the data).
inline constexpr int kWireErrTruncated = -3;
// UnpackWireMessageExact: bytes are left over after the message (an oversized message).
inline constexpr int kWireErrTrailing = -4;
// The destination (wire buffer or structure) is smaller than the message.
inline constexpr int kWireErrNoRoom = -5;

// Message types 0 to 119; these are the ones that callers name.
inline constexpr int kWireMessageTypeCount = 120;
inline constexpr int kWireTypeFrameValue = 86;  // one host-order 32-bit value
inline constexpr int kWireTypeRequestHeader = 87;
inline constexpr int kWireTypePair = 88;
inline constexpr int kWireTypeEndBlock = 89;  // looked up, never walked
inline constexpr int kWireTypeRequestListEntry = 90;
inline constexpr int kWireTypePlainTail = 50;
inline constexpr int kWireTypeSealSettings = 92;
inline constexpr int kWireTypeVersion = 93;
inline constexpr int kWireTypeLogonReplyHeader = 94;
inline constexpr int kWireTypeFileHeader = 97;
inline constexpr int kWireTypeFileTrailer = 98;
inline constexpr int kWireTypeReauthenticationResult = 99;
inline constexpr int kWireTypeOffsetTableChunk = 101;
inline constexpr int kWireTypeFileBlockHeader = 102;
inline constexpr int kWireTypeCompressedBlockHeader = 105;
inline constexpr int kWireTypeSrpServerValues = 109;
inline constexpr int kWireTypeSrpClientValues = 110;
inline constexpr int kWireTypeRadiusLogonData = 113;
inline constexpr int kWireTypeSessionKeySeed = 115;
inline constexpr int kWireTypeSessionKeyHeader = 116;
inline constexpr int kWireTypeLdapLogonData = 119;
// The request list code that FindReplyListDescriptor maps to message type 90.
inline constexpr int kWireRequestListCode = 317;

// The 16 protocol versions from which a layout can apply, oldest first. The numbers index the
// descriptor table and never change.
enum WireVersionIndex : int32_t {
  kWireV1_41 = 0,
  kWireV1_50 = 1,
  kWireV1_60 = 2,
  kWireV2_00 = 3,
  kWireV2_50 = 4,
  kWireV3_00 = 5,
  kWireV3_10 = 6,
  kWireV3_10_87 = 7,
  kWireV3_50 = 8,
  kWireV3_51 = 9,
  kWireV4_00 = 10,
  kWireV4_50 = 11,
  kWireV4_60 = 12,
  kWireV5_00 = 13,
  kWireV5_50 = 14,
  kWireV5_90 = 15,
};
inline constexpr int kWireVersionCount = 16;

// The version of each index (build and revision 0; 3.10.87 has build 87).
extern const BINVERSIONINFO kWireVersions[kWireVersionCount];

// Minimum versions of the option-flag mapping; build and revision match any value.
inline constexpr BINVERSIONINFO kWireVersion4_60 = {4, 60, kBinVersionAnyPart, kBinVersionAnyPart};
inline constexpr BINVERSIONINFO kWireVersion5_00 = {5, 0, kBinVersionAnyPart, kBinVersionAnyPart};

struct WireMessageDescriptor;
struct WireWalk;

// A field walker: runs one layout over |walk| (see WireWalk in WireFieldKinds.h) and returns
// kWireOk or a negative code.
using WireRoutine = int (*)(const WireMessageDescriptor& descriptor, WireWalk& walk);

struct WireFieldOp;

// One layout of one message type (static, never freed). Aliased table cells point to the
// descriptor of another type, so |message_type| may differ from the type that was looked up.
struct WireMessageDescriptor {
  int32_t version_index;      // the version from which this layout applies
  int32_t message_type;       // 0 to 119
  WireRoutine unpack;         // wire bytes into the structure; null for type 100
  WireRoutine pack;           // structure into wire bytes; null for type 100
  const WireFieldOp* fields;  // the field table that the table walker reads, or null
  bool remembers_sizes;       // sizes never depend on the data (see GetRememberedWireSizes)
};

// Sets |*out_descriptor| to the layout of |message_type| for |peer_version| (null: the oldest
// version) and returns 0, or returns kWireErrMalformed with |*out_descriptor| null when the
// type is out of range or has no layout at or below the peer's version.
[[nodiscard]] int FindWireMessageDescriptor(int message_type, const BINVERSIONINFO* peer_version,
                                            const WireMessageDescriptor** out_descriptor);
// The descriptor of message type 90 for |code| 317; any other code fails as above.
[[nodiscard]] int FindReplyListDescriptor(int code, const BINVERSIONINFO* peer_version,
                                          const WireMessageDescriptor** out_descriptor);
// The descriptor in the table cell itself (no fallback to older versions), or null.
const WireMessageDescriptor* WireDescriptorCell(int message_type, int version_index);

// Unpacks one message from the start of |wire| into |structure| (offsets from 0). Bytes after
// the message are not looked at: |*out_wire_used| tells where the next message starts.
// |count| is the byte or element count of the layouts that take one (types 50, 90, 101 and
// the primitive kinds); every other layout ignores it. Out values are written in every case.
int UnpackWireMessage(const WireMessageDescriptor* descriptor, std::span<const uint8_t> wire,
                      uint32_t count, std::span<uint8_t> structure, size_t* out_wire_used,
                      size_t* out_structure_written);
// As UnpackWireMessage, but |wire| must hold exactly one message: left-over bytes fail with
// kWireErrTrailing (after the structure was filled).
int UnpackWireMessageExact(const WireMessageDescriptor* descriptor, std::span<const uint8_t> wire,
                           uint32_t count, std::span<uint8_t> structure, size_t* out_wire_used,
                           size_t* out_structure_written);
// Unpacks into |flat_buffer| starting at |*in_out_structure_offset|, which holds the end
// offset afterwards (records appended one after another into one flat buffer).
int UnpackWireMessageLimited(const WireMessageDescriptor* descriptor, std::span<const uint8_t> wire,
                             uint32_t count, std::span<uint8_t> flat_buffer, size_t* out_wire_used,
                             size_t* in_out_structure_offset);
// Packs |structure| into |wire| (offsets from 0).
int PackWireMessage(const WireMessageDescriptor* descriptor, std::span<const uint8_t> structure,
                    uint32_t count, std::span<uint8_t> wire, size_t* out_structure_read,
                    size_t* out_wire_written);
// Size pass of the unpack routine: the wire size of the message at |wire| and the structure
// size it unpacks to. Layouts whose size depends on the data need the real |wire|; fixed-size
// layouts accept a null one.
int GetWireMessageUnpackSizes(const WireMessageDescriptor* descriptor,
                              std::span<const uint8_t> wire, uint32_t count, size_t* out_wire_size,
                              size_t* out_structure_size);
// As above, adding the structure size to |*in_out_structure_offset|.
int GetWireMessageUnpackSize(const WireMessageDescriptor* descriptor, std::span<const uint8_t> wire,
                             uint32_t count, size_t* out_wire_size,
                             size_t* in_out_structure_offset);
// Size pass of the pack routine: the structure bytes it reads and the wire bytes it writes.
int GetWireMessagePackSizes(const WireMessageDescriptor* descriptor,
                            std::span<const uint8_t> structure, uint32_t count,
                            size_t* out_structure_size, size_t* out_wire_size);

// The remembered sizes of the pack (|pack| true) or unpack routine: true with both sizes once
// a walk of a fixed-size layout has stored them, false while unknown or for layouts that
// measure on every call.
bool GetRememberedWireSizes(const WireMessageDescriptor* descriptor, bool pack,
                            size_t* out_source_size, size_t* out_destination_size);

// The bytes of a flat structure, for the entry operations.
template <typename T>
std::span<uint8_t> WireAsBytes(T& structure) {
  return {reinterpret_cast<uint8_t*>(&structure), sizeof(T)};
}
template <typename T>
std::span<const uint8_t> WireAsBytes(const T& structure) {
  return {reinterpret_cast<const uint8_t*>(&structure), sizeof(T)};
}

#endif  // KEYWORDS_WIREMESSAGE_H_
