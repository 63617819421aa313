#include "nimbrageneric/NimbraSedes/NBVByteOrder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Every width, at every alignment: the common widths take their one-load path, the others the
// byte loop, and both must put the same bytes in the same places.
TEST(NBVByteOrderTest, EveryWidthAtEveryOffsetLoadsAndStoresItsBytesInOrder) {
  const uint8_t bytes[16] = {0x01, 0x82, 0x03, 0x84, 0x05, 0x86, 0x07, 0x88,
                             0x09, 0x8A, 0x0B, 0x8C, 0x0D, 0x8E, 0x0F, 0x90};
  constexpr uint64_t kValue = 0xF1E2D3C4B5A69788;
  for (size_t width = 1; width <= 8; ++width) {
    for (size_t offset = 0; offset < 8; ++offset) {
      SCOPED_TRACE("width " + std::to_string(width) + ", offset " + std::to_string(offset));
      uint64_t big = 0;
      uint64_t little = 0;
      for (size_t i = 0; i < width; ++i) {
        big = (big << 8) | bytes[offset + i];
        little |= static_cast<uint64_t>(bytes[offset + i]) << (8 * i);
      }
      EXPECT_EQ(NBVLoadBigEndian(bytes + offset, width), big);
      EXPECT_EQ(NBVLoadLittleEndian(bytes + offset, width), little);

      uint8_t big_out[16] = {};
      uint8_t little_out[16] = {};
      NBVStoreBigEndian(big_out + offset, width, kValue);
      NBVStoreLittleEndian(little_out + offset, width, kValue);
      for (size_t i = 0; i < 16; ++i) {
        const bool inside = i >= offset && i < offset + width;
        const size_t at = i - offset;
        EXPECT_EQ(big_out[i], inside ? static_cast<uint8_t>(kValue >> (8 * (width - 1 - at))) : 0)
            << "byte " << i;
        EXPECT_EQ(little_out[i], inside ? static_cast<uint8_t>(kValue >> (8 * at)) : 0)
            << "byte " << i;
      }
    }
  }
}

}  // namespace
