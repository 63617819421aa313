// The session messages against byte vectors written by hand in testdata/.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "keywords/WireMessage.h"
#include "keywords/WireMessages.h"
#include "keywords/WireTestVectors.h"

namespace {

// gtest binds its arguments by reference, which a packed member cannot take.
template <typename T>
T Val(T value) {
  return value;
}

constexpr BINVERSIONINFO kV141 = {1, 41, 0, 0};
constexpr BINVERSIONINFO kV200 = {2, 0, 0, 0};
constexpr BINVERSIONINFO kV250 = {2, 50, 0, 0};
constexpr BINVERSIONINFO kV350 = {3, 50, 0, 0};
constexpr BINVERSIONINFO kV500 = {5, 0, 0, 0};
constexpr BINVERSIONINFO kV1220 = {12, 2, 0, 70};

const WireMessageDescriptor* Find(int type, const BINVERSIONINFO& version) {
  const WireMessageDescriptor* d = nullptr;
  EXPECT_EQ(FindWireMessageDescriptor(type, &version, &d), kWireOk);
  return d;
}

WireRequestHeader Header(int32_t total, int32_t user_index, int32_t code, const char* name,
                         int32_t status, int32_t tail, int32_t entries) {
  WireRequestHeader h;
  std::memset(&h, 0, sizeof(h));
  h.iTotalLength = total;
  h.iUserIndex = user_index;
  h.iCode = code;
  std::strncpy(h.szUserName, name, sizeof(h.szUserName) - 1);
  h.iStatus = status;
  h.iTailLength = tail;
  h.iEntryCount = entries;
  return h;
}

// A request list entry of 40 bytes followed by its 31-byte body.
std::vector<uint8_t> EntryWithBody(bool junk_ids) {
  WireRequestListEntry e;
  std::memset(&e, 0, sizeof(e));
  e.iUserIndex = 5;
  e.uRequestFlags = 3;
  e.iBodyLength = 30;
  const uint8_t ids[14] = {1, 2, 3, 4, 'R', 'E', 'Q', '7', 0, 0x99, 0x99, 0x99, 0x99, 0x99};
  if (junk_ids) {
    std::memcpy(e.RequestIds, ids, sizeof(ids));
  }
  e.pBody = 0x1122334455667788u;  // never followed
  std::vector<uint8_t> flat = WireFlatBytes(e);
  for (uint8_t i = 1; i <= 16; ++i) {
    flat.push_back(i);
  }
  const std::string text = "0=Logon;1=ab;";
  flat.insert(flat.end(), text.begin(), text.end());
  flat.push_back(0);
  flat.push_back(0x55);  // the spare byte
  return flat;
}

std::vector<uint8_t> DecodedEntry(bool with_ids) {
  WireRequestListEntry e;
  std::memset(&e, 0, sizeof(e));
  e.iUserIndex = 5;
  e.uRequestFlags = 3;
  e.iBodyLength = 30;
  const uint8_t ids[14] = {1, 2, 3, 4, 'R', 'E', 'Q', '7', 0, 0, 0, 0, 0, 0};
  if (with_ids) {
    std::memcpy(e.RequestIds, ids, sizeof(ids));
  }
  return WireFlatBytes(e);
}

struct VectorCase {
  const char* file;
  int type;
  BINVERSIONINFO version;
  uint32_t count;
  std::function<std::vector<uint8_t>()> flat_in;   // what the pack routine reads
  std::function<std::vector<uint8_t>()> flat_out;  // what the unpack routine writes
  size_t unpack_wire;                              // wire bytes the decoder reads
};

const VectorCase kCases[] = {
    {"wire_request_header_1_41.hex", kWireTypeRequestHeader, kV141, 0,
     [] { return WireFlatBytes(Header(1000, -1, 317, "alice", 0, 0, 1)); },
     [] { return WireFlatBytes(Header(1000, -1, 317, "alice", 0, 0, 1)); }, 109},
    {"wire_request_header_5_00.hex", kWireTypeRequestHeader, kV500, 0,
     [] { return WireFlatBytes(Header(1000, 7, 304, "alice", 0, 12, 3)); },
     [] { return WireFlatBytes(Header(1000, 7, 304, "alice", 0, 12, 3)); }, 153},
    {"wire_reply_header_2_50.hex", kWireTypeRequestHeader, kV250, 0,
     [] { return WireFlatBytes(Header(153, 42, 318, "bob", 77, 0, 0)); },
     [] { return WireFlatBytes(Header(153, 42, 318, "bob", 77, 0, 0)); }, 117},
    {"wire_request_list_entry_1_41.hex", kWireTypeRequestListEntry, kV141, 71,
     [] { return EntryWithBody(true); }, [] { return DecodedEntry(false); }, 22},
    {"wire_request_list_entry_2_50.hex", kWireTypeRequestListEntry, kV250, 71,
     [] { return EntryWithBody(true); }, [] { return DecodedEntry(true); }, 36},
    {"wire_session_key_header.hex", kWireTypeSessionKeyHeader, kV1220, 0,
     [] {
       WireSessionKeyHeader h{};
       h.iBlockKind = 1;
       h.ClientVersion = {12, 2, 0, 70};
       return WireFlatBytes(h);
     },
     [] {
       WireSessionKeyHeader h{};
       h.iBlockKind = 1;
       h.ClientVersion = {12, 2, 0, 70};
       return WireFlatBytes(h);
     },
     20},
    {"wire_logon_reply_header_3_50.hex", kWireTypeLogonReplyHeader, kV350, 0,
     [] {
       WireLogonReplyHeader h{};
       h.SealSettings.iCipherAlgId = 3;
       h.SealSettings.iHashAlgId = 1;
       h.SealSettings.bSealKind = 2;
       h.VaultVersion = {12, 2, 0, 70};
       std::strcpy(h.szSeparator, ";");
       std::strcpy(h.szFlagLetters, "UP");
       std::memset(h.KeyMaterial, 0x5A, sizeof(h.KeyMaterial));
       return WireFlatBytes(h);
     },
     nullptr, 136},
    {"wire_file_block_header_2_50.hex", kWireTypeFileBlockHeader, kV250, 0,
     [] {
       WireFileBlockHeader h{};
       h.i64DataLength = 0x100000010;
       h.iLeadingBytes = 5;
       h.iValue2 = 256;
       h.i64Value3 = 32;
       h.iValue4 = 7;
       std::memset(h.FileKey, 0x11, sizeof(h.FileKey));
       std::memset(h.KeyDigest, 0x22, sizeof(h.KeyDigest));
       h.iFlags = 5;
       h.iValue5 = 9;
       std::strcpy(h.szFileName, "Root\\a.txt");
       return WireFlatBytes(h);
     },
     nullptr, 441},
};

class WireVectorTest : public ::testing::TestWithParam<VectorCase> {
 protected:
  void SetUp() override {
    wire_ = LoadWireVector(GetParam().file);
    flat_in_ = GetParam().flat_in();
    flat_out_ = GetParam().flat_out ? GetParam().flat_out() : flat_in_;
    descriptor_ = Find(GetParam().type, GetParam().version);
    ASSERT_NE(descriptor_, nullptr);
  }

  std::vector<uint8_t> wire_;
  std::vector<uint8_t> flat_in_;
  std::vector<uint8_t> flat_out_;
  const WireMessageDescriptor* descriptor_ = nullptr;
};

TEST_P(WireVectorTest, PackProducesTheVector) {
  std::vector<uint8_t> out(wire_.size() + 8, 0xEE);
  size_t read = 0;
  size_t written = 0;
  ASSERT_EQ(PackWireMessage(descriptor_, flat_in_, GetParam().count, out, &read, &written),
            kWireOk);
  EXPECT_EQ(read, flat_in_.size());
  ASSERT_EQ(written, wire_.size());
  for (size_t i = 0; i < written; ++i) {
    ASSERT_EQ(out[i], wire_[i]) << "first difference at wire byte " << i;
  }
}

TEST_P(WireVectorTest, SizePassesAgreeWithTheVector) {
  size_t flat_len = 0;
  size_t wire_len = 0;
  ASSERT_EQ(GetWireMessagePackSizes(descriptor_, flat_in_, GetParam().count, &flat_len, &wire_len),
            kWireOk);
  EXPECT_EQ(flat_len, flat_in_.size());
  EXPECT_EQ(wire_len, wire_.size());
  ASSERT_EQ(GetWireMessageUnpackSizes(descriptor_, wire_, GetParam().count, &wire_len, &flat_len),
            kWireOk);
  EXPECT_EQ(wire_len, GetParam().unpack_wire);
  EXPECT_EQ(flat_len, flat_out_.size());
}

TEST_P(WireVectorTest, UnpackRestoresTheStructure) {
  const std::span<const uint8_t> message(wire_.data(), GetParam().unpack_wire);
  std::vector<uint8_t> flat(flat_out_.size(), 0xEE);
  size_t used = 0;
  size_t written = 0;
  ASSERT_EQ(UnpackWireMessageExact(descriptor_, message, GetParam().count, flat, &used, &written),
            kWireOk);
  EXPECT_EQ(used, message.size());
  EXPECT_EQ(written, flat_out_.size());
  EXPECT_EQ(flat, flat_out_);
}

TEST_P(WireVectorTest, ShortAndLongInputIsRefused) {
  std::vector<uint8_t> message(wire_.begin(), wire_.begin() + GetParam().unpack_wire);
  std::vector<uint8_t> flat(flat_out_.size());
  size_t used = 0;
  size_t written = 0;
  // One byte cut: the decoder must stop at the end of what was received.
  const std::span<const uint8_t> cut(message.data(), message.size() - 1);
  EXPECT_EQ(UnpackWireMessageExact(descriptor_, cut, GetParam().count, flat, &used, &written),
            kWireErrTruncated);
  // One byte too many: a whole message that is longer than its layout.
  message.push_back(0);
  EXPECT_EQ(UnpackWireMessageExact(descriptor_, message, GetParam().count, flat, &used, &written),
            kWireErrTrailing);
  EXPECT_EQ(used, GetParam().unpack_wire);
  // A structure one byte short, and a wire buffer one byte short.
  std::vector<uint8_t> small_flat(flat_out_.size() - 1);
  message.pop_back();
  EXPECT_EQ(UnpackWireMessage(descriptor_, message, GetParam().count, small_flat, &used, &written),
            kWireErrNoRoom);
  std::vector<uint8_t> small_wire(wire_.size() - 1);
  EXPECT_EQ(PackWireMessage(descriptor_, flat_in_, GetParam().count, small_wire, &used, &written),
            kWireErrNoRoom);
  // A structure cut short on packing.
  const std::span<const uint8_t> cut_flat(flat_in_.data(), flat_in_.size() - 1);
  std::vector<uint8_t> out(wire_.size());
  EXPECT_EQ(PackWireMessage(descriptor_, cut_flat, GetParam().count, out, &used, &written),
            kWireErrTruncated);
}

INSTANTIATE_TEST_SUITE_P(HandWritten, WireVectorTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<VectorCase>& info) {
                           std::string name = info.param.file;
                           name = name.substr(5, name.size() - 9);  // drop "wire_" and ".hex"
                           return name;
                         });

// One changed byte in a good vector, and the exact code it must give (leveldb's BadLength).
TEST(WireRequestHeaderTest, CorruptedHeadersFailWithMalformed) {
  const std::vector<uint8_t> good = LoadWireVector("wire_request_header_1_41.hex");
  const WireMessageDescriptor* d = Find(kWireTypeRequestHeader, kV141);
  WireRequestHeader h;
  size_t used = 0;
  size_t written = 0;
  {
    SCOPED_TRACE("code 319 is no frame code");
    std::vector<uint8_t> bad = good;
    bad[8] = 0x3F;
    EXPECT_EQ(UnpackWireMessage(d, bad, 0, WireAsBytes(h), &used, &written), kWireErrMalformed);
    EXPECT_EQ(Val(h.iCode), 319) << "the decoder fills the record before it checks the code";
  }
  {
    SCOPED_TRACE("a 1.41 header whose bytes from offset 12 to 108 hold no zero byte");
    std::vector<uint8_t> bad = good;
    std::memset(bad.data() + 12, 'x', bad.size() - 12);
    EXPECT_EQ(UnpackWireMessage(d, bad, 0, WireAsBytes(h), &used, &written), kWireErrMalformed);
  }
  {
    // Found by fuzzing: the restored flat length overflowed a 32-bit value.
    SCOPED_TRACE("a wire total length of 0x7FFFFFFF, whose flat length does not fit");
    std::vector<uint8_t> bad = good;
    const uint8_t largest[] = {0xFF, 0xFF, 0xFF, 0x7F};
    std::memcpy(bad.data(), largest, sizeof largest);
    EXPECT_EQ(UnpackWireMessage(d, bad, 0, WireAsBytes(h), &used, &written), kWireErrMalformed);
  }
  {
    SCOPED_TRACE("packing a flat total length that the lowering takes below INT32_MIN");
    const WireRequestHeader flat = Header(INT32_MIN, -1, 317, "alice", 0, 0, 1);
    std::vector<uint8_t> out(109);
    EXPECT_EQ(PackWireMessage(d, WireAsBytes(flat), 0, out, &used, &written), kWireErrMalformed);
  }
  {
    SCOPED_TRACE("packing a 1.41 header whose 129-byte name has no NUL");
    WireRequestHeader flat = Header(1000, -1, 317, "", 0, 0, 1);
    std::memset(flat.szUserName, 'y', sizeof(flat.szUserName));
    std::vector<uint8_t> out(109);
    EXPECT_EQ(PackWireMessage(d, WireAsBytes(flat), 0, out, &used, &written), kWireErrMalformed);
  }
  {
    SCOPED_TRACE("packing code 305 in every layout");
    for (const BINVERSIONINFO& v : {kV141, kV200, kV250, kV500}) {
      WireRequestHeader flat = Header(1000, -1, 305, "alice", 0, 0, 1);
      std::vector<uint8_t> out(153);
      EXPECT_EQ(PackWireMessage(Find(kWireTypeRequestHeader, v), WireAsBytes(flat), 0, out, &used,
                                &written),
                kWireErrMalformed);
    }
  }
}

TEST(WireRequestHeaderTest, TotalLengthIsLoweredPerLayoutAndRestored) {
  struct {
    BINVERSIONINFO version;
    int32_t code;
    uint32_t wire_total;
  } const kCasesTotal[] = {
      {kV141, 304, 956}, {kV200, 304, 956}, {kV250, 304, 956}, {kV500, 304, 956},
      {kV141, 317, 938}, {kV200, 317, 938}, {kV250, 317, 956}, {kV500, 317, 956},
  };
  for (const auto& c : kCasesTotal) {
    SCOPED_TRACE(testing::Message()
                 << c.version.major << "." << c.version.minor << " code " << c.code);
    const WireMessageDescriptor* d = Find(kWireTypeRequestHeader, c.version);
    const WireRequestHeader flat = Header(1000, -1, c.code, "alice", 0, 0, 1);
    std::vector<uint8_t> wire(153);
    size_t read = 0;
    size_t written = 0;
    ASSERT_EQ(PackWireMessage(d, WireAsBytes(flat), 0, wire, &read, &written), kWireOk);
    EXPECT_EQ(wire[0] | wire[1] << 8, static_cast<int>(c.wire_total));
    WireRequestHeader back;
    wire.resize(written);
    ASSERT_EQ(UnpackWireMessageExact(d, wire, 0, WireAsBytes(back), &read, &written), kWireOk);
    EXPECT_EQ(Val(back.iTotalLength), 1000);
  }
}

TEST(WireRequestHeaderTest, UserNameIsCutPerLayout) {
  const std::string forty(40, 'n');
  struct {
    BINVERSIONINFO version;
    size_t kept;
  } const kNames[] = {{kV141, 40}, {kV200, 28}, {kV250, 28}, {kV500, 40}};
  for (const auto& c : kNames) {
    SCOPED_TRACE(c.version.minor);
    const WireMessageDescriptor* d = Find(kWireTypeRequestHeader, c.version);
    const WireRequestHeader flat = Header(200, 1, 304, forty.c_str(), 0, 0, 1);
    std::vector<uint8_t> wire(153);
    size_t read = 0;
    size_t written = 0;
    ASSERT_EQ(PackWireMessage(d, WireAsBytes(flat), 0, wire, &read, &written), kWireOk);
    wire.resize(written);
    WireRequestHeader back;
    ASSERT_EQ(UnpackWireMessageExact(d, wire, 0, WireAsBytes(back), &read, &written), kWireOk);
    EXPECT_EQ(std::string(back.szUserName), forty.substr(0, c.kept));
  }
}

TEST(WireRequestListEntryTest, BodyLengthMustMatchCount) {
  const WireMessageDescriptor* d = Find(kWireTypeRequestListEntry, kV250);
  std::vector<uint8_t> flat = EntryWithBody(false);
  std::vector<uint8_t> wire(80);
  size_t read = 0;
  size_t written = 0;
  EXPECT_EQ(PackWireMessage(d, flat, 72, wire, &read, &written), kWireErrCountMismatch);
  EXPECT_EQ(written, 36u) << "the fixed part is written before the check";
  flat[14] = 31;  // body length 31 now matches count 72, but the body is one byte short
  EXPECT_EQ(PackWireMessage(d, flat, 72, wire, &read, &written), kWireErrTruncated);
  // A small body travels whole as fixed text.
  WireRequestListEntry e{};
  e.iBodyLength = 10 - 1;
  std::vector<uint8_t> small = WireFlatBytes(e);
  const uint8_t body[10] = {'a', 'b', 0, 7, 7, 7, 7, 7, 7, 7};
  small.insert(small.end(), body, body + 10);
  ASSERT_EQ(PackWireMessage(d, small, 50, wire, &read, &written), kWireOk);
  EXPECT_EQ(written, 46u);
  EXPECT_EQ(wire[36], 'a');
  EXPECT_EQ(wire[38], 0);
  EXPECT_EQ(wire[39], 0) << "fixed text is zero-filled after its NUL";
}

TEST(WireCompressedBlockHeaderTest, OldVaultsAlwaysUseZlib) {
  const uint8_t wire141[] = {0x10, 0x27, 0x00, 0x00};  // 10000
  const uint8_t wire250[] = {0x10, 0x27, 0x00, 0x00, 0x02, 0x00};
  WireCompressedBlockHeader h{};
  size_t used = 0;
  size_t written = 0;
  ASSERT_EQ(UnpackWireMessageExact(Find(kWireTypeCompressedBlockHeader, kV141), wire141, 0,
                                   WireAsBytes(h), &used, &written),
            kWireOk);
  EXPECT_EQ(Val(h.uUncompressedLength), 10000u);
  EXPECT_EQ(Val(h.uMethod), 1);
  ASSERT_EQ(UnpackWireMessageExact(Find(kWireTypeCompressedBlockHeader, kV250), wire250, 0,
                                   WireAsBytes(h), &used, &written),
            kWireOk);
  EXPECT_EQ(Val(h.uMethod), 2);
}

TEST(WireSessionKeyHeaderTest, IsTwentyBytesForEveryVault) {
  for (const BINVERSIONINFO& v : {kV141, kV250, kV500, kV1220}) {
    size_t wire_len = 0;
    size_t flat_len = 0;
    ASSERT_EQ(
        GetWireMessagePackSizes(Find(kWireTypeSessionKeyHeader, v), {}, 0, &flat_len, &wire_len),
        kWireOk);
    EXPECT_EQ(wire_len, 20u);
    EXPECT_EQ(flat_len, 20u);
  }
}

}  // namespace
