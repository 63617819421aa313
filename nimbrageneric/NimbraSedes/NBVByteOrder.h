// Byte-order helpers of the protocol value layer: fixed-width loads and stores that do not depend
// on the host's byte order or on alignment.
//
//   uint8_t wire[4];
//   NBVStoreBigEndian(wire, 4, 258);            // 00 00 01 02
//   uint64_t v = NBVLoadBigEndian(wire, 4);     // 258
//   NBVStoreLittleEndian(flat, 8, v);           // the flat (host-layout) form
//
// |len_bytes| is 1 to 8; callers check that the bytes are there before they call.
#ifndef NIMBRAGENERIC_NIMBRASEDES_NBVBYTEORDER_H_
#define NIMBRAGENERIC_NIMBRASEDES_NBVBYTEORDER_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

namespace nbv_byte_order_detail {

// The common widths (2, 4 and 8 bytes) as one unaligned load or store of the host's integer,
// its bytes swapped where the host's order is the other one.
template <size_t N>
using Word = std::conditional_t<N == 2, uint16_t, std::conditional_t<N == 4, uint32_t, uint64_t>>;

inline uint16_t Swapped(uint16_t v) { return __builtin_bswap16(v); }
inline uint32_t Swapped(uint32_t v) { return __builtin_bswap32(v); }
inline uint64_t Swapped(uint64_t v) { return __builtin_bswap64(v); }

template <std::endian Order, size_t N>
inline uint64_t LoadWord(const uint8_t* in) {
  Word<N> word;
  std::memcpy(&word, in, N);
  if constexpr (Order != std::endian::native) {
    word = Swapped(word);
  }
  return word;
}

template <std::endian Order, size_t N>
inline void StoreWord(uint8_t* out, uint64_t value) {
  auto word = static_cast<Word<N>>(value);
  if constexpr (Order != std::endian::native) {
    word = Swapped(word);
  }
  std::memcpy(out, &word, N);
}

// The shift of byte |i| of |len_bytes| in |Order|.
template <std::endian Order>
inline size_t ShiftOf(size_t i, size_t len_bytes) {
  return 8 * (Order == std::endian::big ? len_bytes - 1 - i : i);
}

// A width known only when the program runs still costs one load or store when it is a common
// one; any other width goes byte by byte.
template <std::endian Order>
inline uint64_t Load(const uint8_t* in, size_t len_bytes) {
  switch (len_bytes) {
    case 2:
      return LoadWord<Order, 2>(in);
    case 4:
      return LoadWord<Order, 4>(in);
    case 8:
      return LoadWord<Order, 8>(in);
    default: {
      uint64_t value = 0;
      for (size_t i = 0; i < len_bytes; ++i) {
        value |= static_cast<uint64_t>(in[i]) << ShiftOf<Order>(i, len_bytes);
      }
      return value;
    }
  }
}

template <std::endian Order>
inline void Store(uint8_t* out, size_t len_bytes, uint64_t value) {
  switch (len_bytes) {
    case 2:
      return StoreWord<Order, 2>(out, value);
    case 4:
      return StoreWord<Order, 4>(out, value);
    case 8:
      return StoreWord<Order, 8>(out, value);
    default:
      for (size_t i = 0; i < len_bytes; ++i) {
        out[i] = static_cast<uint8_t>(value >> ShiftOf<Order>(i, len_bytes));
      }
  }
}

}  // namespace nbv_byte_order_detail

// The low |len_bytes| bytes of |value|, most significant first.
inline void NBVStoreBigEndian(uint8_t* out, size_t len_bytes, uint64_t value) {
  nbv_byte_order_detail::Store<std::endian::big>(out, len_bytes, value);
}

// The low |len_bytes| bytes of |value|, least significant first.
inline void NBVStoreLittleEndian(uint8_t* out, size_t len_bytes, uint64_t value) {
  nbv_byte_order_detail::Store<std::endian::little>(out, len_bytes, value);
}

// |len_bytes| big-endian bytes as the low-order bytes of the result; the rest is zero.
inline uint64_t NBVLoadBigEndian(const uint8_t* in, size_t len_bytes) {
  return nbv_byte_order_detail::Load<std::endian::big>(in, len_bytes);
}

// |len_bytes| little-endian bytes as the low-order bytes of the result; the rest is zero.
inline uint64_t NBVLoadLittleEndian(const uint8_t* in, size_t len_bytes) {
  return nbv_byte_order_detail::Load<std::endian::little>(in, len_bytes);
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
