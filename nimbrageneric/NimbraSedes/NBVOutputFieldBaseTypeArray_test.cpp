#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseTypeArray.h"

#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"
#include "testsupport/VaultVersions.h"

namespace {

using Bytes = std::vector<uint8_t>;

using testsupport::kPeer3_10, testsupport::kPeer9_60;

// Each kind of element through every road: the wire, the field, the flat buffer and back.
template <typename Field>
void CheckRoads(const Bytes& wire, const std::vector<typename Field::ElementType>& elements,
                const Bytes& flat) {
  using T = typename Field::ElementType;
  ASSERT_EQ(wire.size(), Field::kSizeInBytes);
  ASSERT_EQ(elements.size(), Field::kCount);
  Field field;
  const ExactBytes received(wire, wire.size());
  EXPECT_EQ(field.Deserialize(&kPeer9_60, received.span()), wire.size());
  for (uint32_t i = 0; i < Field::kCount; ++i) {
    EXPECT_EQ(*field.GetElement(i), elements[i]) << "element " << i;
  }

  EXPECT_EQ(field.Serialize(&kPeer9_60, {}), wire.size());
  Bytes written(wire.size(), 0xCC);
  EXPECT_EQ(field.Serialize(&kPeer9_60, written), wire.size());
  EXPECT_EQ(HexOf(written), HexOf(wire));

  Field fresh;
  uint64_t consumed = 0;
  uint64_t produced = 0;
  EXPECT_EQ(fresh.DirectFlatten(&kPeer9_60, received.span(), {}, consumed, produced), 0);
  EXPECT_EQ(consumed, wire.size());
  EXPECT_EQ(produced, flat.size());
  Bytes flattened(flat.size(), 0xCC);
  fresh.DirectFlatten(&kPeer9_60, received.span(), flattened, consumed, produced);
  EXPECT_EQ(HexOf(flattened), HexOf(flat));
  EXPECT_EQ(*fresh.GetElement(0), T{}) << "flattening leaves the field's own elements";

  const ExactBytes flat_copy(flat, flat.size());
  std::span<const uint8_t> cursor = flat_copy.span();
  std::array<T, Field::kCount> read{};
  EXPECT_EQ(fresh.ReadFromBuffer(&kPeer9_60, cursor, read), 0);
  EXPECT_TRUE(cursor.empty());
  EXPECT_EQ(std::vector<T>(read.begin(), read.end()), elements);
}

TEST(NBVOutputFieldBaseTypeArrayTest, EachElementKindOnEveryRoad) {
  {
    SCOPED_TRACE("four 16-bit parts of a version: each part swaps its two bytes");
    CheckRoads<NBVOutputFieldBaseTypeArray<uint16_t, 4, VERSION_3_50>>(
        {0x00, 0x0C, 0x00, 0x02, 0x00, 0x00, 0x00, 0x46}, {12, 2, 0, 70},
        {0x0C, 0x00, 0x02, 0x00, 0x00, 0x00, 0x46, 0x00});
  }
  {
    SCOPED_TRACE("five 64-bit ids: each id reverses its eight bytes, the order of ids stays");
    CheckRoads<NBVOutputFieldBaseTypeArray<int64_t, 5, VERSION_3_51>>(
        {0, 0, 0,    0,    0,    0,    0,    1,    0,    0,    0,    0,   0, 0,
         1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFE, 1,    2,   3, 4,
         5, 6, 7,    8,    0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},
        {1, 256, -2, 0x0102030405060708, INT64_MAX},
        {1, 0, 0,    0,    0,    0,    0,    0,    0,    1,    0,    0,   0, 0,
         0, 0, 0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 8,    7,   6, 5,
         4, 3, 2,    1,    0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F});
  }
  {
    SCOPED_TRACE("a 16-byte ticket: bytes unchanged, zeros included");
    const Bytes ticket = {0x00, 0xFF, 0x10, 0x80, 0x7F, 0x00, 0x01, 0x02,
                          0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x00};
    CheckRoads<NBVOutputFieldBaseTypeArray<uint8_t, 16, VERSION_3_10>>(
        ticket, std::vector<uint8_t>(ticket.begin(), ticket.end()), ticket);
  }
  {
    SCOPED_TRACE("a 16-byte initialisation vector of plain char: bytes above 0x7F unchanged");
    const Bytes iv = {0x80, 0x81, 0xFE, 0xFF, 0x00, 0x41, 0x42, 0x43,
                      0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4A, 0x4B};
    std::vector<char> chars;
    for (uint8_t b : iv) {
      chars.push_back(static_cast<char>(b));
    }
    CheckRoads<NBVOutputFieldBaseTypeArray<char, 16, VERSION_ANY>>(iv, chars, iv);
  }
}

// GCC 12 at -O2 inlines the refused store into this test and, not relating the span's size to
// the buffer behind it, warns of a write past the short buffer that the bound check forbids.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wstringop-overflow"
#endif
TEST(NBVOutputFieldBaseTypeArrayTest, ShortDataIsRefusedWithoutReadingPastIt) {
  const Bytes wire = {0x00, 0x0C, 0x00, 0x02, 0x00, 0x00, 0x00, 0x46};
  for (size_t len = 0; len < wire.size(); ++len) {
    SCOPED_TRACE(len);
    const ExactBytes received(wire, len);
    NBVOutputFieldBaseTypeArray<uint16_t, 4, VERSION_3_50> field;
    ExpectProtocolFailure("GXRPT075E", [&] { field.Deserialize(&kPeer9_60, received.span()); });
    uint64_t consumed = 99;
    uint64_t produced = 99;
    ExpectProtocolFailure("GXRPT076E", [&] {
      field.DirectFlatten(&kPeer9_60, received.span(), {}, consumed, produced);
    });
    EXPECT_EQ(consumed, 99u);
    std::span<const uint8_t> cursor = received.span();
    uint16_t read[4];
    ExpectProtocolFailure("GXRPT075E", [&] { field.ReadFromBuffer(&kPeer9_60, cursor, read); });
    EXPECT_EQ(cursor.size(), len);

    if (len == 0) {
      continue;  // an empty destination is no destination: the size pass
    }
    Bytes small(len);
    ExpectProtocolFailure("GXRPT073E", [&] { field.Serialize(&kPeer9_60, small); });
    ExpectProtocolFailure("GXRPT076E", [&] {
      const ExactBytes whole(wire, wire.size());
      field.DirectFlatten(&kPeer9_60, whole.span(), small, consumed, produced);
    });
  }
  NBVOutputFieldBaseTypeArray<uint16_t, 4, VERSION_3_50> field;
  uint64_t consumed = 0;
  uint64_t produced = 0;
  ExpectProtocolFailure("GXRPT072E",
                        [&] { field.DirectFlatten(&kPeer9_60, {}, {}, consumed, produced); });
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

TEST(NBVOutputFieldBaseTypeArrayTest, NotRelevantReadZeroFillsAndKeepsTheCursor) {
  NBVOutputFieldBaseTypeArray<uint16_t, 4, VERSION_3_50> field;
  const Bytes flat = {1, 2, 3, 4, 5, 6, 7, 8};
  std::span<const uint8_t> cursor = flat;
  uint16_t read[4] = {0xAAAA, 0xAAAA, 0xAAAA, 0xAAAA};
  EXPECT_EQ(field.ReadFromBuffer(&kPeer3_10, cursor, read), 0);
  EXPECT_EQ(cursor.size(), flat.size());
  for (uint16_t part : read) {
    EXPECT_EQ(part, 0);
  }
}

TEST(NBVOutputFieldBaseTypeArrayTest, ElementAccessResetAndEquality) {
  using Version = NBVOutputFieldBaseTypeArray<uint16_t, 4, VERSION_5_00>;
  Version a;
  Version b;
  EXPECT_EQ(a.GetCount(), 4u);
  EXPECT_EQ(a.GetSizeInBytes(), 8u);
  EXPECT_EQ(a.GetSize(), 8u);
  EXPECT_TRUE(a.IsEqual(b)) << "both start all zero";
  const uint16_t seven = 7;
  EXPECT_EQ(*a.SetElement(&seven, 3), 7);
  EXPECT_EQ(*a.GetElement(3), 7);
  EXPECT_TRUE(a.IsNotEqual(b));
  NBVOutputFieldBaseTypeArray<uint16_t, 4, VERSION_3_50> other_kind;
  EXPECT_FALSE(a.IsEqual(other_kind)) << "only fields of the same kind compare";

  a.MarkAsSource();
  a.Reset();
  EXPECT_EQ(a.GetSource(), nullptr);
  EXPECT_EQ(*a.GetElement(3), 0);
  EXPECT_TRUE(a.IsEqual(b));

  uint8_t wire[8];
  EXPECT_EQ(a.Deserialize(&kPeer9_60, {}), 8u) << "a size query";
  EXPECT_EQ(a.Serialize(&kPeer9_60, {}), 8u);
  EXPECT_EQ(a.Serialize(&kPeer9_60, wire), 8u);
}

}  // namespace
