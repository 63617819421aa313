// Byte-order helpers of the protocol value layer: fixed-width loads and stores written out with
// shifts, so the code does not depend on the host's byte order or alignment.
//
//   uint8_t wire[4];
//   NBVStoreBigEndian(wire, 4, 258);            // 00 00 01 02
//   uint64_t v = NBVLoadBigEndian(wire, 4);     // 258
//   NBVStoreLittleEndian(flat, 8, v);           // the flat (host-layout) form
//
// |len_bytes| is 1 to 8; callers check that the bytes are there before they call.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVBYTEORDER_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVBYTEORDER_H_

#include <cstddef>
#include <cstdint>

// The low |len_bytes| bytes of |value|, most significant first.
inline void NBVStoreBigEndian(uint8_t* out, size_t len_bytes, uint64_t value) {
  for (size_t i = 0; i < len_bytes; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * (len_bytes - 1 - i)));
  }
}

// The low |len_bytes| bytes of |value|, least significant first.
inline void NBVStoreLittleEndian(uint8_t* out, size_t len_bytes, uint64_t value) {
  for (size_t i = 0; i < len_bytes; ++i) {
    out[i] = static_cast<uint8_t>(value >> (8 * i));
  }
}

// |len_bytes| big-endian bytes as the low-order bytes of the result; the rest is zero.
inline uint64_t NBVLoadBigEndian(const uint8_t* in, size_t len_bytes) {
  uint64_t value = 0;
  for (size_t i = 0; i < len_bytes; ++i) {
    value = (value << 8) | in[i];
  }
  return value;
}

// |len_bytes| little-endian bytes as the low-order bytes of the result; the rest is zero.
inline uint64_t NBVLoadLittleEndian(const uint8_t* in, size_t len_bytes) {
  uint64_t value = 0;
  for (size_t i = len_bytes; i > 0; --i) {
    value = (value << 8) | in[i - 1];
  }
  return value;
}

// Reverses |count| bytes in place, first with last, moving inwards; a count below 2 changes
// nothing. |count| is left as it is.
inline void NBVReverseBytes(uint8_t* bytes, const uint64_t& count) {
  if (count < 2) {
    return;
  }
  for (uint64_t i = 0, j = count - 1; i < j; ++i, --j) {
    const uint8_t b = bytes[i];
    bytes[i] = bytes[j];
    bytes[j] = b;
  }
}

#endif  // NIMBRAGENERIC_NIMBRASEDES_NBVBYTEORDER_H_
