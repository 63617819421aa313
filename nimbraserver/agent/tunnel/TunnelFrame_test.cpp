#include "nimbraserver/agent/tunnel/TunnelFrame.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// A header written by hand from the layout: 0x1234 bytes of data, counter 0x0102030405060708,
// the digest bytes 0xA0..0xB3.
const unsigned char kHeader[kTunnelFrameHeaderSize] = {
    0x00, 0x00, 0x12, 0x34,                          // data length
    0x00, 0x0C, 0x00, 0x02, 0x00, 0x00, 0x00, 0x46,  // versions, low half first
    0x00, 0x00, 0x00, 0x00,                          // reserved
    0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,  // counter
    0xA0, 0xA1, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9,
    0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0, 0xB1, 0xB2, 0xB3,  // SHA-1 of the data
    0x00, 0x00, 0x00, 0x00,                                      // reserved
};

TEST(TunnelFrameTest, HeaderBytesFollowTheLayout) {
  TunnelFrameHeader header;
  header.data_len = 0x1234;
  header.counter = 0x0102030405060708ULL;
  for (size_t i = 0; i < kTunnelFrameDigestSize; ++i) {
    header.digest[i] = static_cast<unsigned char>(0xA0 + i);
  }
  unsigned char out[kTunnelFrameHeaderSize];
  EncodeTunnelFrameHeader(header, out);
  EXPECT_EQ(std::memcmp(out, kHeader, sizeof kHeader), 0);

  TunnelFrameHeader back;
  ASSERT_EQ(DecodeTunnelFrameHeader(kHeader, sizeof kHeader, &back), 0);
  EXPECT_EQ(back.data_len, 0x1234u);
  EXPECT_EQ(back.counter, 0x0102030405060708ULL);
  EXPECT_EQ(std::memcmp(back.digest, header.digest, kTunnelFrameDigestSize), 0);
}

TEST(TunnelFrameTest, MalformedHeadersAreRefusedWithTheirCode) {
  std::vector<unsigned char> huge(kHeader, kHeader + sizeof kHeader);
  huge[0] = 0x7F;  // a data length of almost 2 GiB
  std::vector<unsigned char> versions(kHeader, kHeader + sizeof kHeader);
  versions[5] = 0x99;  // the version values are not looked at
  const struct {
    const char* why;
    std::vector<unsigned char> bytes;
    int32_t rc;
  } cases[] = {
      {"one byte short", std::vector<unsigned char>(kHeader, kHeader + 47), kTunnelFrameBadHeader},
      {"one byte long", [] {
         std::vector<unsigned char> v(kHeader, kHeader + sizeof kHeader);
         v.push_back(0);
         return v;
       }(), kTunnelFrameBadHeader},
      {"empty", {}, kTunnelFrameBadHeader},
      {"a data length past the limit", huge, kTunnelFrameTooLong},
      {"other version values", versions, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    TunnelFrameHeader header;
    header.counter = 77;
    const int32_t rc = DecodeTunnelFrameHeader(c.bytes.data(), c.bytes.size(), &header);
    EXPECT_EQ(rc, c.rc);
    if (rc != 0) {
      EXPECT_EQ(header.counter, 77u) << "a refused header leaves the output alone";
    }
  }
}

}  // namespace
