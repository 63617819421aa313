#include "qelglbl/transport/ProxyAuth.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Hex(const uint8_t* bytes, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out.push_back(kDigits[bytes[i] >> 4]);
    out.push_back(kDigits[bytes[i] & 15]);
  }
  return out;
}

uint32_t U32(const std::vector<uint8_t>& m, size_t at) {
  return m[at] | (m[at + 1] << 8) | (m[at + 2] << 16) | (static_cast<uint32_t>(m[at + 3]) << 24);
}
uint16_t U16(const std::vector<uint8_t>& m, size_t at) {
  return static_cast<uint16_t>(m[at] | (m[at + 1] << 8));
}

// The NTLM version 1 values published for user "User", domain "Domain", password "Password"
// and server challenge 0123456789abcdef.
TEST(NtlmTest, HashesAndResponsesMatchThePublishedValues) {
  uint8_t lm[16];
  uint8_t nt[16];
  ASSERT_TRUE(ntlm::LmHash("Password", lm));
  ASSERT_TRUE(ntlm::NtHash("Password", nt));
  EXPECT_EQ(Hex(lm, 16), "e52cac67419a9a224a3b108f3fa6cb6d");
  EXPECT_EQ(Hex(nt, 16), "a4f49c406510bdcab6824ee7c30fd852");
  const uint8_t challenge[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  uint8_t response[24];
  ASSERT_TRUE(ntlm::Response(nt, challenge, response));
  EXPECT_EQ(Hex(response, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  ASSERT_TRUE(ntlm::Response(lm, challenge, response));
  EXPECT_EQ(Hex(response, 24), "98def7b87f88aa5dafe2df779688a172def11c7d5ccdef13");
}

TEST(NtlmTest, ALongPasswordCutsTheLmHashAtFourteenCharactersOnly) {
  const char kTwenty[] = "abcdefghijklmnopqrst";
  const char kFourteen[] = "ABCDEFGHIJKLMN";
  uint8_t a[16];
  uint8_t b[16];
  ASSERT_TRUE(ntlm::LmHash(kTwenty, a));
  ASSERT_TRUE(ntlm::LmHash(kFourteen, b));
  EXPECT_EQ(Hex(a, 16), Hex(b, 16));
  ASSERT_TRUE(ntlm::NtHash(kTwenty, a));
  ASSERT_TRUE(ntlm::NtHash("abcdefghijklmn", b));
  EXPECT_NE(Hex(a, 16), Hex(b, 16));
}

TEST(NtlmTest, DesKeysCarryOddParity) {
  const uint8_t in[7] = {0xFF, 0x00, 0xFF, 0x00, 0xFF, 0x00, 0xFF};
  uint8_t key[8];
  ntlm::DesKeyFrom7(in, key);
  for (uint8_t b : key) {
    EXPECT_EQ(__builtin_popcount(b) % 2, 1) << static_cast<int>(b);
  }
  EXPECT_EQ(key[0] & 0xFE, 0xFE);
  EXPECT_EQ(key[1] & 0xFE, 0x80);
}

TEST(NtlmTest, NegotiateCarriesItsFlagsAndNames) {
  char text[kNtlmTextCapacity];
  ASSERT_EQ(BuildNTLMNegotiate("CORP", "HOST1", text, sizeof text), 1);
  std::vector<uint8_t> m;
  ASSERT_TRUE(ntlm::Base64Decode(text, 1024, &m));
  ASSERT_EQ(m.size(), 32u + 5 + 4);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.data()), 8), std::string("NTLMSSP\0", 8));
  EXPECT_EQ(U32(m, 8), 1u);
  EXPECT_EQ(U32(m, 12), 0x8000B207u);
  EXPECT_EQ(U16(m, 16), 4);  // domain after the workstation
  EXPECT_EQ(U32(m, 20), 37u);
  EXPECT_EQ(U16(m, 24), 5);
  EXPECT_EQ(U32(m, 28), 32u);
  EXPECT_EQ(std::string(m.begin() + 32, m.end()), "HOST1CORP");
  EXPECT_EQ(BuildNTLMNegotiate("CORP", "HOST1", text, 8), 0);
}

TEST(NtlmTest, AuthenticateAnswersTheChallengeInItsLayout) {
  std::vector<uint8_t> challenge(32, 0);
  std::memcpy(challenge.data(), "NTLMSSP\0", 8);
  challenge[8] = 2;
  const uint8_t server[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};
  std::memcpy(challenge.data() + 24, server, 8);
  const std::string encoded = ntlm::Base64Encode(challenge.data(), challenge.size());
  char text[kNtlmTextCapacity];
  ASSERT_EQ(BuildNTLMAuthenticate("User", "Password", "Domain", "WS", encoded.c_str(), text,
                                  sizeof text),
            1);
  std::vector<uint8_t> m;
  ASSERT_TRUE(ntlm::Base64Decode(text, 2048, &m));
  EXPECT_EQ(U32(m, 8), 3u);
  EXPECT_EQ(U32(m, 60), 0x00008201u);
  // Domain, user, workstation in UTF-16, then the two responses; the session key is empty at
  // the end.
  EXPECT_EQ(U32(m, 32), 64u);
  EXPECT_EQ(U16(m, 28), 12);
  EXPECT_EQ(U32(m, 40), 76u);
  EXPECT_EQ(U16(m, 36), 8);
  EXPECT_EQ(U32(m, 48), 84u);
  EXPECT_EQ(U16(m, 44), 4);
  EXPECT_EQ(U32(m, 16), 88u);
  EXPECT_EQ(U32(m, 24), 112u);
  EXPECT_EQ(U16(m, 52), 0);
  EXPECT_EQ(U32(m, 56), 136u);
  ASSERT_EQ(m.size(), 136u);
  EXPECT_EQ(Hex(m.data() + 112, 24), "67c43011f30298a2ad35ece64f16331c44bdbed927841f94");
  EXPECT_EQ(m[76], 'U');
  EXPECT_EQ(m[77], 0);
}

TEST(NtlmTest, ABadOrOversizedChallengeIsRefused) {
  char text[kNtlmTextCapacity];
  const std::vector<uint8_t> big(kNtlmMaxChallengeSize + 1, 0x41);
  const std::string tooBig = ntlm::Base64Encode(big.data(), big.size());
  const std::vector<uint8_t> small(16, 0x41);
  const std::string tooShort = ntlm::Base64Encode(small.data(), small.size());
  for (const std::string& challenge : {std::string("not base64!"), std::string(""), tooBig,
                                       tooShort}) {
    EXPECT_EQ(BuildNTLMAuthenticate("u", "p", "", "", challenge.c_str(), text, sizeof text), 0)
        << challenge.substr(0, 20);
    EXPECT_STREQ(text, "");
  }
}

TEST(BasicAuthTest, CredentialsGoOnlyInTheProxyLine) {
  char line[kProxyBasicHeaderCapacity];
  ASSERT_EQ(BuildBasicAuthHeader("user", "pass", line, sizeof line), 0);
  EXPECT_STREQ(line, "Proxy-Authorization: Basic dXNlcjpwYXNz\r\n");
  EXPECT_EQ(BuildBasicAuthHeader("user", "pass", line, 20), -1);
  EXPECT_STREQ(line, "");
}

}  // namespace
