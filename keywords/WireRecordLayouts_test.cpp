// Every layout's sizes against the sizes written in its tables, and the per-layout rules
// (narrowing, defaults, conversions) that a table row can get wrong.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"

namespace {

// gtest binds its arguments by reference, which a packed member cannot take.
template <typename T>
T Val(T value) {
  return value;
}

using Bytes = std::vector<uint8_t>;

const WireMessageDescriptor* Cell(int type, int version) {
  const WireMessageDescriptor* d = WireDescriptorCell(type, version);
  EXPECT_NE(d, nullptr) << "type " << type << " version index " << version;
  return d;
}

Bytes Unpack(int type, int version, const Bytes& wire, size_t flat_size, uint8_t fill = 0xEE,
             size_t* out_used = nullptr) {
  Bytes flat(flat_size, fill);
  size_t used = 0;
  size_t written = 0;
  EXPECT_EQ(UnpackWireMessage(Cell(type, version), wire, 0, flat, &used, &written), kWireOk);
  EXPECT_EQ(written, flat_size);
  if (out_used != nullptr) {
    *out_used = used;
  }
  return flat;
}

Bytes Pack(int type, int version, const Bytes& flat, size_t wire_size) {
  Bytes wire(wire_size + 16, 0xEE);
  size_t read = 0;
  size_t written = 0;
  EXPECT_EQ(PackWireMessage(Cell(type, version), flat, 0, wire, &read, &written), kWireOk);
  EXPECT_EQ(read, flat.size());
  EXPECT_EQ(written, wire_size);
  wire.resize(written);
  return wire;
}

// Wire sizes with empty texts (a variable-length text then takes its NUL alone).
struct SizeCase {
  int type;
  int version;
  size_t wire;
  size_t flat;
  // False where the decoder adds what the encoder sends back (a 1.41 location gains its
  // leading backslash), so zeros do not pack back to zeros.
  bool zeros_pack_back = true;
};

const SizeCase kSizes[] = {
    {18, kWireV1_41, 33, 133},     {18, kWireV1_50, 33, 133},     {18, kWireV5_00, 5, 133},
    {19, kWireV1_41, 147, 147},    {19, kWireV1_50, 147, 147},    {20, kWireV1_41, 197, 197},
    {20, kWireV1_50, 197, 197},    {21, kWireV1_41, 131, 135},    {21, kWireV1_50, 131, 135},
    {21, kWireV5_00, 7, 135},      {22, kWireV1_41, 16, 16},      {22, kWireV1_50, 16, 16},
    {97, kWireV1_41, 160, 437},    {97, kWireV1_50, 321, 437},    {97, kWireV2_50, 437, 437},
    {43, kWireV1_50, 16, 24},      {43, kWireV2_50, 24, 24},      {44, kWireV1_50, 16, 16},
    {46, kWireV1_60, 24, 134},     {46, kWireV2_50, 68, 134},     {46, kWireV3_10, 134, 134},
    {47, kWireV1_60, 267, 275},    {47, kWireV3_50, 275, 275},    {48, kWireV1_60, 305, 377},
    {48, kWireV2_50, 377, 377},    {49, kWireV2_00, 100, 260},    {49, kWireV2_50, 260, 260},
    {98, kWireV1_41, 208, 212},    {98, kWireV1_60, 124, 212},    {98, kWireV2_50, 212, 212},
    {102, kWireV1_60, 333, 441},   {102, kWireV2_50, 441, 441},   {51, kWireV2_00, 208, 744},
    {51, kWireV2_50, 744, 744},    {52, kWireV2_50, 20, 24},      {52, kWireV3_50, 24, 24},
    {53, kWireV2_00, 0, 0},        {53, kWireV3_00, 8, 8},        {54, kWireV3_50, 3780, 3982},
    {54, kWireV4_00, 3780, 3982},  {54, kWireV5_00, 27, 3982},    {58, kWireV3_50, 680, 4387},
    {58, kWireV4_00, 1180, 4387},  {58, kWireV4_60, 78, 4387},    {58, kWireV5_00, 78, 4387},
    {59, kWireV3_51, 37, 37},      {60, kWireV3_51, 231, 231},    {61, kWireV4_00, 28, 28},
    {62, kWireV4_00, 2352, 3477},  {62, kWireV5_50, 21, 3477},    {63, kWireV4_00, 8, 8},
    {64, kWireV4_00, 5248, 5376},  {64, kWireV4_60, 5376, 5376},  {65, kWireV4_00, 522, 522},
    {66, kWireV4_00, 1710, 3106},  {66, kWireV4_60, 2735, 3106},  {66, kWireV5_90, 29, 3106},
    {67, kWireV4_00, 29, 129},     {67, kWireV5_90, 1, 129},      {68, kWireV4_50, 4271, 4371},
    {68, kWireV5_00, 46, 4371},    {69, kWireV4_50, 350, 350},    {70, kWireV4_50, 14, 18},
    {70, kWireV5_00, 14, 18},      {70, kWireV5_50, 18, 18},      {71, kWireV4_60, 8072, 15534},
    {71, kWireV5_00, 8078, 15534}, {71, kWireV5_50, 8078, 15534}, {72, kWireV5_00, 2217, 2219},
    {73, kWireV5_00, 1285, 1285},  {74, kWireV5_50, 2, 4},        {85, kWireV1_41, 7979, 7979},
    {92, kWireV2_50, 24, 24},      {93, kWireV1_41, 8, 8},        {94, kWireV1_41, 72, 136},
    {94, kWireV2_50, 72, 136},     {94, kWireV3_10, 72, 136},     {94, kWireV3_50, 136, 136},
    {99, kWireV1_41, 17, 81},      {99, kWireV2_50, 81, 81},      {109, kWireV2_50, 266, 266},
    {110, kWireV2_50, 320, 320},   {113, kWireV1_41, 356, 356},   {113, kWireV3_50, 356, 356},
    {119, kWireV5_00, 2560, 2560}, {105, kWireV1_41, 4, 6},       {105, kWireV2_50, 6, 6},
    {116, kWireV1_41, 20, 20},     {115, kWireV1_41, 86, 86},     {115, kWireV3_50, 86, 86},
    {88, kWireV1_41, 8, 8},        {117, kWireV1_41, 8, 8},       {55, kWireV3_50, 4, 4},
    // Safe list, owner and user-safe records.
    {1, kWireV1_41, 71, 240},      {1, kWireV1_50, 71, 240},      {1, kWireV2_00, 75, 240},
    {1, kWireV2_50, 204, 240},     {1, kWireV3_10, 208, 240},     {1, kWireV3_51, 224, 240},
    {1, kWireV4_00, 232, 240},     {1, kWireV4_60, 234, 240},     {1, kWireV5_00, 80, 240},
    {2, kWireV1_41, 49, 194},      {2, kWireV1_50, 78, 194},      {2, kWireV3_51, 94, 194},
    {2, kWireV5_00, 38, 194},      {7, kWireV1_41, 37, 41},       {7, kWireV1_50, 37, 41},
    {7, kWireV5_00, 9, 41},        {7, kWireV5_50, 13, 41},
    // User and group records.
    {3, kWireV1_41, 66, 350, false}, {3, kWireV1_50, 174, 350},   {3, kWireV2_00, 234, 350},
    {3, kWireV3_51, 250, 350},     {3, kWireV5_00, 36, 350},      {4, kWireV1_41, 29, 129},
    {4, kWireV5_00, 1, 129},       {5, kWireV1_41, 29, 137},      {5, kWireV3_51, 37, 137},
    {5, kWireV5_00, 9, 137},       {6, kWireV1_41, 105, 1782},    {6, kWireV2_50, 358, 1782},
    {6, kWireV4_00, 1478, 1782},   {6, kWireV4_50, 1482, 1782},   {6, kWireV5_00, 18, 1782},
    // Log records and record type 8.
    {8, kWireV1_41, 98, 198},      {8, kWireV1_50, 98, 198},      {8, kWireV5_00, 11, 198},
    {9, kWireV1_41, 137, 4108},    {9, kWireV1_50, 137, 4108},    {9, kWireV3_50, 4008, 4108},
    {9, kWireV3_51, 4064, 4108},   {9, kWireV4_00, 4064, 4108},   {9, kWireV4_50, 4075, 4108},
    {9, kWireV4_60, 74, 4108},     {9, kWireV5_00, 79, 4108},
    // File and find-files records.
    {12, kWireV1_41, 340, 2379},   {12, kWireV1_50, 324, 2379},   {12, kWireV1_60, 357, 2379},
    {12, kWireV2_00, 403, 2379},   {12, kWireV2_50, 436, 2379},   {12, kWireV3_00, 700, 2379},
    {12, kWireV3_51, 716, 2379},   {12, kWireV4_00, 720, 2379},   {12, kWireV4_60, 130, 2379},
    {12, kWireV5_00, 283, 2379},   {13, kWireV1_41, 498, 2616},   {13, kWireV1_50, 482, 2616},
    {13, kWireV1_60, 515, 2616},   {13, kWireV2_00, 603, 2616},   {13, kWireV2_50, 636, 2616},
    {13, kWireV3_00, 900, 2616},   {13, kWireV3_51, 953, 2616},   {13, kWireV4_00, 957, 2616},
    {13, kWireV4_60, 141, 2616},   {13, kWireV5_00, 294, 2616},
    // Records 10 and 14, safe details, user details.
    {10, kWireV1_41, 41, 41},      {10, kWireV1_50, 41, 41},      {14, kWireV1_41, 33, 33},
    {14, kWireV1_50, 33, 33},      {16, kWireV1_41, 261, 1108},   {16, kWireV1_50, 298, 1108},
    {16, kWireV1_60, 559, 1108},   {16, kWireV2_00, 605, 1108},   {16, kWireV2_50, 734, 1108},
    {16, kWireV3_10, 738, 1108},   {16, kWireV3_50, 742, 1108},   {16, kWireV5_00, 58, 1108},
    {16, kWireV5_50, 67, 1108},    {17, kWireV1_60, 8745, 15352}, {17, kWireV2_50, 8789, 15352},
    {17, kWireV3_50, 9301, 15352}, {17, kWireV4_00, 10116, 15352}, {17, kWireV4_50, 10124, 15352},
    {17, kWireV5_00, 8124, 15352}, {17, kWireV5_50, 8124, 15352},
    // Logon result, small records, request record.
    {24, kWireV1_41, 147, 4260},   {24, kWireV1_50, 141, 4260},   {24, kWireV1_60, 145, 4260},
    {24, kWireV4_50, 149, 4260},   {24, kWireV5_00, 153, 4260},   {24, kWireV5_50, 157, 4260},
    {24, kWireV5_90, 158, 4260},   {25, kWireV1_41, 4, 4},        {25, kWireV1_50, 2, 4},
    {26, kWireV1_41, 156, 517},    {26, kWireV1_50, 156, 517},    {26, kWireV3_50, 33, 517},
    {26, kWireV5_00, 5, 517},      {27, kWireV1_41, 181, 133},    {27, kWireV1_50, 181, 133},
    {27, kWireV3_50, 33, 133},     {27, kWireV5_00, 5, 133},      {28, kWireV1_41, 103, 137},
    {28, kWireV1_50, 103, 137},    {28, kWireV3_50, 37, 137},     {28, kWireV5_00, 9, 137},
    {29, kWireV1_41, 4, 4},        {29, kWireV1_50, 4, 4},        {31, kWireV1_41, 4, 4},
    {31, kWireV1_50, 4, 4},        {37, kWireV2_50, 1803, 4},     {37, kWireV4_00, 2, 4},
    {40, kWireV1_50, 8, 8},        {33, kWireV1_50, 4303, 8203},  {33, kWireV3_10_87, 7903, 8203},
    {33, kWireV3_50, 8099, 8203},  {33, kWireV3_51, 8103, 8203},  {33, kWireV5_00, 78, 8203},
    // Location, rule and file category records.
    {34, kWireV1_41, 29, 149, false}, {34, kWireV1_50, 137, 149}, {34, kWireV3_51, 145, 149},
    {34, kWireV4_00, 149, 149},    {38, kWireV4_00, 37, 137},     {38, kWireV5_00, 9, 137},
    {39, kWireV1_50, 367, 4207},   {39, kWireV3_50, 707, 4207},   {39, kWireV4_00, 4207, 4207},
    {41, kWireV1_50, 198, 198},    {41, kWireV4_60, 10, 198},
    // Other message layouts.
    {96, kWireV1_41, 314, 314},    {103, kWireV2_50, 1112, 1112}, {104, kWireV2_50, 8276, 8276},
    {106, kWireV1_41, 100, 100},   {106, kWireV2_50, 144, 144},   {107, kWireV1_41, 40, 144},
    {107, kWireV2_50, 144, 144},   {108, kWireV1_41, 297, 361},   {108, kWireV2_50, 357, 357},
};

TEST(WireRecordLayoutsTest, SizesMatchTheTables) {
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " version index " << c.version);
    const Bytes zero_flat(c.flat, 0);
    size_t flat_len = 0;
    size_t wire_len = 0;
    ASSERT_EQ(GetWireMessagePackSizes(Cell(c.type, c.version), zero_flat, 0, &flat_len, &wire_len),
              kWireOk);
    EXPECT_EQ(flat_len, c.flat);
    EXPECT_EQ(wire_len, c.wire);
    const Bytes zero_wire(c.wire, 0);
    ASSERT_EQ(
        GetWireMessageUnpackSizes(Cell(c.type, c.version), zero_wire, 0, &wire_len, &flat_len),
        kWireOk);
    EXPECT_EQ(flat_len, c.flat);
    EXPECT_EQ(wire_len, c.wire);
    // A whole walk agrees with the size passes and stays inside the exact buffers.
    Bytes flat(c.flat);
    size_t used = 0;
    size_t written = 0;
    EXPECT_EQ(UnpackWireMessageExact(Cell(c.type, c.version), zero_wire, 0, flat, &used, &written),
              kWireOk);
    // Packing the decoded record gives the same wire bytes back.
    Bytes again(c.wire + 1);
    ASSERT_EQ(PackWireMessage(Cell(c.type, c.version), flat, 0, again, &used, &written), kWireOk);
    again.resize(written);
    if (c.zeros_pack_back) {
      EXPECT_EQ(again, zero_wire);
    } else {
      EXPECT_EQ(again.size(), zero_wire.size());
    }
    if (c.wire > 0) {
      const std::span<const uint8_t> cut(zero_wire.data(), c.wire - 1);
      EXPECT_EQ(UnpackWireMessage(Cell(c.type, c.version), cut, 0, flat, &used, &written),
                kWireErrTruncated);
    }
  }
}

// Cut and garbage input never reads past the received bytes (run under a sanitizer to see
// it): every walk either fits or stops with the truncation code.
TEST(WireRecordLayoutsTest, CutAndGarbageInputStaysInsideTheBuffer) {
  for (const SizeCase& c : kSizes) {
    SCOPED_TRACE(testing::Message() << "type " << c.type << " version index " << c.version);
    for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
      for (size_t len : {size_t{0}, size_t{1}, c.wire / 2, c.wire > 0 ? c.wire - 1 : 0, c.wire}) {
        const std::vector<uint8_t> wire(len, fill);  // exactly |len| bytes on the heap
        Bytes flat(c.flat);
        size_t used = 0;
        size_t written = 0;
        const int rc = UnpackWireMessage(Cell(c.type, c.version), wire, 0, flat, &used, &written);
        EXPECT_TRUE(rc == kWireOk || rc == kWireErrTruncated) << "rc " << rc << " len " << len;
        EXPECT_LE(used, len);
        EXPECT_LE(written, c.flat);
      }
    }
  }
}

// A table built from the same rows as the code cannot catch a wrong row: every field table
// must have its sizes written by hand above.
TEST(WireRecordLayoutsTest, EveryFieldTableHasAHandWrittenSize) {
  for (int type = 0; type < kWireMessageTypeCount; ++type) {
    for (int v = 0; v < kWireVersionCount; ++v) {
      const WireMessageDescriptor* d = WireDescriptorCell(type, v);
      if (d == nullptr || d->fields == nullptr || d->message_type != type ||
          d->version_index != v) {
        continue;  // empty, hand-written or another cell's layout
      }
      bool listed = false;
      for (const SizeCase& c : kSizes) {
        listed = listed || (c.type == type && c.version == v);
      }
      EXPECT_TRUE(listed) << "type " << type << " version index " << v;
    }
  }
}

TEST(WireRecordLayoutsTest, TerminatedNarrowingOfType18) {
  Bytes flat(133, 0);
  std::memset(flat.data(), 'q', 40);
  const Bytes wire = Pack(18, kWireV1_50, flat, 33);
  EXPECT_EQ(std::string(wire.begin(), wire.begin() + 28), std::string(28, 'q'));
  EXPECT_EQ(wire[28], 0);
  Bytes in(33, 'r');
  const Bytes back = Unpack(18, kWireV1_50, in, 133);
  EXPECT_EQ(std::string(back.begin(), back.begin() + 28), std::string(28, 'r'));
  for (size_t i = 28; i < 129; ++i) {
    ASSERT_EQ(back[i], 0) << i;
  }
}

TEST(WireRecordLayoutsTest, StationRecordByteOrderFollowsTheLayout) {
  Bytes le(147, 0);
  Bytes be(147, 0);
  le[129] = 0x10;  // MaxViolCount 16, host order
  be[132] = 0x10;  // big-endian
  le[141] = 0x02;  // Expdt low byte ...
  be[144] = 0x02;
  EXPECT_EQ(Unpack(19, kWireV1_41, le, 147), Unpack(19, kWireV1_50, be, 147));
}

TEST(WireRecordLayoutsTest, AreaRecordOptionsAndVariableName) {
  Bytes wire150(131, 0);
  Bytes flat = Unpack(21, kWireV1_50, wire150, 135);
  EXPECT_EQ(flat[131] | flat[132] | flat[133] | flat[134], 0) << "Options absent: zero";
  const Bytes wire500 = {'a', 'b', 'c', 0, 0x00, 0x07, 0, 0, 0, 9};
  size_t used = 0;
  flat = Unpack(21, kWireV5_00, wire500, 135, 0xEE, &used);
  EXPECT_EQ(used, 10u);
  EXPECT_EQ(flat[129], 7) << "WSSecurityLevel follows the name's NUL";
  EXPECT_EQ(flat[131], 9);
}

TEST(WireRecordLayoutsTest, FileHeaderConversions) {
  {
    SCOPED_TRACE("1.41: 32-bit sizes sign-extended, no name");
    Bytes wire(160, 0);
    std::memset(wire.data(), 0xFF, 4);
    const Bytes flat = Unpack(97, kWireV1_41, wire, 437);
    WireFileHeader h;
    std::memcpy(&h, flat.data(), sizeof(h));
    EXPECT_EQ(Val(h.i64DataLength), -1);
    EXPECT_EQ(h.szFileName[0], 0);
    EXPECT_EQ(h.szFileName[260], 0);
    EXPECT_EQ(Val(h.iSymAlgId), 3) << "chosen as for 1.50: a legacy key";
    EXPECT_EQ(Val(h.iHashAlgId), 1);
    WireFileHeader out{};
    out.i64DataLength = 5000000000;
    const Bytes sent =
        Pack(97, kWireV1_41, Bytes(WireAsBytes(out).begin(), WireAsBytes(out).end()), 160);
    EXPECT_EQ(sent[0] | sent[1] << 8 | sent[2] << 16 | static_cast<uint32_t>(sent[3]) << 24,
              705032704u);
  }
  {
    SCOPED_TRACE("2.50: a name without NUL keeps 260 bytes and a NUL");
    Bytes wire(437, 0);
    std::memset(wire.data() + 168, 'n', 261);
    const Bytes flat = Unpack(97, kWireV2_50, wire, 437);
    EXPECT_EQ(flat[168 + 259], 'n');
    EXPECT_EQ(flat[168 + 260], 0);
  }
  {
    SCOPED_TRACE("1.50: the algorithm ids are 3 and 1, the key travels in 16 bytes");
    Bytes wire(321, 0);
    wire[8] = 0xAB;
    const Bytes flat = Unpack(97, kWireV1_50, wire, 437, 0x5A);
    WireFileHeader h;
    std::memcpy(&h, flat.data(), sizeof(h));
    EXPECT_EQ(Val(h.iSymAlgId), 3);
    EXPECT_EQ(Val(h.iHashAlgId), 1);
    EXPECT_EQ(h.FileKey[0], 0xAB);
    EXPECT_EQ(h.FileKey[16], 0x5A) << "plain narrowing leaves the rest of the key";
  }
}

TEST(WireRecordLayoutsTest, NarrowBlocksAndDefaults) {
  {
    SCOPED_TRACE("open-file handle 2.50: 68 bytes, then zeros");
    const Bytes flat = Unpack(46, kWireV2_50, Bytes(68, 0x77), 134);
    EXPECT_EQ(flat[67], 0x77);
    EXPECT_EQ(flat[68], 0);
    EXPECT_EQ(flat[133], 0);
  }
  {
    SCOPED_TRACE("backup file 1.60: i64FileSize 0");
    const Bytes flat = Unpack(47, kWireV1_60, Bytes(267, 0), 275);
    EXPECT_EQ(Bytes(flat.begin() + 267, flat.end()), Bytes(8, 0));
  }
  {
    SCOPED_TRACE("file trailer 1.60 fills 20 bytes of digest and signature");
    Bytes wire(124, 0x33);
    const Bytes flat = Unpack(98, kWireV1_60, wire, 212, 0xEE);
    EXPECT_EQ(flat[19], 0x33);
    EXPECT_EQ(flat[20], 0xEE);
    EXPECT_EQ(flat[64 + 19], 0x33);
    EXPECT_EQ(flat[64 + 20], 0xEE);
  }
  {
    SCOPED_TRACE("safe event 4.0: 1001-byte event data, version and options 0");
    Bytes wire(1180, 'e');
    const Bytes flat = Unpack(58, kWireV4_00, wire, 4387, 0xEE);
    const size_t data = 4387 - 4000;
    EXPECT_EQ(flat[data + 999], 'e');
    EXPECT_EQ(flat[data + 1000], 0);
    EXPECT_EQ(flat[data + 1001], 0xEE) << "plain narrowing leaves the rest";
    EXPECT_EQ(Bytes(flat.begin() + 16, flat.begin() + 20), Bytes(4, 0)) << "iEventVersion";
  }
  {
    SCOPED_TRACE("LDAP directory 4.60: options 0, hop limit -1");
    const Bytes flat = Unpack(66, kWireV4_60, Bytes(2735, 0), 3106);
    const size_t options = 3106 - 261 - 4 - 4;
    EXPECT_EQ(Bytes(flat.begin() + options, flat.begin() + options + 4), Bytes(4, 0));
    EXPECT_EQ(Bytes(flat.begin() + options + 4, flat.begin() + options + 8), Bytes(4, 0xFF));
  }
  {
    SCOPED_TRACE("user record 4.60: user type -1, new texts empty");
    const Bytes flat = Unpack(71, kWireV4_60, Bytes(8072, 0), 15534);
    const size_t type_id = 15534 - 4000 - 1024 - 4;
    EXPECT_EQ(Bytes(flat.begin() + type_id, flat.begin() + type_id + 4), Bytes(4, 0xFF));
    EXPECT_EQ(flat[type_id + 4], 0);
  }
  {
    SCOPED_TRACE("type 53 from 2.0 is empty");
    size_t used = 9;
    Unpack(53, kWireV2_00, Bytes{1, 2, 3}, 0, 0, &used);
    EXPECT_EQ(used, 0u);
  }
  {
    SCOPED_TRACE("LDAP profile 4.0: the last attribute is empty");
    const Bytes flat = Unpack(64, kWireV4_00, Bytes(5248, 'p'), 5376);
    EXPECT_EQ(flat[5247 - 1], 'p');
    EXPECT_EQ(flat[5248], 0);
  }
}

TEST(WireRecordLayoutsTest, AccessLevelPassesTheFlagMappingAt450) {
  const Bytes wire = {0, 0, 0, 2, 0, 1, 0, 0, 0, 0, 0, 0, 0, 5};
  const Bytes flat = Unpack(70, kWireV4_50, wire, 18);
  const uint32_t level = flat[0] | flat[1] << 8 | flat[2] << 16 | flat[3] << 24;
  EXPECT_EQ(level, 0x2u | 0x800u | 0x400u | 0x400000u);
  EXPECT_EQ(Unpack(70, kWireV5_00, wire, 18)[0], 2) << "from 5.0 the word is taken unchanged";
  // Packing for 4.50 maps back, keeping 0x400 (the keep switch of this layout).
  Bytes out_flat(18, 0);
  out_flat[1] = 0x04;  // 0x400
  const Bytes sent = Pack(70, kWireV4_50, out_flat, 14);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 4), (Bytes{0, 0, 0x04, 0x01}));
}

TEST(WireRecordLayoutsTest, CountedLayouts) {
  const BINVERSIONINFO v = {5, 0, 0, 0};
  size_t used = 0;
  size_t written = 0;
  {
    SCOPED_TRACE("certificate record: count 5 is 9 bytes");
    const Bytes wire = {0, 0, 0, 5, 'a', 'b', 'c', 'd', 'e'};
    Bytes flat(9);
    ASSERT_EQ(UnpackWireMessageExact(Cell(55, kWireV3_50), wire, 0, flat, &used, &written),
              kWireOk);
    EXPECT_EQ(flat[0], 5) << "count held in host order";
    EXPECT_EQ(written, 9u);
    for (const Bytes& bad : {Bytes{0, 0, 0, 6, 'a', 'b', 'c', 'd', 'e'},
                             Bytes{0xFF, 0xFF, 0xFF, 0xFF, 'a'}, Bytes{0, 0, 0}}) {
      EXPECT_EQ(UnpackWireMessage(Cell(55, kWireV3_50), bad, 0, flat, &used, &written),
                kWireErrTruncated);
    }
  }
  {
    SCOPED_TRACE("offset table chunk: 8 + 16 bytes per pair");
    const WireMessageDescriptor* d = nullptr;
    ASSERT_EQ(FindWireMessageDescriptor(kWireTypeOffsetTableChunk, &v, &d), kWireOk);
    size_t flat_len = 0;
    size_t wire_len = 0;
    ASSERT_EQ(GetWireMessagePackSizes(d, {}, 30, &flat_len, &wire_len), kWireOk);
    EXPECT_EQ(wire_len, 488u);
    ASSERT_EQ(GetWireMessagePackSizes(d, {}, 0, &flat_len, &wire_len), kWireOk);
    EXPECT_EQ(wire_len, 8u);
    Bytes flat(488);
    EXPECT_EQ(UnpackWireMessage(d, Bytes(487, 0), 30, flat, &used, &written), kWireErrTruncated);
  }
  {
    SCOPED_TRACE("plain tail: count bytes");
    const WireMessageDescriptor* d = nullptr;
    ASSERT_EQ(FindWireMessageDescriptor(kWireTypePlainTail, &v, &d), kWireOk);
    Bytes flat(3);
    EXPECT_EQ(UnpackWireMessageExact(d, Bytes{1, 2, 3}, 3, flat, &used, &written), kWireOk);
    EXPECT_EQ(flat, (Bytes{1, 2, 3}));
  }
}

TEST(WireRecordLayoutsTest, VersionRecordRepairsTheOld141Form) {
  struct {
    Bytes wire;
    BINVERSIONINFO stored;
  } const kCases[] = {
      {{41, 0, 1, 0, 154, 0, 0, 0}, {1, 41, 0, 154}},
      {{41, 0, 1, 0, 123, 0, 0, 0}, {1, 41, 0, 123}},
      {{41, 0, 1, 0, 155, 0, 0, 0}, {41, 1, 155, 0}},
      {{12, 0, 2, 0, 0, 0, 70, 0}, {12, 2, 0, 70}},
  };
  for (const auto& c : kCases) {
    BINVERSIONINFO v{};
    size_t used = 0;
    size_t written = 0;
    ASSERT_EQ(
        UnpackWireMessageExact(Cell(93, kWireV1_41), c.wire, 0, WireAsBytes(v), &used, &written),
        kWireOk);
    EXPECT_EQ(BinVersionCompare(v, c.stored), 0);
    EXPECT_EQ(v.revision, c.stored.revision);
  }
  const BINVERSIONINFO repaired = {1, 41, 0, 154};
  Bytes out(8);
  size_t read = 0;
  size_t written = 0;
  ASSERT_EQ(PackWireMessage(Cell(93, kWireV1_41), WireAsBytes(repaired), 0, out, &read, &written),
            kWireOk);
  EXPECT_EQ(out, (Bytes{1, 0, 41, 0, 0, 0, 154, 0}));
}

TEST(WireRecordLayoutsTest, LogonMessages) {
  size_t used = 0;
  size_t written = 0;
  {
    SCOPED_TRACE("logon reply header: key material by version, separator cut to four");
    Bytes wire(72, 0);
    std::memcpy(wire.data() + 32, "abcde", 5);
    WireLogonReplyHeader h;
    std::memset(&h, 0x42, sizeof(h));
    ASSERT_EQ(UnpackWireMessage(Cell(94, kWireV2_50), wire, 0, WireAsBytes(h), &used, &written),
              kWireOk);
    EXPECT_EQ(used, 72u);
    EXPECT_STREQ(h.szSeparator, "abcd");
    EXPECT_EQ(h.KeyMaterial[63], 0x42) << "2.50 leaves the key material";
    ASSERT_EQ(UnpackWireMessage(Cell(94, kWireV3_10), wire, 0, WireAsBytes(h), &used, &written),
              kWireOk);
    EXPECT_EQ(h.KeyMaterial[63], 0) << "3.10 zeroes it";
  }
  {
    SCOPED_TRACE("seal settings at the front of the logon reply header are big-endian");
    Bytes wire(136, 0);
    wire[3] = 7;
    wire[7] = 2;
    wire[8] = 1;
    wire[24] = 9;  // vault version major, host order
    WireLogonReplyHeader h;
    ASSERT_EQ(
        UnpackWireMessageExact(Cell(94, kWireV3_50), wire, 0, WireAsBytes(h), &used, &written),
        kWireOk);
    EXPECT_EQ(Val(h.SealSettings.iCipherAlgId), 7);
    EXPECT_EQ(Val(h.SealSettings.iHashAlgId), 2);
    EXPECT_EQ(Val(h.SealSettings.bSealKind), 1);
    EXPECT_EQ(Val(h.VaultVersion.major), 9);
  }
  {
    SCOPED_TRACE("re-authentication result 1.41: 16 key bytes, the rest kept");
    Bytes wire(17, 0x01);
    wire[16] = 8;
    WireReauthenticationResult r;
    std::memset(&r, 0x42, sizeof(r));
    ASSERT_EQ(
        UnpackWireMessageExact(Cell(99, kWireV1_41), wire, 0, WireAsBytes(r), &used, &written),
        kWireOk);
    EXPECT_EQ(r.SessionKey[15], 0x01);
    EXPECT_EQ(r.SessionKey[16], 0x42);
    EXPECT_EQ(r.bReason, 8);
  }
  {
    SCOPED_TRACE("a RADIUS password of 300 characters travels as 255 and a NUL");
    WireRadiusLogonData m;
    std::memset(&m, 'p', sizeof(m));
    Bytes wire(356);
    ASSERT_EQ(PackWireMessage(Cell(113, kWireV3_50), WireAsBytes(m), 0, wire, &used, &written),
              kWireOk);
    EXPECT_EQ(wire[254], 'p');
    EXPECT_EQ(wire[255], 0);
    EXPECT_EQ(wire[355], 0);
  }
}

}  // namespace
