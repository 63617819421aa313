// The flat form of a block write state: every member comes back as it went, and bytes that are
// not a write state (too short or long, no terminating zero, a pending length of a whole block
// or more) are refused with the state left wiped.
#include "services/BlockWriteState.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

void Fill(BlockWriteState& s) {
  s.iMarker = kBlockWriteMarker;
  s.i64BytesWritten = 0x0102030405060708;
  s.i64CurrentRecord = 0x1122334455;
  s.uPendingLength = 479;
  for (size_t i = 0; i < sizeof s.PendingRecord; ++i) s.PendingRecord[i] = static_cast<uint8_t>(i);
  for (size_t i = 0; i < sizeof s.SavedHashState; ++i) s.SavedHashState[i] = static_cast<uint8_t>(i * 3);
  std::memset(s.KeyMaterial, 0xA5, sizeof s.KeyMaterial);
  std::memset(s.LastIV, 0x5A, sizeof s.LastIV);
  s.uTransferFlags = kBlockWriteCompressed;
  std::memset(s.SafeKeyBlob, 0x33, sizeof s.SafeKeyBlob);
  s.iKeyKind = 2;
  std::memset(s.FileSummary, 0x77, sizeof s.FileSummary);
  s.uFlags = kWriteFromEndOfFile;
}

std::vector<uint8_t> Bytes(const BlockWriteState& s) {
  CNBGDestructableBuffer out;
  BlockWriteStateToBytes(s, out);
  return std::vector<uint8_t>(out.GetData(), out.GetData() + out.GetSize());
}

class BlockWriteStateTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());
    }
  }
};

TEST_F(BlockWriteStateTest, EveryMemberComesBack) {
  BlockWriteState in;
  Fill(in);
  EXPECT_EQ(Bytes(in).size(), kWriteStateFixedSize + 1) << "no accumulated path: its zero alone";
  in.AccumulatedPath.AssignUTF8("/tmp/acc");
  const std::vector<uint8_t> bytes = Bytes(in);
  ASSERT_EQ(bytes.size(), kWriteStateFixedSize + std::strlen("/tmp/acc") + 1);
  EXPECT_EQ(bytes[0], 0xF4) << "marker 1780, little-endian";
  EXPECT_EQ(bytes[1], 0x06);
  BlockWriteState out;
  ASSERT_TRUE(BlockWriteStateFromBytes(bytes, out));
  EXPECT_EQ(out.iMarker, in.iMarker);
  EXPECT_EQ(out.i64BytesWritten, in.i64BytesWritten);
  EXPECT_EQ(out.i64CurrentRecord, in.i64CurrentRecord);
  EXPECT_EQ(out.uPendingLength, in.uPendingLength);
  EXPECT_EQ(std::memcmp(out.PendingRecord, in.PendingRecord, sizeof in.PendingRecord), 0);
  EXPECT_EQ(std::memcmp(out.SavedHashState, in.SavedHashState, sizeof in.SavedHashState), 0);
  EXPECT_EQ(std::memcmp(out.KeyMaterial, in.KeyMaterial, sizeof in.KeyMaterial), 0);
  EXPECT_EQ(std::memcmp(out.LastIV, in.LastIV, sizeof in.LastIV), 0);
  EXPECT_EQ(out.uTransferFlags, in.uTransferFlags);
  EXPECT_EQ(std::memcmp(out.SafeKeyBlob, in.SafeKeyBlob, sizeof in.SafeKeyBlob), 0);
  EXPECT_EQ(out.iKeyKind, in.iKeyKind);
  EXPECT_EQ(std::memcmp(out.FileSummary, in.FileSummary, sizeof in.FileSummary), 0);
  EXPECT_EQ(out.uFlags, in.uFlags);
  EXPECT_STREQ(out.AccumulatedPath.GetUTF8(), "/tmp/acc");
}

TEST_F(BlockWriteStateTest, BytesThatAreNoWriteStateAreRefused) {
  BlockWriteState in;
  Fill(in);
  const std::vector<uint8_t> good = Bytes(in);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"the fixed part alone", std::vector<uint8_t>(good.begin(), good.begin() + kWriteStateFixedSize)},
      {"no terminating zero", [&] { auto b = good; b.back() = 'x'; return b; }()},
      {"a zero inside the path", [&] {
         auto b = good;
         b.back() = 'a';
         b.insert(b.end(), {0, 'b', 0});
         return b;
       }()},
      {"a whole block pending", [&] { auto b = good; b[20] = 0xE0; b[21] = 0x01; return b; }()},
      {"longer than any path", [&] {
         auto b = std::vector<uint8_t>(good.begin(), good.begin() + kWriteStateFixedSize);
         b.insert(b.end(), kWriteStatePathRoom + 1, 'p');
         b.back() = 0;
         return b;
       }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    BlockWriteState out;
    Fill(out);
    EXPECT_FALSE(BlockWriteStateFromBytes(c.bytes, out));
    EXPECT_EQ(out.iMarker, 0);
    EXPECT_EQ(out.uPendingLength, 0u);
    EXPECT_EQ(out.KeyMaterial[0], 0) << "the key material is wiped";
  }
}

}  // namespace
