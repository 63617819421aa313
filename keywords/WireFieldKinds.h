// The primitive field kinds of the binary message format, and the bounded cursor that every
// field walker runs on.
//
// A WireWalk is one pass over a source and a destination. Each field reads at
// source + source_offset, writes at destination + destination_offset, and advances both
// offsets by its widths. A null destination is a size pass (nothing written, offsets still
// advance); a null source reads nothing (fixed fields still advance, a variable-length text
// advances the wire offset by 0). Before each read the field checks that the bytes lie inside
// the source (else kWireErrTruncated) and before each write that they fit the destination
// (else kWireErrNoRoom), so a walk never touches memory outside the two spans.
//
// The leaf encoders below double as byte-order helpers for the proxy messages, the transfer
// compression and the crypto library:
//
//   uint8_t out[4];
//   WireWalk walk = MakeWireWalk(WireAsBytes(value), out);
//   PackWireInt32(walk);   // out holds |value| big-endian, both offsets are 4
//
// Text kinds take their width from |walk.count|.
#ifndef KEYWORDS_WIREFIELDKINDS_H_
#define KEYWORDS_WIREFIELDKINDS_H_

#include <cstddef>
#include <cstdint>
#include <span>

#include "keywords/WireMessage.h"

struct WireWalk {
  const uint8_t* source = nullptr;
  size_t source_len = 0;
  uint8_t* destination = nullptr;
  size_t destination_len = 0;
  size_t source_offset = 0;
  size_t destination_offset = 0;
  // The byte or element count of the layouts that take one; the width of a text leaf.
  uint32_t count = 0;
};

// A walk over |source| and |destination| from offset 0 (an empty span with a null data() is
// "no buffer").
WireWalk MakeWireWalk(std::span<const uint8_t> source, std::span<uint8_t> destination,
                      uint32_t count = 0);

// Integer forms of a field: width and byte order. Flat structures hold the little-endian
// forms; the wire holds big-endian ones except kinds 86 and 91.
enum class WireIntForm : uint8_t { kBe16, kBe32, kBe64, kLe16, kLe32, kLe64 };

// Reads an integer of |from| and writes it as |to|. A wider |to| receives the value
// zero-extended, or sign-extended when |sign_extend| is set; a narrower one its low bytes.
int WalkInt(WireWalk& walk, WireIntForm from, WireIntForm to, bool sign_extend = false);
// Copies |n| bytes as they are (both offsets advance by |n|).
int WalkBytes(WireWalk& walk, size_t n);
// Advances the source by |source_n| and the destination by |destination_n| without copying;
// the skipped bytes must lie inside the source.
int WalkSkip(WireWalk& walk, size_t source_n, size_t destination_n);
// Writes |n| copies of |value| into the destination; the source does not move.
int WalkFill(WireWalk& walk, size_t n, uint8_t value);
// Fixed text of |n| bytes (kind 75, pack): the bytes up to the first NUL, the rest zero.
int WalkFixedTextPack(WireWalk& walk, size_t n);
// Terminated text of |n| bytes (kind 112): at most n-1 characters and a NUL, zero-filled.
int WalkTerminatedTextPack(WireWalk& walk, size_t n);
int WalkTerminatedTextUnpack(WireWalk& walk, size_t n);
// Variable-length text of at most |n| bytes (kind 118): the characters and one NUL travel;
// memory is always |n| bytes. The unpack fails with kWireErrTruncated when the received bytes
// end before a NUL and before |n| bytes.
int WalkVarTextPack(WireWalk& walk, size_t n);
int WalkVarTextUnpack(WireWalk& walk, size_t n);

// The leaf encoders by their kind names (widths fixed, or |walk.count| for texts and bytes).
int CopyWireBytes(WireWalk& walk);      // 75 unpack, 76: count bytes as they are
int PackWireFixedText(WireWalk& walk);  // 75 pack
int PackWireInt32(WireWalk& walk);      // 77, 80, 82, 111: host value to big-endian
int UnpackWireInt32(WireWalk& walk);
int PackWireInt16(WireWalk& walk);  // 78, 79
int UnpackWireInt16(WireWalk& walk);
int PackWireInt16From32(WireWalk& walk);     // 81: the low 16 bits of a 32-bit value
int UnpackWireInt16To32(WireWalk& walk);     // 81: zero-extended to 32 bits
int SwapWireInt64(WireWalk& walk);           // 83, both directions
int CopyHostInt32(WireWalk& walk);           // 86
int CopyHostInt16(WireWalk& walk);           // 91
int PackWireTerminatedText(WireWalk& walk);  // 112
int UnpackWireTerminatedText(WireWalk& walk);
int PackWireVarText(WireWalk& walk);  // 118
int UnpackWireVarText(WireWalk& walk);

#endif  // KEYWORDS_WIREFIELDKINDS_H_
