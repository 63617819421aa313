// The descriptor table, the lookup by peer version and the remembered sizes.
#include "keywords/WireMessage.h"

#include <gtest/gtest.h>

#include <vector>

#include "keywords/WireMessages.h"

namespace {

constexpr uint16_t kAny = kBinVersionAnyPart;

int IndexOf(const WireMessageDescriptor* d) { return d == nullptr ? -1 : d->version_index; }

int LookUp(int type, const BINVERSIONINFO* version) {
  const WireMessageDescriptor* d = nullptr;
  const int rc = FindWireMessageDescriptor(type, version, &d);
  EXPECT_EQ(rc == kWireOk, d != nullptr);
  return rc == kWireOk ? IndexOf(d) : -1;
}

TEST(WireLookupTest, PeerVersionSelectsTheNearestOlderLayout) {
  struct {
    int type;
    BINVERSIONINFO peer;
    int index;  // -1: no layout
  } const kCases[] = {
      // 3.10.50 is below 3.10.87; type 33 is the only one with a 3.10.87 layout of its own.
      {87, {3, 10, 50, 0}, kWireV2_50},
      {94, {3, 10, 50, 0}, kWireV3_10},
      {94, {3, 10, 87, 0}, kWireV3_10},
      {94, {3, 10, kAny, kAny}, kWireV3_10},
      {94, {3, 50, 0, 0}, kWireV3_50},
      // Newer than every version: the type's newest layout.
      {87, {12, 2, 0, 70}, kWireV5_00},
      {66, {12, 2, 0, 70}, kWireV5_90},
      {66, {5, 0, 0, 0}, kWireV4_60},  // the 5.0 cell holds the 4.60 layout
      {102, {2, 0, 0, 0}, kWireV1_60},
      {102, {1, 50, 0, 0}, -1},  // file block header needs 1.60
      {101, {1, 50, 0, 0}, -1},
      {50, {1, 60, 0, 0}, -1},  // plain tail needs 2.0
      {109, {2, 0, 0, 0}, -1},
      {110, {2, 50, 0, 0}, kWireV2_50},
      {119, {4, 60, 0, 0}, -1},
      {119, {5, 0, 0, 0}, kWireV5_00},
      {118, {4, 50, 0, 0}, -1},  // the variable-length text kind exists from 4.60
      {95, {5, 90, 0, 0}, -1},
      {114, {5, 90, 0, 0}, -1},
      {100, {5, 90, 0, 0}, kWireV1_41},
      {21, {3, 0, 0, 0}, kWireV1_50},
      {18, {4, 60, 0, 0}, kWireV1_50},
      {87, {1, 0, 0, 0}, kWireV1_41},  // older than every version: index 0
      {50, {1, 0, 0, 0}, -1},
      // The reply records of types 1 to 41.
      {1, {4, 50, 0, 0}, kWireV4_00},
      {1, {5, 90, 0, 0}, kWireV5_00},
      {1, {3, 10, 87, 0}, kWireV3_10},
      {9, {4, 0, 0, 0}, kWireV4_00},
      {10, {5, 50, 0, 0}, kWireV1_50},
      {14, {5, 50, 0, 0}, kWireV1_50},
      {11, {5, 90, 0, 0}, -1},
      {15, {1, 41, 0, 0}, -1},
      {12, {4, 50, 0, 0}, kWireV4_00},
      {16, {4, 60, 0, 0}, kWireV3_50},
      {17, {1, 50, 0, 0}, kWireV1_41},  // its 1.50 cell shares the 1.41 refusal
      {17, {2, 0, 0, 0}, kWireV1_60},
      {24, {4, 0, 0, 0}, kWireV1_60},
      {24, {5, 60, 0, 0}, kWireV5_50},
      {33, {1, 41, 0, 0}, -1},
      {33, {3, 0, 0, 0}, kWireV1_50},
      {33, {3, 10, 50, 0}, kWireV1_50},
      {33, {3, 10, 87, 0}, kWireV3_10_87},
      {33, {3, 10, kAny, kAny}, kWireV3_10_87},
      {33, {4, 60, 0, 0}, kWireV3_51},
      {34, {4, 50, 0, 0}, kWireV4_00},
      {37, {1, 41, 0, 0}, -1},
      {37, {2, 0, 0, 0}, kWireV1_50},  // found, and refuses every walk
      {38, {3, 51, 0, 0}, -1},
      {38, {4, 50, 0, 0}, kWireV4_00},
      {39, {4, 50, 0, 0}, kWireV4_00},
      {40, {1, 41, 0, 0}, -1},
      {41, {4, 50, 0, 0}, kWireV1_50},
      {84, {5, 90, 0, 0}, kWireV1_41},
      {108, {2, 0, 0, 0}, kWireV1_41},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " at " << c.peer.major << "."
                                    << c.peer.minor << "." << c.peer.build);
    EXPECT_EQ(LookUp(c.type, &c.peer), c.index);
  }
}

TEST(WireLookupTest, OutOfRangeTypesAndNullVersion) {
  const WireMessageDescriptor* d = reinterpret_cast<const WireMessageDescriptor*>(1);
  EXPECT_EQ(FindWireMessageDescriptor(120, nullptr, &d), kWireErrMalformed);
  EXPECT_EQ(d, nullptr);
  EXPECT_EQ(FindWireMessageDescriptor(-1, nullptr, &d), kWireErrMalformed);
  // A null peer version is the oldest layout: types that start later are not found.
  EXPECT_EQ(LookUp(87, nullptr), kWireV1_41);
  EXPECT_EQ(LookUp(50, nullptr), -1);
  EXPECT_EQ(LookUp(118, nullptr), -1);
  EXPECT_EQ(LookUp(119, nullptr), -1);
  // Only code 317 names the request list.
  const BINVERSIONINFO v = {5, 0, 0, 0};
  ASSERT_EQ(FindReplyListDescriptor(317, &v, &d), kWireOk);
  EXPECT_EQ(d->message_type, kWireTypeRequestListEntry);
  EXPECT_EQ(FindReplyListDescriptor(304, &v, &d), kWireErrMalformed);
  EXPECT_EQ(d, nullptr);
}

// The cells of the types this library lays out, by the versions that have a layout of their own
// (a cell that holds another type's layout counts as its own).
TEST(WireLookupTest, CellsMatchTheVersionTable) {
  using V = WireVersionIndex;
  struct {
    std::vector<int> types;
    std::vector<V> versions;
  } const kRows[] = {
      {{1},
       {kWireV1_41, kWireV1_50, kWireV2_00, kWireV2_50, kWireV3_10, kWireV3_51, kWireV4_00,
        kWireV4_60, kWireV5_00}},
      {{2, 5}, {kWireV1_41, kWireV1_50, kWireV3_51, kWireV5_00}},
      {{3}, {kWireV1_41, kWireV1_50, kWireV2_00, kWireV3_51, kWireV5_00}},
      {{4, 8, 18, 21}, {kWireV1_41, kWireV1_50, kWireV5_00}},
      {{6}, {kWireV1_41, kWireV1_50, kWireV2_50, kWireV4_00, kWireV4_50, kWireV5_00}},
      {{7}, {kWireV1_41, kWireV1_50, kWireV5_00, kWireV5_50}},
      {{9},
       {kWireV1_41, kWireV1_50, kWireV3_50, kWireV3_51, kWireV4_00, kWireV4_50, kWireV4_60,
        kWireV5_00}},
      {{10, 14, 19, 20, 22, 25, 29, 30, 31, 85}, {kWireV1_41, kWireV1_50}},
      {{12, 13},
       {kWireV1_41, kWireV1_50, kWireV1_60, kWireV2_00, kWireV2_50, kWireV3_00, kWireV3_51,
        kWireV4_00, kWireV4_60, kWireV5_00}},
      {{16},
       {kWireV1_41, kWireV1_50, kWireV1_60, kWireV2_00, kWireV2_50, kWireV3_10, kWireV3_50,
        kWireV5_00, kWireV5_50}},
      {{17},
       {kWireV1_41, kWireV1_50, kWireV1_60, kWireV2_50, kWireV3_50, kWireV4_00, kWireV4_50,
        kWireV5_00, kWireV5_50}},
      {{24}, {kWireV1_41, kWireV1_50, kWireV1_60, kWireV4_50, kWireV5_00, kWireV5_50, kWireV5_90}},
      {{26, 27, 28}, {kWireV1_41, kWireV1_50, kWireV3_50, kWireV5_00}},
      {{33}, {kWireV1_50, kWireV3_10_87, kWireV3_50, kWireV3_51, kWireV5_00}},
      {{34}, {kWireV1_41, kWireV1_50, kWireV3_51, kWireV4_00}},
      {{37}, {kWireV1_50, kWireV2_50, kWireV4_00}},
      {{38}, {kWireV4_00, kWireV5_00}},
      {{39}, {kWireV1_50, kWireV3_50, kWireV4_00}},
      {{41}, {kWireV1_50, kWireV4_60}},
      {{42, 97}, {kWireV1_41, kWireV1_50, kWireV2_50}},
      {{43}, {kWireV1_50, kWireV2_50}},
      {{40, 44}, {kWireV1_50}},
      {{46}, {kWireV1_60, kWireV2_50, kWireV3_10}},
      {{47}, {kWireV1_60, kWireV3_50}},
      {{48}, {kWireV1_60, kWireV2_50}},
      {{49, 51}, {kWireV2_00, kWireV2_50}},
      {{50}, {kWireV2_00}},
      {{52}, {kWireV2_50, kWireV3_50}},
      {{53}, {kWireV2_00, kWireV3_00}},
      {{54}, {kWireV3_50, kWireV4_00, kWireV5_00}},
      {{55}, {kWireV3_50}},
      {{56, 75, 76, 77, 78, 79, 80, 81, 82, 83, 84, 86, 88, 91, 93, 96, 100, 111, 112, 116, 117},
       {kWireV1_41}},
      {{57, 92, 103, 104, 109, 110}, {kWireV2_50}},
      {{58}, {kWireV3_50, kWireV4_00, kWireV4_60, kWireV5_00}},
      {{59, 60}, {kWireV3_51}},
      {{61, 63, 65}, {kWireV4_00}},
      {{62}, {kWireV4_00, kWireV5_50}},
      {{64}, {kWireV4_00, kWireV4_60}},
      {{66}, {kWireV4_00, kWireV4_60, kWireV5_00, kWireV5_90}},
      {{67}, {kWireV4_00, kWireV5_90}},
      {{68}, {kWireV4_50, kWireV5_00}},
      {{69}, {kWireV4_50}},
      {{70}, {kWireV4_50, kWireV5_00, kWireV5_50}},
      {{71}, {kWireV4_60, kWireV5_00, kWireV5_50}},
      {{72, 73, 119}, {kWireV5_00}},
      {{74}, {kWireV5_50}},
      {{87}, {kWireV1_41, kWireV2_00, kWireV2_50, kWireV5_00}},
      {{89}, {kWireV1_41, kWireV2_00, kWireV3_50}},
      {{90, 99, 105, 106, 107, 108}, {kWireV1_41, kWireV2_50}},
      {{94}, {kWireV1_41, kWireV2_50, kWireV3_10, kWireV3_50}},
      {{98}, {kWireV1_41, kWireV1_60, kWireV2_50}},
      {{101}, {kWireV1_60}},
      {{102}, {kWireV1_60, kWireV2_50}},
      {{113, 115}, {kWireV1_41, kWireV3_50}},
      {{118}, {kWireV4_60}},
  };
  const std::vector<int> kNoLayout = {0, 11, 15, 23, 32, 35, 36, 45, 95, 114};
  std::vector<int> rows_of(kWireMessageTypeCount, 0);
  for (const auto& row : kRows) {
    for (int type : row.types) {
      ++rows_of[type];
    }
  }
  for (int type : kNoLayout) {
    ++rows_of[type];
  }
  for (int type = 0; type < kWireMessageTypeCount; ++type) {
    EXPECT_EQ(rows_of[type], 1) << "type " << type << " is in one row of the version table";
  }
  for (const auto& row : kRows) {
    for (int type : row.types) {
      SCOPED_TRACE(testing::Message() << "type " << type);
      for (int v = 0; v < kWireVersionCount; ++v) {
        bool listed = false;
        for (V w : row.versions) {
          listed = listed || w == v;
        }
        EXPECT_EQ(WireDescriptorCell(type, v) != nullptr, listed) << "version index " << v;
      }
    }
  }
  for (int type : kNoLayout) {
    for (int v = 0; v < kWireVersionCount; ++v) {
      EXPECT_EQ(WireDescriptorCell(type, v), nullptr) << "type " << type << " has no layout";
    }
  }
}

TEST(WireLookupTest, SharedCellsUseTheOwnersDescriptor) {
  EXPECT_EQ(WireDescriptorCell(42, kWireV2_50), WireDescriptorCell(97, kWireV2_50));
  EXPECT_EQ(WireDescriptorCell(56, kWireV1_41), WireDescriptorCell(93, kWireV1_41));
  EXPECT_EQ(WireDescriptorCell(57, kWireV2_50), WireDescriptorCell(92, kWireV2_50));
  EXPECT_EQ(WireDescriptorCell(66, kWireV5_00), WireDescriptorCell(66, kWireV4_60));
  EXPECT_EQ(WireDescriptorCell(42, kWireV1_41)->message_type, 97);
  // Layouts that one version repeats for the next, and message 84 as the oldest text record.
  for (int type : {4, 5, 6, 17}) {
    EXPECT_EQ(WireDescriptorCell(type, kWireV1_50), WireDescriptorCell(type, kWireV1_41))
        << "type " << type;
  }
  EXPECT_EQ(WireDescriptorCell(84, kWireV1_41), WireDescriptorCell(30, kWireV1_41));
}

TEST(WireEntryTest, TypesWithoutRoutinesFailWithoutWalking) {
  const BINVERSIONINFO v = {5, 0, 0, 0};
  uint8_t buffer[16] = {};
  for (int type : {100, 89}) {
    SCOPED_TRACE(type);
    const WireMessageDescriptor* d = nullptr;
    ASSERT_EQ(FindWireMessageDescriptor(type, &v, &d), kWireOk);
    size_t a = 7;
    size_t b = 7;
    EXPECT_EQ(PackWireMessage(d, buffer, 0, buffer, &a, &b), kWireErrMalformed);
    EXPECT_EQ(UnpackWireMessage(d, buffer, 0, buffer, &a, &b), kWireErrMalformed);
    EXPECT_EQ(GetWireMessageUnpackSizes(d, {}, 0, &a, &b), kWireErrMalformed);
    EXPECT_EQ(a, 0u);
    EXPECT_EQ(b, 0u);
  }
  size_t a = 0;
  size_t b = 0;
  EXPECT_EQ(PackWireMessage(nullptr, buffer, 0, buffer, &a, &b), kWireErrMalformed);
}

TEST(WireEntryTest, FixedLayoutsRememberTheirSizes) {
  const BINVERSIONINFO v = {3, 50, 0, 0};
  const WireMessageDescriptor* d = nullptr;
  ASSERT_EQ(FindWireMessageDescriptor(kWireTypeLogonReplyHeader, &v, &d), kWireOk);
  ASSERT_TRUE(d->remembers_sizes);
  size_t wire_len = 0;
  size_t flat_len = 0;
  ASSERT_EQ(GetWireMessageUnpackSizes(d, {}, 0, &wire_len, &flat_len), kWireOk);
  EXPECT_EQ(wire_len, 136u);
  EXPECT_EQ(flat_len, 136u);
  size_t src = 0;
  size_t dst = 0;
  ASSERT_TRUE(GetRememberedWireSizes(d, false, &src, &dst));
  EXPECT_EQ(src, 136u);
  EXPECT_EQ(dst, 136u);
  // Known sizes answer a size pass without reading: even a source too short to walk.
  const uint8_t three[3] = {};
  ASSERT_EQ(GetWireMessageUnpackSizes(d, three, 0, &wire_len, &flat_len), kWireOk);
  EXPECT_EQ(wire_len, 136u);
  // The continuing form adds to the caller's offset.
  size_t offset = 1000;
  ASSERT_EQ(GetWireMessageUnpackSize(d, {}, 0, &wire_len, &offset), kWireOk);
  EXPECT_EQ(offset, 1136u);
  // Layouts whose size follows the data measure on every call.
  ASSERT_EQ(FindWireMessageDescriptor(kWireTypeRequestListEntry, &v, &d), kWireOk);
  EXPECT_FALSE(d->remembers_sizes);
  EXPECT_FALSE(GetRememberedWireSizes(d, true, &src, &dst));
}

TEST(WireEntryTest, LimitedUnpackAppendsRecords) {
  // Two type-22 records from a 1.50 vault into one flat buffer.
  const BINVERSIONINFO v = {1, 50, 0, 0};
  const WireMessageDescriptor* d = nullptr;
  ASSERT_EQ(FindWireMessageDescriptor(22, &v, &d), kWireOk);
  std::vector<uint8_t> wire(32);
  for (size_t i = 0; i < wire.size(); ++i) {
    wire[i] = (i % 4 == 3) ? static_cast<uint8_t>(i / 4 + 1) : 0;
  }
  std::vector<uint8_t> flat(32, 0xEE);
  size_t offset = 0;
  size_t used = 0;
  ASSERT_EQ(UnpackWireMessageLimited(d, wire, 0, flat, &used, &offset), kWireOk);
  ASSERT_EQ(used, 16u);
  ASSERT_EQ(UnpackWireMessageLimited(d, std::span(wire).subspan(used), 0, flat, &used, &offset),
            kWireOk);
  EXPECT_EQ(offset, 32u);
  for (size_t i = 0; i < 8; ++i) {
    EXPECT_EQ(flat[4 * i], i + 1) << "value " << i << " stored little-endian";
  }
  // The flat buffer ends: the third record has no room.
  EXPECT_EQ(UnpackWireMessageLimited(d, wire, 0, flat, &used, &offset), kWireErrNoRoom);
}

}  // namespace
