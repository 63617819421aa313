#include "crypto/tscrypto_encoding.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

TEST(Base64Test, EncodeSizesAndText) {
  const unsigned char three[] = {'a', 'b', 'c'};
  EXPECT_EQ(tscrypto_base64_encode(three, 3, nullptr, 0), 9);
  char out[16];
  EXPECT_EQ(tscrypto_base64_encode(three, 3, out, 8), -1);
  ASSERT_EQ(tscrypto_base64_encode(three, 3, out, 9), 4);
  EXPECT_STREQ(out, "YWJj");
  const struct {
    const char* plain;
    const char* text;
  } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foobar", "Zm9vYmFy"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    const size_t len = std::strlen(c.plain);
    std::vector<char> buf(static_cast<size_t>(
        tscrypto_base64_encode(reinterpret_cast<const unsigned char*>(c.plain), len, nullptr, 0)));
    ASSERT_EQ(tscrypto_base64_encode(reinterpret_cast<const unsigned char*>(c.plain), len,
                                     buf.data(), buf.size()),
              static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(buf.data(), c.text);
  }
}

TEST(Base64Test, DecodeReturnsOnlyTheEncodedBytes) {
  const struct {
    const char* why;
    const char* text;
    int expected;  // byte count, or the failure
    const char* plain;
  } cases[] = {
      {"two pad characters", "QQ==", 1, "A"},
      {"one pad character", "Zm8=", 2, "fo"},
      {"no padding", "Zm9vYmFy", 6, "foobar"},
      {"data that really ends in zero bytes", "YQAA", 3, "a\0\0"},
      {"surrounding white space is ignored", " Zg==\n", 1, "f"},
      {"empty text", "", 0, ""},
      {"character outside the alphabet", "Zm9*", -1, nullptr},
      {"length not a multiple of four", "Zm9", -1, nullptr},
      {"padding in the middle", "Zg==Zm8=", -1, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.why);
    const size_t len = std::strlen(c.text);
    const int need = tscrypto_base64_decode(c.text, len, nullptr, 0);
    EXPECT_EQ(need, static_cast<int>(len / 4 * 3 + 4));
    std::vector<unsigned char> out(static_cast<size_t>(need));
    for (auto decode : {tscrypto_base64_decode, tscrypto_base64_decode_raw}) {
      const int n = decode(c.text, len, out.data(), out.size());
      ASSERT_EQ(n, c.expected);
      if (n > 0) {
        EXPECT_EQ(std::memcmp(out.data(), c.plain, static_cast<size_t>(n)), 0);
      }
    }
  }
  std::vector<unsigned char> small(6);
  EXPECT_EQ(tscrypto_base64_decode("Zm9vYmFy", 8, small.data(), small.size()), -2);
}

TEST(HexTest, DecodesPairsHighHalfFirst) {
  unsigned char out[3] = {};
  tscrypto_hex_decode("0aFF", out, 2);
  EXPECT_EQ(out[0], 0x0a);
  EXPECT_EQ(out[1], 0xff);
  tscrypto_hex_decode("01abFF", out, 3);
  EXPECT_EQ(out[0], 0x01);
  EXPECT_EQ(out[1], 0xab);
  EXPECT_EQ(out[2], 0xff);
}

}  // namespace
