#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseType.h"

#include <gtest/gtest.h>

#include <vector>

#include "nimbrageneric/NimbraSedes/NBVOutputFieldBaseTypeReference.h"
#include "nimbrageneric/NimbraSedes/NBVOutputFieldTimeT32.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecord.h"
#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr BINVERSIONINFO kPeer = {10, 1, 0, 0};

// One scalar case: the value, its wire bytes and its flat (host-layout) bytes.
template <typename Field>
struct ScalarCase {
  typename Field::ValueType value;
  Bytes wire;
  Bytes flat;
};

// Checks all three directions of one kind: Deserialize and DirectFlatten of the wire bytes,
// Serialize of the value, and that each takes exactly the wire bytes from an exact-size block.
template <typename Field>
void CheckScalar(const ScalarCase<Field>& c) {
  SCOPED_TRACE("wire " + HexOf(c.wire));
  Field field;
  const ExactBytes received(c.wire, c.wire.size());
  EXPECT_EQ(field.Deserialize(&kPeer, received.span()), c.wire.size());
  EXPECT_EQ(field.GetValue(), c.value);

  Bytes flat(c.flat.size(), 0xCC);
  uint64_t consumed = 0;
  uint64_t produced = 0;
  EXPECT_EQ(field.DirectFlatten(&kPeer, received.span(), flat, consumed, produced), 0);
  EXPECT_EQ(consumed, c.wire.size());
  EXPECT_EQ(produced, c.flat.size());
  EXPECT_EQ(flat, c.flat);

  Field writer;
  writer.SetValue(c.value);
  EXPECT_EQ(writer.Serialize(&kPeer, {}), c.wire.size());
  Bytes wire(c.wire.size(), 0xCC);
  EXPECT_EQ(writer.Serialize(&kPeer, wire), c.wire.size());
  EXPECT_EQ(wire, c.wire);
}

TEST(NBVOutputFieldBaseTypeTest, ByteOrderOfEveryKind) {
  CheckScalar<NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0>>(
      {258, {0x00, 0x00, 0x01, 0x02}, {0x02, 0x01, 0x00, 0x00}});
  CheckScalar<NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0>>(
      {-2, {0xFF, 0xFF, 0xFF, 0xFE}, {0xFE, 0xFF, 0xFF, 0xFF}});
  CheckScalar<NBVOutputFieldBaseType<uint32_t, VERSION_3_10, 0>>(
      {0x80000001u, {0x80, 0x00, 0x00, 0x01}, {0x01, 0x00, 0x00, 0x80}});
  // Protocol long, host order: little-endian on the wire, unchanged in the flat buffer.
  CheckScalar<NBVOutputFieldBaseType<int32_t, VERSION_3_10, 1>>(
      {258, {0x02, 0x01, 0x00, 0x00}, {0x02, 0x01, 0x00, 0x00}});
  CheckScalar<NBVOutputFieldBaseType<int16_t, VERSION_3_10, 0>>(
      {0x1234, {0x12, 0x34}, {0x34, 0x12}});
  CheckScalar<NBVOutputFieldBaseType<int16_t, VERSION_3_10, 1>>(
      {0x1234, {0x34, 0x12}, {0x34, 0x12}});
  CheckScalar<NBVOutputFieldBaseType<int16_t, VERSION_3_10, 0>>({-1, {0xFF, 0xFF}, {0xFF, 0xFF}});
  CheckScalar<NBVOutputFieldBaseType<uint16_t, VERSION_3_50, 0>>(
      {0xABCD, {0xAB, 0xCD}, {0xCD, 0xAB}});
  // Signed 64-bit values are big-endian; unsigned ones travel as they lie on the host.
  CheckScalar<NBVOutputFieldBaseType<int64_t, VERSION_ANY, 0>>(
      {256, {0, 0, 0, 0, 0, 0, 0x01, 0x00}, {0x00, 0x01, 0, 0, 0, 0, 0, 0}});
  CheckScalar<NBVOutputFieldBaseType<int64_t, VERSION_ANY, 0>>(
      {1, {0, 0, 0, 0, 0, 0, 0, 0x01}, {0x01, 0, 0, 0, 0, 0, 0, 0}});
  CheckScalar<NBVOutputFieldBaseType<uint64_t, VERSION_ANY, 0>>(
      {uint64_t{1} << 56, {0, 0, 0, 0, 0, 0, 0, 0x01}, {0, 0, 0, 0, 0, 0, 0, 0x01}});
  CheckScalar<NBVOutputFieldBaseType<uint64_t, VERSION_9_60, 0>>(
      {256, {0x00, 0x01, 0, 0, 0, 0, 0, 0}, {0x00, 0x01, 0, 0, 0, 0, 0, 0}});
  CheckScalar<NBVOutputFieldBaseType<char, VERSION_3_10, 0>>({'A', {0x41}, {0x41}});
  CheckScalar<NBVOutputFieldBaseType<uint8_t, VERSION_6_00, 0>>({0xFE, {0xFE}, {0xFE}});
}

TEST(NBVOutputFieldBaseTypeTest, TimeTravelsAsLow32BitsAndIsZeroExtended) {
  using Time = NBVOutputFieldTimeT32<VERSION_3_10, 0>;
  CheckScalar<Time>({42, {0x00, 0x00, 0x00, 0x2A}, {0x2A, 0, 0, 0, 0, 0, 0, 0}});
  CheckScalar<Time>({4294967295, {0xFF, 0xFF, 0xFF, 0xFF}, {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0}});
  CheckScalar<Time>({2147483648, {0x80, 0x00, 0x00, 0x00}, {0x00, 0x00, 0x00, 0x80, 0, 0, 0, 0}});

  // The high half is not sent.
  Time time;
  time.SetValue((int64_t{1} << 32) + 5);
  Bytes wire(4);
  EXPECT_EQ(time.Serialize(&kPeer, wire), 4u);
  EXPECT_EQ(wire, (Bytes{0x00, 0x00, 0x00, 0x05}));
  EXPECT_EQ(time.GetNativeSize(), 8u);
  EXPECT_EQ(time.GetWireSize(), 4u);
}

TEST(NBVOutputFieldBaseTypeTest, BoolKeepsTheReceivedByte) {
  NBVOutputFieldBaseType<bool, VERSION_7_00, 0> two;
  NBVOutputFieldBaseType<bool, VERSION_7_00, 0> one;
  const Bytes wire_two = {0x02};
  const Bytes wire_one = {0x01};
  two.Deserialize(&kPeer, wire_two);
  one.Deserialize(&kPeer, wire_one);
  EXPECT_EQ(two.GetRawValue(), 0x02);
  EXPECT_TRUE(two.GetValue());
  EXPECT_FALSE(two.IsEqual(one));
  EXPECT_TRUE(two.IsNotEqual(one));

  Bytes echoed(1);
  two.Serialize(&kPeer, echoed);
  EXPECT_EQ(echoed, wire_two);
  Bytes flat(1);
  uint64_t consumed = 0;
  uint64_t produced = 0;
  two.DirectFlatten(&kPeer, wire_two, flat, consumed, produced);
  EXPECT_EQ(flat, wire_two);
}

TEST(NBVOutputFieldBaseTypeTest, SizePassesWriteNothing) {
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> field;
  field.SetValue(7);
  EXPECT_EQ(field.Serialize(&kPeer, {}), 4u);
  EXPECT_EQ(field.Deserialize(&kPeer, {}), 4u);
  EXPECT_EQ(field.GetValue(), 7);
  EXPECT_EQ((NBVOutputFieldTimeT32<VERSION_3_10, 0>().Serialize(&kPeer, {})), 4u);

  const Bytes wire = {0, 0, 0, 9};
  uint64_t consumed = 0;
  uint64_t produced = 0;
  EXPECT_EQ(field.DirectFlatten(&kPeer, wire, {}, consumed, produced), 0);
  EXPECT_EQ(consumed, 4u);
  EXPECT_EQ(produced, 4u);
  EXPECT_EQ(field.GetValue(), 7) << "DirectFlatten leaves the field's value";

  field.MarkAsSource();
  field.Reset();
  EXPECT_EQ(field.GetValue(), 0);
  EXPECT_EQ(field.GetSource(), nullptr);
}

// A record that owns the fields, so that failures name it.
inline constexpr char kHolderName[] = "HolderOutput";
class Holder : public NBVOutputRecord<7, kHolderName> {
 public:
  Holder() {
    AddField(count, "Count");
    AddField(options, "Options");
    AddReference(options_3_10, options, "Options_3_10");
  }
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> count;
  NBVOutputFieldBaseType<uint32_t, VERSION_7_00, 0> options;
  NBVOutputFieldBaseTypeReference<int16_t, VERSION_3_10, uint32_t> options_3_10;
};

TEST(NBVOutputFieldBaseTypeTest, ShortReferenceSignExtendsIntoItsMainField) {
  Holder holder;
  const Bytes minus_two = {0xFF, 0xFE};
  EXPECT_EQ(holder.options_3_10.Deserialize(&kPeer, minus_two), 2u);
  EXPECT_EQ(holder.options.GetValue(), 4294967294u);

  Bytes flat(4);
  uint64_t consumed = 0;
  uint64_t produced = 0;
  holder.options_3_10.DirectFlatten(&kPeer, minus_two, flat, consumed, produced);
  EXPECT_EQ(flat, (Bytes{0xFE, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(consumed, 2u);
  EXPECT_EQ(produced, 4u);

  holder.options.SetValue(0x00010005);
  Bytes wire(2);
  EXPECT_EQ(holder.options_3_10.Serialize(&kPeer, wire), 2u);
  EXPECT_EQ(wire, (Bytes{0x00, 0x05}));

  holder.options_3_10.Reset();
  EXPECT_EQ(holder.options.GetValue(), 0x00010005u) << "a reference resets only its mark";
  EXPECT_FALSE(holder.options_3_10.IsNotEqual(holder.options_3_10));
}

TEST(NBVOutputFieldBaseTypeTest, BoundsNameTheRecordAndTheField) {
  Holder holder;
  uint64_t consumed = 99;
  uint64_t produced = 99;
  std::string reason = ExpectProtocolFailure(
      "GXRPT072E", [&] { holder.count.DirectFlatten(&kPeer, {}, {}, consumed, produced); });
  EXPECT_NE(reason.find("[HolderOutput] field [Count]"), std::string::npos) << reason;
  EXPECT_EQ(consumed, 99u);
  EXPECT_EQ(produced, 99u);
  reason = ExpectProtocolFailure(
      "GXRPT072E", [&] { holder.options_3_10.DirectFlatten(&kPeer, {}, {}, consumed, produced); });
  EXPECT_NE(reason.find("[HolderOutput] field [Options_3_10]"), std::string::npos) << reason;

  // Three of four bytes received: refused, nothing read past them, nothing changed.
  const ExactBytes short_source({0x00, 0x00, 0x01}, 3);
  holder.count.SetValue(5);
  reason = ExpectProtocolFailure("GXRPT075E",
                                 [&] { holder.count.Deserialize(&kPeer, short_source.span()); });
  EXPECT_NE(reason.find("[HolderOutput] field [Count]"), std::string::npos) << reason;
  EXPECT_EQ(holder.count.GetValue(), 5);
  ExpectProtocolFailure("GXRPT076E", [&] {
    holder.count.DirectFlatten(&kPeer, short_source.span(), {}, consumed, produced);
  });
  EXPECT_EQ(consumed, 99u);
  const ExactBytes one_byte({0xFF}, 1);
  ExpectProtocolFailure("GXRPT075E",
                        [&] { holder.options_3_10.Deserialize(&kPeer, one_byte.span()); });

  // A flat buffer or a destination with no room for the value.
  const Bytes wire = {0, 0, 0, 1};
  Bytes small(3);
  ExpectProtocolFailure(
      "GXRPT076E", [&] { holder.count.DirectFlatten(&kPeer, wire, small, consumed, produced); });
  ExpectProtocolFailure("GXRPT073E", [&] { holder.count.Serialize(&kPeer, small); });
}

TEST(NBVOutputFieldBaseTypeTest, ReadFromOutputBufferFollowsRelevance) {
  Holder holder;
  const BINVERSIONINFO old_peer = {5, 0, 0, 0};
  const Bytes flat = {0x05, 0x00, 0x00, 0x00, 0xFE, 0xFF, 0xFF, 0xFF};
  std::span<const uint8_t> cursor = flat;
  EXPECT_EQ(holder.count.ReadFromOutputBuffer(&old_peer, cursor), 5);
  // The 7.00 main field is relevant for 5.00 because an alternative names it.
  EXPECT_EQ(holder.options.ReadFromOutputBuffer(&old_peer, cursor), 4294967294u);
  EXPECT_TRUE(cursor.empty());

  // Not relevant: 0, and the cursor stays.
  NBVOutputFieldBaseType<int32_t, VERSION_9_60, 0> newer;
  const BINVERSIONINFO peer_9_50 = {9, 50, 0, 0};
  std::span<const uint8_t> start = flat;
  EXPECT_EQ(newer.ReadFromOutputBuffer(&peer_9_50, start), 0);
  EXPECT_EQ(start.size(), flat.size());

  // An entry cut short by the end of the flat buffer.
  std::span<const uint8_t> tail = std::span<const uint8_t>(flat).subspan(6);
  ExpectProtocolFailure("GXRPT075E", [&] { holder.count.ReadFromOutputBuffer(&kPeer, tail); });
  EXPECT_EQ(tail.size(), 2u);
}

TEST(NBVOutputFieldBaseTypeTest, ReverseBytes) {
  const struct {
    Bytes in;
    Bytes out;
  } cases[] = {
      {{}, {}},
      {{0x01}, {0x01}},
      {{0x01, 0x02, 0x03}, {0x03, 0x02, 0x01}},
      {{0x01, 0x02, 0x03, 0x04}, {0x04, 0x03, 0x02, 0x01}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(HexOf(c.in));
    Bytes bytes = c.in;
    const uint64_t count = bytes.size();
    NBVReverseBytes(bytes.data(), count);
    EXPECT_EQ(bytes, c.out);
  }
}

}  // namespace
