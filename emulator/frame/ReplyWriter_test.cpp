#include "emulator/frame/ReplyWriter.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <string>
#include <vector>

#include "emulator/frame/EmuMessages.h"
#include "nimbrageneric/NimbraSedes/NBVaultProtocol.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"
#include "qelglbl/transport/TransferCompression.h"
#include "testsupport/HexVectorFile.h"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

class ReplyWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
    NBVaultProtocol::Init(NBVaultProtocol::kClientMode);
  }
};

TEST_F(ReplyWriterTest, StatusHeadersMatchTheirLayouts) {
  struct Case {
    const char* vector;
    BINVERSIONINFO version;
    int32_t code, user_index, status;
  };
  const Case kCases[] = {
      {"reply_1_41_still_working.hex", {1, 41, 0, 0}, kReplyStillWorking, 1, 1},
      {"reply_5_00_open_data.hex", {12, 1, 0, 0}, kReplyOpenDataConnection, 60, 7},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.vector);
    Bytes wire;
    ASSERT_TRUE(PackReplyHeader(
        c.version, MakeReplyHeader(c.code, c.user_index, c.status, "Unknown", 0, 0, 0), &wire));
    EXPECT_EQ(wire, LoadHexVector(c.vector));
  }
}

TEST_F(ReplyWriterTest, RunLengthCodeOfTheBodies) {
  struct Case {
    const char* why;
    Bytes data;
    Bytes coded;
  };
  Bytes many(300, 'a');
  Bytes mixed(130, 'z');
  mixed.insert(mixed.begin(), {'x', 'y'});
  const Case kCases[] = {
      {"three equal bytes make a repeat run, the rest a literal run",
       Text("AAAxyz"),
       {0x06, 0, 0, 0, 0x07, 'A', 0x06, 'x', 'y', 'z'}},
      {"two equal bytes stay literal", Text("aab"), {0x03, 0, 0, 0, 0x06, 'a', 'a', 'b'}},
      {"a repeat run holds at most 127 bytes",
       many,
       {0x2C, 0x01, 0, 0, 0xFF, 'a', 0xFF, 'a', 0x5D, 'a'}},
      {"a literal before a repeat; a repeat of 127, then a repeat of the last 3",
       mixed,
       {0x84, 0, 0, 0, 0x04, 'x', 'y', 0xFF, 'z', 0x07, 'z'}},
      {"nothing", {}, {0, 0, 0, 0}},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    EXPECT_EQ(EncodeRLEBlock(c.data.data(), static_cast<uint32_t>(c.data.size())), c.coded);
  }
  // A literal run holds at most 127 bytes too.
  Bytes distinct(200);
  for (size_t i = 0; i < distinct.size(); ++i) {
    distinct[i] = static_cast<uint8_t>(i);
  }
  const Bytes coded = EncodeRLEBlock(distinct.data(), 200);
  ASSERT_EQ(coded.size(), 4u + 1 + 127 + 1 + 73);
  EXPECT_EQ(coded[4], 0xFE);
  EXPECT_EQ(coded[4 + 1 + 127], 2 * 73);
}

TEST_F(ReplyWriterTest, OldVaultCountsLegacyStructuresAsARecord) {
  EntryReply reply;
  reply.msg = "OK";
  reply.records = {0, 0, 0, 0x2A, 1, 2, 3, 4};
  reply.record_count = 1;
  reply.raw = {7, 8, 9};
  reply.transaction_id = 1;
  Bytes payload;
  std::string why;
  ASSERT_TRUE(BuildReplyPayload({2, 0, 0, 0}, 2, {reply}, &payload, &why)) << why;
  EXPECT_EQ(payload, LoadHexVector("payload_2_00_raw.hex"));
  EXPECT_EQ(BuildReplyTail({reply, reply}), (Bytes{7, 8, 9, 7, 8, 9}));
}

TEST_F(ReplyWriterTest, BodyHeadersByVersionAndCoding) {
  const Bytes payload = Text("the decoded body of a reply, the decoded body of a reply");
  struct Case {
    const char* why;
    BINVERSIONINFO version;
    ReplyCoding coding;
    size_t header_len;  // 86 and 105
    uint16_t method;    // 0: no method on the wire
  };
  const Case kCases[] = {
      {"zlib from 2.50 names method 1", {12, 1, 0, 0}, ReplyCoding::kZlib, 10, 1},
      {"run-length from 2.50 names method 2", {2, 50, 0, 0}, ReplyCoding::kRunLength, 10, 2},
      {"stored is zlib without compression", {5, 0, 0, 0}, ReplyCoding::kStored, 10, 1},
      {"before 2.50 there is no method: always zlib", {2, 0, 0, 0}, ReplyCoding::kRunLength, 8, 0},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    Bytes body;
    std::string why;
    ASSERT_TRUE(EncodeReplyBody(c.version, c.coding, payload, &body, &why)) << why;
    ASSERT_GT(body.size(), c.header_len);
    const Bytes length = {static_cast<uint8_t>(payload.size()), 0, 0, 0};
    EXPECT_EQ(Bytes(body.begin(), body.begin() + 4), length) << "message 86";
    EXPECT_EQ(Bytes(body.begin() + 4, body.begin() + 8), length) << "message 105";
    const Bytes coded(body.begin() + static_cast<long>(c.header_len), body.end());
    if (c.method != 0) {
      EXPECT_EQ(body[8] | body[9] << 8, c.method);
    }
    if (c.method == 2) {
      EXPECT_EQ(coded, EncodeRLEBlock(payload.data(), static_cast<uint32_t>(payload.size())));
    } else {
      Bytes plain(payload.size());
      uLongf plain_len = plain.size();
      ASSERT_EQ(uncompress(plain.data(), &plain_len, coded.data(), coded.size()), Z_OK);
      EXPECT_EQ(plain, payload);
      if (c.coding == ReplyCoding::kStored) {
        EXPECT_NE(std::search(coded.begin(), coded.end(), payload.begin(), payload.end()),
                  coded.end())
            << "stored blocks hold the bytes as they are";
      }
    }
  }
}

TEST_F(ReplyWriterTest, SmallBodiesGoStoredAndLargeOnesDeflated) {
  // "abc" in stored blocks, written by hand from the zlib and deflate formats: header 78 01,
  // one final stored block (01, length 3, its complement), the bytes, Adler-32 big-endian.
  {
    Bytes body;
    std::string why;
    ASSERT_TRUE(EncodeReplyBody({12, 1, 0, 0}, ReplyCoding::kBySize, Text("abc"), &body, &why));
    EXPECT_EQ(Bytes(body.begin() + 10, body.end()),
              (Bytes{0x78, 0x01, 0x01, 0x03, 0x00, 0xFC, 0xFF, 'a', 'b', 'c', 0x02, 0x4D, 0x01,
                     0x27}));
  }
  // Records of many zero bytes, as reply records are: zlib would shrink them a lot.
  auto Payload = [](size_t n) {
    Bytes p(n);
    for (size_t i = 0; i < n; ++i) {
      p[i] = i % 7 == 0 ? static_cast<uint8_t>(i / 7) : 0;
    }
    return p;
  };
  struct Case {
    const char* why;
    BINVERSIONINFO version;
    ReplyCoding coding;
    size_t size;
    bool stored;  // the payload's bytes travel as they are
  };
  const Case kCases[] = {
      {"an empty body", {12, 1, 0, 0}, ReplyCoding::kBySize, 0, true},
      {"a statement's answer", {12, 1, 0, 0}, ReplyCoding::kBySize, 12000, true},
      {"at the limit: two stored blocks", {12, 1, 0, 0}, ReplyCoding::kBySize, kStoredReplyLimit,
       true},
      {"past the limit: deflated", {12, 1, 0, 0}, ReplyCoding::kBySize, kStoredReplyLimit + 1,
       false},
      {"an old vault's small answer: still zlib's format", {2, 0, 0, 0}, ReplyCoding::kBySize,
       5000, true},
      {"stored asked for: four blocks", {9, 70, 0, 0}, ReplyCoding::kStored, 200000, true},
      {"zlib asked for: deflated even when small", {12, 1, 0, 0}, ReplyCoding::kZlib, 5000, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.why);
    const Bytes payload = Payload(c.size);
    const size_t header_len = BinVersionIsOlder(c.version, {2, 50, 0, 0}) ? 8 : 10;
    Bytes body;
    std::string why;
    ASSERT_TRUE(EncodeReplyBody(c.version, c.coding, payload, &body, &why)) << why;
    if (header_len == 10) {
      EXPECT_EQ(body[8] | body[9] << 8, 1) << "zlib's method";
    }
    const Bytes coded(body.begin() + static_cast<long>(header_len), body.end());
    Bytes plain(payload.size() + 1);
    uLongf plain_len = plain.size();
    ASSERT_EQ(uncompress(plain.data(), &plain_len, coded.data(), coded.size()), Z_OK);
    plain.resize(plain_len);
    EXPECT_EQ(plain, payload);
    const size_t blocks = std::max<size_t>(1, (c.size + 65534) / 65535);
    if (c.stored) {
      EXPECT_EQ(coded.size(), 2 + 5 * blocks + c.size + 4);
    } else {
      EXPECT_LT(coded.size(), c.size / 2);
    }
  }
}

TEST_F(ReplyWriterTest, ErrorTextsBeginWithTheirCode) {
  EntryReply reply;
  reply.records = {1, 2, 3};
  reply.record_count = 1;
  SetEntryError(&reply, kEmuUnknownService, "NoSuchServ");
  EXPECT_EQ(reply.rc, -1);
  EXPECT_EQ(reply.error_msg, "QELTS801E Service [NoSuchServ] is not known to this vault.");
  EXPECT_TRUE(reply.records.empty()) << "a failed entry carries no records";
  EXPECT_EQ(reply.record_count, 0u);
}

}  // namespace
