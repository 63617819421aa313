// The primitive field kinds, through their descriptors and as byte-order helpers.
#include "keywords/WireFieldKinds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

const WireMessageDescriptor* Kind(int type) {
  const BINVERSIONINFO v = {5, 0, 0, 0};
  const WireMessageDescriptor* d = nullptr;
  EXPECT_EQ(FindWireMessageDescriptor(type, &v, &d), kWireOk);
  return d;
}

Bytes Text(const std::string& s, size_t width) {
  Bytes b(width, 0);
  std::memcpy(b.data(), s.data(), s.size() < width ? s.size() : width);
  return b;
}

struct PackCase {
  const char* what;
  int kind;
  Bytes flat;
  uint32_t count;
  Bytes wire;
};

TEST(WireFieldKindsTest, PackRules) {
  const PackCase kCases[] = {
      {"fixed text: letters, then zeros", 75, Text("ab", 5), 5, {'a', 'b', 0, 0, 0}},
      {"fixed text without NUL: no terminator", 75, Text("abcde", 5), 5, Text("abcde", 5)},
      {"terminated text: the last byte is forced to NUL",
       112,
       Text("abcde", 5),
       5,
       {'a', 'b', 'c', 'd', 0}},
      {"variable text: the letters and one NUL", 118, Text("abc", 29), 29, {'a', 'b', 'c', 0}},
      {"variable text, empty: one zero byte", 118, Bytes(29, 0), 29, {0}},
      {"variable text filling its field: count-1 letters and a NUL",
       118,
       Text("abcd", 4),
       4,
       {'a', 'b', 'c', 0}},
      {"kind 81 sends the low 16 bits", 81, {0x45, 0x23, 0x01, 0x00}, 0, {0x23, 0x45}},
      {"kind 77 is big-endian", 77, {0x04, 0x03, 0x02, 0x01}, 0, {0x01, 0x02, 0x03, 0x04}},
      {"kind 83 reverses eight bytes", 83, {1, 2, 3, 4, 5, 6, 7, 8}, 0, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"kind 86 is host order", 86, {1, 2, 3, 4}, 0, {1, 2, 3, 4}},
      {"kind 91 is host order", 91, {1, 2}, 0, {1, 2}},
      {"kind 78 is big-endian", 78, {1, 2}, 0, {2, 1}},
  };
  for (const PackCase& c : kCases) {
    SCOPED_TRACE(c.what);
    Bytes out(c.flat.size() + 4, 0xEE);
    size_t read = 0;
    size_t written = 0;
    ASSERT_EQ(PackWireMessage(Kind(c.kind), c.flat, c.count, out, &read, &written), kWireOk);
    EXPECT_EQ(read, c.flat.size());
    out.resize(written);
    EXPECT_EQ(out, c.wire);
  }
}

TEST(WireFieldKindsTest, UnpackRules) {
  size_t used = 0;
  size_t written = 0;
  {
    SCOPED_TRACE("variable text: four wire bytes fill 29 flat bytes");
    const Bytes wire = {'a', 'b', 'c', 0, 'x', 'y'};
    Bytes flat(29, 0xEE);
    ASSERT_EQ(UnpackWireMessage(Kind(118), wire, 29, flat, &used, &written), kWireOk);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(written, 29u);
    EXPECT_EQ(flat, Text("abc", 29));
  }
  {
    SCOPED_TRACE("variable text whose NUL lies beyond the received bytes");
    const Bytes wire = {'a', 'b', 'c'};
    Bytes flat(29);
    EXPECT_EQ(UnpackWireMessage(Kind(118), wire, 29, flat, &used, &written), kWireErrTruncated);
  }
  {
    SCOPED_TRACE("variable text without NUL in its count bytes: count-1 letters");
    const Bytes wire = {'a', 'b', 'c', 'd', 'e'};
    Bytes flat(4, 0xEE);
    ASSERT_EQ(UnpackWireMessage(Kind(118), wire, 4, flat, &used, &written), kWireOk);
    EXPECT_EQ(used, 4u);
    EXPECT_EQ(flat, (Bytes{'a', 'b', 'c', 0}));
  }
  {
    SCOPED_TRACE("terminated text: count-1 bytes and a NUL");
    const Bytes wire = Text("abcde", 5);
    Bytes flat(5, 0xEE);
    ASSERT_EQ(UnpackWireMessage(Kind(112), wire, 5, flat, &used, &written), kWireOk);
    EXPECT_EQ(flat, (Bytes{'a', 'b', 'c', 'd', 0}));
  }
  {
    SCOPED_TRACE("kind 81 is zero-extended");
    const Bytes wire = {0x23, 0x45};
    Bytes flat(4, 0xEE);
    ASSERT_EQ(UnpackWireMessage(Kind(81), wire, 0, flat, &used, &written), kWireOk);
    EXPECT_EQ(flat, (Bytes{0x45, 0x23, 0, 0}));
  }
  {
    SCOPED_TRACE("a fixed integer cut short");
    const Bytes wire = {1, 2, 3};
    Bytes flat(4);
    EXPECT_EQ(UnpackWireMessage(Kind(77), wire, 0, flat, &used, &written), kWireErrTruncated);
  }
}

TEST(WireFieldKindsTest, SizePassesWithoutSource) {
  size_t wire_len = 9;
  size_t flat_len = 9;
  // A variable-length text without its data counts no wire bytes.
  ASSERT_EQ(GetWireMessagePackSizes(Kind(118), {}, 29, &flat_len, &wire_len), kWireOk);
  EXPECT_EQ(wire_len, 0u);
  EXPECT_EQ(flat_len, 29u);
  ASSERT_EQ(GetWireMessagePackSizes(Kind(81), {}, 0, &flat_len, &wire_len), kWireOk);
  EXPECT_EQ(flat_len, 4u);
  EXPECT_EQ(wire_len, 2u);
}

TEST(WireFieldKindsTest, HelpersAdvanceBothOffsetsAndStayInBounds) {
  const uint32_t value = 0x01020304;
  uint8_t out[6] = {};
  WireWalk walk =
      MakeWireWalk({reinterpret_cast<const uint8_t*>(&value), sizeof(value)}, std::span(out));
  ASSERT_EQ(PackWireInt32(walk), kWireOk);
  EXPECT_EQ(walk.source_offset, 4u);
  EXPECT_EQ(walk.destination_offset, 4u);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[3], 0x04);
  // Two bytes of room left: a 32-bit value does not fit, and nothing is written.
  walk.source_offset = 0;
  EXPECT_EQ(CopyHostInt32(walk), kWireErrNoRoom);
  EXPECT_EQ(out[4], 0);
  // No destination: the offsets advance, nothing is copied.
  WireWalk sizing = MakeWireWalk({}, {});
  ASSERT_EQ(SwapWireInt64(sizing), kWireOk);
  EXPECT_EQ(sizing.source_offset, 8u);
  EXPECT_EQ(sizing.destination_offset, 8u);
}

}  // namespace
