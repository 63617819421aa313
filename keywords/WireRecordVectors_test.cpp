// The reply record and session message layouts against record vectors written by hand from
// their tables (testdata/record_<type>_<version>.hex). A vector holds the wire bytes, the flat
// record that the decoder writes into a buffer filled with EE beforehand (EE marks the flat
// bytes that a layout leaves as they were) and, where the encoder sends other bytes for that
// record, the packed wire bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "keywords/WireMessage.h"
#include "keywords/WireTestVectors.h"

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kUntouched = 0xEE;

struct RecordVector {
  const char* file;
  int type;
  BINVERSIONINFO peer;  // the vault the record comes from
  int layout;           // the version index of the layout that the peer selects
  size_t wire_size;     // from the layout's table, against a miscounted vector
  size_t flat_size;
  // False where every decoding adds to what the encoder sends back (a 1.41 location gains a
  // leading backslash each time).
  bool stable = true;
};

// gtest prints a parameter by its file name.
void PrintTo(const RecordVector& v, std::ostream* os) { *os << v.file; }

const RecordVector kVectors[] = {
    // Safe list, owner and user-safe records.
    {"record_1_1_41.hex", 1, {1, 41, 0, 0}, kWireV1_41, 71, 240},
    {"record_1_2_50.hex", 1, {3, 0, 0, 0}, kWireV2_50, 204, 240},
    {"record_1_5_00.hex", 1, {5, 90, 0, 0}, kWireV5_00, 85, 240},
    {"record_2_1_41.hex", 2, {1, 41, 0, 0}, kWireV1_41, 49, 194},
    {"record_7_5_50.hex", 7, {5, 50, 0, 0}, kWireV5_50, 15, 41},
    // User and group records.
    {"record_3_1_41.hex", 3, {1, 41, 0, 0}, kWireV1_41, 66, 350, false},
    {"record_3_3_51.hex", 3, {4, 60, 0, 0}, kWireV3_51, 250, 350},
    {"record_3_5_00.hex", 3, {5, 0, 0, 0}, kWireV5_00, 56, 350},
    {"record_6_4_50.hex", 6, {4, 50, 0, 0}, kWireV4_50, 1482, 1782},
    // Log records and record type 8.
    {"record_8_1_50.hex", 8, {1, 50, 0, 0}, kWireV1_50, 98, 198},
    {"record_9_1_50.hex", 9, {1, 60, 0, 0}, kWireV1_50, 137, 4108},
    {"record_9_3_51.hex", 9, {3, 51, 0, 0}, kWireV3_51, 4064, 4108},
    {"record_9_5_00.hex", 9, {5, 0, 0, 0}, kWireV5_00, 91, 4108},
    // File and find-files records.
    {"record_12_1_41.hex", 12, {1, 41, 0, 0}, kWireV1_41, 340, 2379},
    {"record_12_3_00.hex", 12, {3, 10, 0, 0}, kWireV3_00, 700, 2379},
    {"record_12_5_00.hex", 12, {5, 0, 0, 0}, kWireV5_00, 293, 2379},
    {"record_13_2_00.hex", 13, {2, 0, 0, 0}, kWireV2_00, 603, 2616},
    // Safe details, user details, records 10 and 14.
    {"record_16_1_41.hex", 16, {1, 41, 0, 0}, kWireV1_41, 261, 1108},
    {"record_16_2_50.hex", 16, {3, 0, 0, 0}, kWireV2_50, 734, 1108},
    {"record_16_5_50.hex", 16, {5, 90, 0, 0}, kWireV5_50, 72, 1108},
    {"record_17_1_60.hex", 17, {2, 0, 0, 0}, kWireV1_60, 8745, 15352},
    {"record_17_3_50.hex", 17, {3, 51, 0, 0}, kWireV3_50, 9301, 15352},
    {"record_17_5_50.hex", 17, {5, 50, 0, 0}, kWireV5_50, 8135, 15352},
    {"record_10_1_41.hex", 10, {1, 41, 0, 0}, kWireV1_41, 41, 41},
    {"record_10_1_50.hex", 10, {5, 50, 0, 0}, kWireV1_50, 41, 41},
    {"record_14_1_41.hex", 14, {1, 41, 0, 0}, kWireV1_41, 33, 33},
    // Logon result and the small records.
    {"record_24_1_41.hex", 24, {1, 41, 0, 0}, kWireV1_41, 147, 4260},
    {"record_24_1_60.hex", 24, {4, 0, 0, 0}, kWireV1_60, 145, 4260},
    {"record_24_5_90.hex", 24, {12, 2, 0, 70}, kWireV5_90, 163, 4260},
    {"record_25_1_50.hex", 25, {5, 0, 0, 0}, kWireV1_50, 2, 4},
    {"record_26_1_50.hex", 26, {1, 50, 0, 0}, kWireV1_50, 156, 517},
    {"record_26_3_50.hex", 26, {4, 0, 0, 0}, kWireV3_50, 33, 517},
    {"record_26_5_00.hex", 26, {5, 0, 0, 0}, kWireV5_00, 9, 517},
    {"record_28_1_41.hex", 28, {1, 41, 0, 0}, kWireV1_41, 103, 137},
    {"record_30_1_41.hex", 30, {1, 41, 0, 0}, kWireV1_41, 6, 6},
    {"record_30_1_50.hex", 30, {3, 50, 0, 0}, kWireV1_50, 9, 6},
    {"record_37_2_50.hex", 37, {3, 51, 0, 0}, kWireV2_50, 1803, 4},
    {"record_40_1_50.hex", 40, {5, 0, 0, 0}, kWireV1_50, 8, 8},
    // Request record.
    {"record_33_1_50.hex", 33, {3, 0, 0, 0}, kWireV1_50, 4303, 8203},
    {"record_33_3_10_87.hex", 33, {3, 10, 87, 0}, kWireV3_10_87, 7903, 8203},
    {"record_33_5_00.hex", 33, {5, 0, 0, 0}, kWireV5_00, 81, 8203},
    // Location, rule and file category records.
    {"record_34_1_41.hex", 34, {1, 41, 0, 0}, kWireV1_41, 29, 149, false},
    {"record_34_4_00.hex", 34, {4, 50, 0, 0}, kWireV4_00, 149, 149},
    {"record_38_4_00.hex", 38, {4, 50, 0, 0}, kWireV4_00, 37, 137},
    {"record_39_1_50.hex", 39, {1, 50, 0, 0}, kWireV1_50, 367, 4207},
    {"record_39_3_50.hex", 39, {3, 51, 0, 0}, kWireV3_50, 707, 4207},
    {"record_39_4_00.hex", 39, {4, 50, 0, 0}, kWireV4_00, 4207, 4207},
    {"record_41_4_60.hex", 41, {5, 0, 0, 0}, kWireV4_60, 18, 198},
    // Other message layouts.
    {"record_96_1_41.hex", 96, {5, 0, 0, 0}, kWireV1_41, 314, 314},
    {"record_106_1_41.hex", 106, {2, 0, 0, 0}, kWireV1_41, 100, 100},
    {"record_107_1_41.hex", 107, {1, 41, 0, 0}, kWireV1_41, 40, 144},
    {"record_107_2_50.hex", 107, {5, 0, 0, 0}, kWireV2_50, 144, 144},
    {"record_108_1_41.hex", 108, {1, 41, 0, 0}, kWireV1_41, 297, 361},
};

std::string FirstDifference(const Bytes& got, const Bytes& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (got[i] != want[i]) {
      return "first difference at byte " + std::to_string(i) + ": " + std::to_string(got[i]) +
             " instead of " + std::to_string(want[i]);
    }
  }
  return got.size() == want.size() ? "equal"
                                   : "sizes " + std::to_string(got.size()) + " and " +
                                         std::to_string(want.size());
}

class WireRecordVectorTest : public ::testing::TestWithParam<RecordVector> {
 protected:
  void SetUp() override {
    auto parts = LoadWireVectorParts(GetParam().file);
    wire_ = parts["wire"];
    flat_ = parts["flat"];
    has_packed_ = parts.count("packed") != 0;
    packed_ = has_packed_ ? parts["packed"] : wire_;
    ASSERT_EQ(FindWireMessageDescriptor(GetParam().type, &GetParam().peer, &descriptor_),
              kWireOk);
  }

  Bytes Unpack(const Bytes& wire, uint8_t fill) {
    Bytes flat(GetParam().flat_size, fill);
    size_t used = 0;
    size_t written = 0;
    EXPECT_EQ(UnpackWireMessageExact(descriptor_, wire, 0, flat, &used, &written), kWireOk);
    EXPECT_EQ(used, wire.size());
    EXPECT_EQ(written, flat.size());
    return flat;
  }

  Bytes Pack(const Bytes& flat) {
    Bytes wire(GetParam().wire_size + 8, kUntouched);
    size_t read = 0;
    size_t written = 0;
    EXPECT_EQ(PackWireMessage(descriptor_, flat, 0, wire, &read, &written), kWireOk);
    EXPECT_EQ(read, flat.size());
    wire.resize(written);
    return wire;
  }

  Bytes wire_;
  Bytes flat_;
  Bytes packed_;
  bool has_packed_ = false;
  const WireMessageDescriptor* descriptor_ = nullptr;
};

TEST_P(WireRecordVectorTest, PeerSelectsTheLayoutOfTheVector) {
  EXPECT_EQ(descriptor_->version_index, GetParam().layout);
  EXPECT_EQ(wire_.size(), GetParam().wire_size);
  EXPECT_EQ(flat_.size(), GetParam().flat_size);
}

TEST_P(WireRecordVectorTest, UnpackWritesTheFlatRecord) {
  const Bytes flat = Unpack(wire_, kUntouched);
  EXPECT_EQ(flat, flat_) << FirstDifference(flat, flat_);
}

TEST_P(WireRecordVectorTest, PackSendsTheWireBytes) {
  const Bytes wire = Pack(flat_);
  EXPECT_EQ(wire, packed_) << FirstDifference(wire, packed_);
}

TEST_P(WireRecordVectorTest, SizePassesAgreeWithTheVector) {
  size_t flat_len = 0;
  size_t wire_len = 0;
  ASSERT_EQ(GetWireMessagePackSizes(descriptor_, flat_, 0, &flat_len, &wire_len), kWireOk);
  EXPECT_EQ(flat_len, flat_.size());
  EXPECT_EQ(wire_len, packed_.size());
  ASSERT_EQ(GetWireMessageUnpackSizes(descriptor_, wire_, 0, &wire_len, &flat_len), kWireOk);
  EXPECT_EQ(wire_len, wire_.size());
  EXPECT_EQ(flat_len, flat_.size());
}

// Into a zeroed buffer this time: what the decoder leaves alone does not change what is sent,
// and what the encoder sends decodes to the same record again.
TEST_P(WireRecordVectorTest, UnpackPackUnpackRoundTrip) {
  const Bytes first = Unpack(wire_, 0);
  const Bytes wire = Pack(first);
  if (!has_packed_) {
    EXPECT_EQ(wire, wire_) << FirstDifference(wire, wire_);
  }
  if (GetParam().stable) {
    const Bytes second = Unpack(wire, 0);
    EXPECT_EQ(second, first) << FirstDifference(second, first);
  }
}

TEST_P(WireRecordVectorTest, ShortLongAndCrampedInputIsRefused) {
  Bytes flat(flat_.size());
  size_t used = 0;
  size_t written = 0;
  const std::span<const uint8_t> cut(wire_.data(), wire_.size() - 1);
  EXPECT_EQ(UnpackWireMessageExact(descriptor_, cut, 0, flat, &used, &written), kWireErrTruncated);
  EXPECT_LE(used, cut.size());
  Bytes longer = wire_;
  longer.push_back(0);
  EXPECT_EQ(UnpackWireMessageExact(descriptor_, longer, 0, flat, &used, &written),
            kWireErrTrailing);
  Bytes small_flat(flat_.size() - 1);
  EXPECT_EQ(UnpackWireMessage(descriptor_, wire_, 0, small_flat, &used, &written), kWireErrNoRoom);
  Bytes small_wire(packed_.size() - 1);
  EXPECT_EQ(PackWireMessage(descriptor_, flat_, 0, small_wire, &used, &written), kWireErrNoRoom);
  const std::span<const uint8_t> cut_flat(flat_.data(), flat_.size() - 1);
  Bytes wire(packed_.size());
  EXPECT_EQ(PackWireMessage(descriptor_, cut_flat, 0, wire, &used, &written), kWireErrTruncated);
}

INSTANTIATE_TEST_SUITE_P(HandWritten, WireRecordVectorTest, ::testing::ValuesIn(kVectors),
                         [](const ::testing::TestParamInfo<RecordVector>& info) {
                           std::string name = info.param.file;
                           return name.substr(7, name.size() - 11);  // "record_", ".hex"
                         });

}  // namespace
