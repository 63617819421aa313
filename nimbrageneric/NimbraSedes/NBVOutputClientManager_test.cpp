#include "nimbrageneric/NimbraSedes/NBVOutputClientManager.h"

#include <gtest/gtest.h>

#include <vector>

#include "keywords/WireMessage.h"
#include "nimbrageneric/NimbraSedes/NBVOutputRecord.h"
#include "nimbrageneric/NimbraSedes/NBVTestSupport.h"

namespace {

using Bytes = std::vector<uint8_t>;
constexpr BINVERSIONINFO kPeer = {10, 1, 0, 0};

inline constexpr char kFilesName[] = "TestFilesOutput";
class TestFilesOutput : public NBVOutputRecord<12, kFilesName> {
 public:
  TestFilesOutput() {
    AddField(count, "Count");
    AddField(port, "Port");
  }
  NBVOutputFieldBaseType<int32_t, VERSION_ANY, 0> count;
  NBVOutputFieldBaseType<uint16_t, VERSION_3_50, 0> port;
};

inline constexpr char kSizeName[] = "TestSizeOutput";
class TestSizeOutput : public NBVOutputRecord<41, kSizeName> {
 public:
  TestSizeOutput() { AddField(size, "Size"); }
  NBVOutputFieldBaseType<int64_t, VERSION_ANY, 0> size;
};

// A record of no header and no field: it takes nothing of the block.
inline constexpr char kEmptyName[] = "TestEmptyOutput";
class TestEmptyOutput : public NBVOutputRecord<0, kEmptyName> {};

int g_created = 0;
NBVOutputRecordBase* CreateTestRecord(int32_t id) {
  ++g_created;
  switch (id) {
    case 77:
      return new TestEmptyOutput();
    case 12:
      return new TestFilesOutput();
    case 41:
      return new TestSizeOutput();
    default:
      return nullptr;
  }
}

struct Item {
  int32_t item;
  int32_t type;
  Bytes data;
};
std::vector<Item> g_items;
int CollectItem(int32_t item, int32_t type, const uint8_t* data, int32_t len, void* context) {
  EXPECT_EQ(context, &g_items);
  g_items.push_back({item, type, Bytes(data, data + len)});
  return 0;
}

class NBVOutputClientManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
    g_created = 0;
    g_items.clear();
  }
};

int32_t Le32(const Bytes& b, size_t at) {
  return static_cast<int32_t>(b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) |
                              (static_cast<uint32_t>(b[at + 3]) << 24));
}

TEST_F(NBVOutputClientManagerTest, OneRecordObjectPerTypeAndTheLastIdCache) {
  NBVOutputClientManager manager(nullptr, &CreateTestRecord);
  const Bytes r12 = {0, 0, 0, 12};
  const Bytes r41 = {0, 0, 0, 41};
  const Bytes r8 = {0, 0, 0, 8};
  NBVOutputRecordBase* first = manager.GetRecord(r12);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(manager.GetRecord(r12), first);
  EXPECT_EQ(manager.GetRecord(r12), first);
  EXPECT_EQ(g_created, 1);
  NBVOutputRecordBase* second = manager.GetRecord(r41);
  EXPECT_EQ(manager.GetRecord(r12), first);
  EXPECT_EQ(manager.GetRecord(r41), second);
  EXPECT_EQ(g_created, 2) << "alternating ids answer from the map";
  // A type without a class is cached as such too.
  EXPECT_EQ(manager.GetRecord(r8), nullptr);
  EXPECT_EQ(manager.GetRecord(r8), nullptr);
  EXPECT_EQ(g_created, 3);
  EXPECT_EQ(manager.GetRecordCount(), 2u);
}

TEST_F(NBVOutputClientManagerTest, MeasureThenDecodeWithIndex) {
  const Bytes block = LoadNBVVector("output_block_mixed.hex");
  NBVOutputClientManager manager(nullptr, &CreateTestRecord);
  BINVERSIONINFO peer = kPeer;
  int32_t taken = 0;
  int32_t flat = 0;
  int32_t largest = 0;
  ASSERT_EQ(manager.MeasureRecords(&peer, block, 5, taken, flat, largest, 0), 0);
  EXPECT_EQ(taken, static_cast<int32_t>(block.size()));
  // Flat data 6 + 8 + 6 + 8 + 6, and five index entries.
  EXPECT_EQ(flat, 34 + 5 * 8);
  EXPECT_EQ(largest, 8);
  EXPECT_EQ(g_created, 3) << "two classes and one legacy id";

  Bytes output(flat, 0xCC);
  int32_t decoded_flat = 0;
  ASSERT_EQ(manager.DecodeRecords(&kPeer, block, 5, output, taken, decoded_flat, 0, true, nullptr,
                                  nullptr),
            0);
  EXPECT_EQ(taken, static_cast<int32_t>(block.size()));
  EXPECT_EQ(decoded_flat, flat);
  const int32_t expected_index[5][2] = {{12, 0}, {41, 6}, {12, 14}, {117, 20}, {12, 28}};
  for (int i = 0; i < 5; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Le32(output, i * 8), expected_index[i][0]);
    EXPECT_EQ(Le32(output, i * 8 + 4), expected_index[i][1]);
  }
  const Bytes data(output.begin() + 40, output.end());
  const Bytes expected_data = {0x01, 0,    0,    0,    0x50, 0,        // record 12
                               0,    0x01, 0,    0,    0,    0, 0, 0,  // record 41
                               0x02, 0,    0,    0,    0x51, 0,        // record 12
                               0x00, 0x10, 0x5E, 0x5F, 0,    0, 0, 0,  // legacy 117, host order
                               0x03, 0,    0,    0,    0x52, 0};
  EXPECT_EQ(data, expected_data);
  EXPECT_EQ(g_created, 4) << "the legacy id was no longer the last one looked up";
}

TEST_F(NBVOutputClientManagerTest, DecodeWithoutIndexHandsEachRecordOver) {
  const Bytes block = LoadNBVVector("output_block_mixed.hex");
  NBVOutputClientManager manager(&CollectItem, &CreateTestRecord);
  Bytes output(8);
  int32_t taken = 0;
  int32_t flat = 0;
  TestFilesOutput target;
  ASSERT_EQ(
      manager.DecodeRecords(&kPeer, block, 2, output, taken, flat, 7, false, &g_items, &target), 0);
  EXPECT_EQ(taken, 22);
  EXPECT_EQ(flat, 0);
  ASSERT_EQ(g_items.size(), 2u);
  EXPECT_EQ(g_items[0].item, 7);
  EXPECT_EQ(g_items[0].type, 12);
  EXPECT_EQ(g_items[0].data, (Bytes{0x01, 0, 0, 0, 0x50, 0}));
  EXPECT_EQ(g_items[1].type, 41);
  EXPECT_EQ(g_items[1].data, (Bytes{0, 0x01, 0, 0, 0, 0, 0, 0}));
  // The target decoded the first record into its own fields (and the second as its own kind).
  EXPECT_EQ(target.m_iOutputId.GetValue(), 41);
}

TEST_F(NBVOutputClientManagerTest, BlocksCutShortOrTooSmallBuffersAreRefused) {
  const Bytes block = LoadNBVVector("output_block_mixed.hex");
  // Cut inside every record: a record with a class throws, a legacy one returns the code.
  for (size_t len = 0; len < block.size(); ++len) {
    SCOPED_TRACE("received " + std::to_string(len));
    const ExactBytes received(block, len);
    NBVOutputClientManager manager(nullptr, &CreateTestRecord);
    BINVERSIONINFO peer = kPeer;
    int32_t taken = 0;
    int32_t flat = 0;
    int32_t largest = 0;
    int rc = 0;
    try {
      rc = manager.MeasureRecords(&peer, received.span(), 5, taken, flat, largest, 0);
    } catch (const NBVaultProtocolBaseException& e) {
      EXPECT_EQ(e.GetMessageCode(), "GXRPT076E");
      continue;
    }
    EXPECT_NE(rc, 0);
    EXPECT_LE(taken, static_cast<int32_t>(len));
  }

  // An output buffer with no room for the index, or for the data.
  NBVOutputClientManager manager(nullptr, &CreateTestRecord);
  int32_t taken = 0;
  int32_t flat = 0;
  Bytes tiny(39);
  EXPECT_EQ(manager.DecodeRecords(&kPeer, block, 5, tiny, taken, flat, 0, true, nullptr, nullptr),
            kWireErrNoRoom);
  Bytes short_data(40 + 30);
  ExpectProtocolFailure("GXRPT076E", [&] {
    manager.DecodeRecords(&kPeer, block, 5, short_data, taken, flat, 0, true, nullptr, nullptr);
  });
  EXPECT_EQ(
      manager.DecodeRecords(&kPeer, block, -1, short_data, taken, flat, 0, true, nullptr, nullptr),
      kWireErrMalformed);
}

// A block whose records take none of its bytes cannot hold the count it states: it is refused at
// once, not read record by record up to that count.
TEST_F(NBVOutputClientManagerTest, RecordsThatTakeNothingOfTheBlockAreRefused) {
  const Bytes block = {0x00, 0x00, 0x00, 77};
  NBVOutputClientManager manager(nullptr, &CreateTestRecord);
  BINVERSIONINFO peer = kPeer;
  int32_t taken = 0;
  int32_t flat = 0;
  int32_t largest = 0;
  EXPECT_EQ(manager.MeasureRecords(&peer, block, 200000000, taken, flat, largest, 0),
            kWireErrMalformed);
  EXPECT_EQ(taken, 0);
  // One such record alone is no fault.
  EXPECT_EQ(manager.MeasureRecords(&peer, block, 1, taken, flat, largest, 0), 0);
}

TEST_F(NBVOutputClientManagerTest, LegacyTypeWithoutLayoutReturnsTheCode) {
  // Type 200 is out of the message range: no layout at all.
  const Bytes block = {0x00, 0x00, 0x00, 0xC8, 0x01, 0x02};
  NBVOutputClientManager manager(nullptr, &CreateTestRecord);
  BINVERSIONINFO peer = kPeer;
  int32_t taken = 0;
  int32_t flat = 0;
  int32_t largest = 0;
  EXPECT_EQ(manager.MeasureRecords(&peer, block, 1, taken, flat, largest, 0), kWireErrMalformed);
  EXPECT_EQ(taken, 4);
}

TEST_F(NBVOutputClientManagerTest, ServerCertificateBlockAnnouncesTheVersion) {
  // Message 56: a version of four 16-bit parts, in the binary message format's host order.
  const Bytes block = {0x00, 0x00, 0x00, 0x38, 0x0C, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00};
  NBVOutputClientManager manager(nullptr, &CreateTestRecord);
  BINVERSIONINFO peer = kPeer;
  int32_t taken = 0;
  int32_t flat = 0;
  int32_t largest = 0;
  ASSERT_EQ(manager.MeasureRecords(&peer, block, 1, taken, flat, largest,
                                   NBVOutputClientManager::kServerCertificateRequestCode),
            0);
  EXPECT_EQ(taken, 12);
  EXPECT_EQ(peer.major, 12);
  EXPECT_EQ(peer.minor, 1);
  EXPECT_EQ(peer.build, 2);
  EXPECT_EQ(peer.revision, 3);

  BINVERSIONINFO untouched = kPeer;
  ASSERT_EQ(manager.MeasureRecords(&untouched, block, 1, taken, flat, largest, 0), 0);
  EXPECT_EQ(untouched.major, kPeer.major);
}

// Record types without a class go through their binary layouts for the vault's version, one
// after another into the flat buffer: types 10, 30 (a counted text), 8 and 14 from a 1.50 vault.
TEST_F(NBVOutputClientManagerTest, LegacyRecordsDecodeThroughTheirLayouts) {
  Bytes block;
  const auto add = [&block](std::initializer_list<uint8_t> bytes, size_t zeros = 0) {
    block.insert(block.end(), bytes);
    block.insert(block.end(), zeros, 0);
  };
  add({0, 0, 0, 10, 0, 0, 0, 1, 0, 0, 0, 2, 'a', 'b'}, 27);  // type 10: 1, 2, "ab" ...
  add({0, 0, 0, 3});                                          // ... and 3
  add({0, 0, 0, 30, 0, 0, 0, 2, 'h', 'i'});                   // type 30: "hi"
  add({0, 0, 0, 8, 'n'}, 28);                                 // type 8: "n" in 29 bytes ...
  add({'t'}, 28);                                             // ... "t" in 29 ...
  add({0, 0, 0, 7, 0, 0, 0, 9, 'x'}, 31);                     // ... 7, 9, "x" in 32
  add({0, 0, 0, 14, 'z'}, 28);                                // type 14: "z" ...
  add({0, 0, 0, 5});                                          // ... and 5
  const BINVERSIONINFO peer = {1, 50, 0, 0};
  NBVOutputClientManager manager(nullptr, &CreateTestRecord);
  BINVERSIONINFO measured_peer = peer;
  int32_t taken = 0;
  int32_t flat = 0;
  int32_t largest = 0;
  ASSERT_EQ(manager.MeasureRecords(&measured_peer, block, 4, taken, flat, largest, 0), 0);
  EXPECT_EQ(taken, static_cast<int32_t>(block.size()));
  EXPECT_EQ(flat, 41 + 3 + 198 + 33 + 4 * 8);
  EXPECT_EQ(largest, 198);
  Bytes output(flat, 0xCC);
  int32_t decoded_flat = 0;
  ASSERT_EQ(manager.DecodeRecords(&peer, block, 4, output, taken, decoded_flat, 0, true, nullptr,
                                  nullptr),
            0);
  EXPECT_EQ(decoded_flat, flat);
  const int32_t expected_index[4][2] = {{10, 0}, {30, 41}, {8, 44}, {14, 242}};
  for (int i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Le32(output, i * 8), expected_index[i][0]);
    EXPECT_EQ(Le32(output, i * 8 + 4), expected_index[i][1]);
  }
  const size_t data = 32;
  EXPECT_EQ(Le32(output, data + 0), 1);
  EXPECT_EQ(Le32(output, data + 37), 3);
  EXPECT_EQ(Bytes(output.begin() + data + 41, output.begin() + data + 44), (Bytes{'h', 'i', 0}));
  EXPECT_EQ(output[data + 44], 'n');
  EXPECT_EQ(output[data + 44 + 129], 't');
  EXPECT_EQ(Le32(output, data + 44 + 158), 7);
  EXPECT_EQ(output[data + 44 + 166], 'x');
  EXPECT_EQ(output[data + 242], 'z');
  EXPECT_EQ(Le32(output, data + 242 + 29), 5);
}

// The user details record has no layout before 1.60: read without its class from a 1.50 vault
// the block fails with the layout's code; from a 2.0 vault it decodes (15352 flat bytes).
TEST_F(NBVOutputClientManagerTest, UserDetailsWithoutTheirClassNeed160) {
  Bytes block = {0, 0, 0, 17};
  block.resize(4 + 8745, 0);
  NBVOutputClientManager manager(nullptr, &CreateTestRecord);
  int32_t taken = 0;
  int32_t flat = 0;
  int32_t largest = 0;
  BINVERSIONINFO old_vault = {1, 50, 0, 0};
  EXPECT_EQ(manager.MeasureRecords(&old_vault, block, 1, taken, flat, largest, 0),
            kWireErrMalformed);
  Bytes output(8 + 15352);
  EXPECT_EQ(manager.DecodeRecords(&old_vault, block, 1, output, taken, flat, 0, true, nullptr,
                                  nullptr),
            kWireErrMalformed);
  BINVERSIONINFO vault = {2, 0, 0, 0};
  ASSERT_EQ(manager.MeasureRecords(&vault, block, 1, taken, flat, largest, 0), 0);
  EXPECT_EQ(taken, static_cast<int32_t>(block.size()));
  EXPECT_EQ(flat, 8 + 15352);
  ASSERT_EQ(
      manager.DecodeRecords(&vault, block, 1, output, taken, flat, 0, true, nullptr, nullptr), 0);
  EXPECT_EQ(Le32(output, 0), 17);
}

}  // namespace
