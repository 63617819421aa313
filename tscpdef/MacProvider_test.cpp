#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tscpdef/tscpdef.h"

namespace {

std::vector<unsigned char> FromHex(const std::string& hex) {
  std::vector<unsigned char> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<unsigned char>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  }
  return out;
}

class HmacSha512Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(init_tshmac_sha2_512_provider(nullptr, &alg_), 0); }
  void TearDown() override { shutdown_tshmac_sha2_512_provider(nullptr); }
  tscrypto_alg_descriptor alg_{};
};

struct Rfc4231Case {
  int number;
  std::vector<unsigned char> key;
  std::vector<unsigned char> data;
  const char* mac;
};

std::vector<unsigned char> Bytes(const std::string& text) {
  return std::vector<unsigned char>(text.begin(), text.end());
}

// RFC 4231 test cases 1, 2, 3, 4, 6 and 7 (5 is a truncated MAC).
std::vector<Rfc4231Case> Rfc4231Cases() {
  return {
      {1, std::vector<unsigned char>(20, 0x0b), Bytes("Hi There"),
       "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eae"
       "a3f4e4be9d914eeb61f1702e696c203a126854"},
      {2, Bytes("Jefe"), Bytes("what do ya want for nothing?"),
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8"
       "f0e6fdcaeab1a34d4a6b4b636e070a38bce737"},
      {3, std::vector<unsigned char>(20, 0xaa), std::vector<unsigned char>(50, 0xdd),
       "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e"
       "67c807b946a337bee8942674278859e13292fb"},
      {4, FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
       std::vector<unsigned char>(50, 0xcd),
       "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5"
       "788063a5f19741120c4f2de2adebeb10a298dd"},
      {6, std::vector<unsigned char>(131, 0xaa),
       Bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d"
       "6a1e5295e64f73f63f0aec8b915a985d786598"},
      {7, std::vector<unsigned char>(131, 0xaa),
       Bytes("This is a test using a larger than block-size key and a larger than block-size data. "
             "The key needs to be hashed before being used by the HMAC algorithm."),
       "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3"
       "e4de15134676fb6de0446065c97440fa8c6a58"},
  };
}

TEST_F(HmacSha512Test, Rfc4231ThroughContextAndOneShot) {
  EXPECT_EQ(alg_.mac.mac_size, 64u);
  EXPECT_STREQ(alg_.name, "HMAC-SHA2-512");
  for (const Rfc4231Case& c : Rfc4231Cases()) {
    SCOPED_TRACE(c.number);
    std::vector<unsigned char> expected = FromHex(c.mac);
    void* state = nullptr;
    ASSERT_EQ(alg_.mac.init(&state, c.key.data(), c.key.size()), 0);
    ASSERT_EQ(alg_.mac.update(state, c.data.data(), c.data.size()), 0);
    std::vector<unsigned char> out(64);
    ASSERT_EQ(alg_.mac.final(state, out.data()), 0);
    EXPECT_EQ(out, expected);
    alg_.mac.free_state(&state);
    EXPECT_EQ(state, nullptr);

    std::vector<unsigned char> once(64);
    uint32_t once_len = 0;
    ASSERT_EQ(alg_.mac.oneshot(c.key.data(), c.key.size(), c.data.data(), c.data.size(),
                               once.data(), &once_len),
              0);
    EXPECT_EQ(once_len, 64u);
    EXPECT_EQ(once, expected);
  }
}

TEST_F(HmacSha512Test, CopyOfARunningMacFinishesLikeTheSource) {
  std::vector<unsigned char> key = Bytes("Jefe");
  void* state = nullptr;
  ASSERT_EQ(alg_.mac.init(&state, key.data(), key.size()), 0);
  ASSERT_EQ(alg_.mac.update(state, reinterpret_cast<const unsigned char*>("what do ya "), 11), 0);
  void* copy = nullptr;
  ASSERT_EQ(alg_.mac.copy(&copy, state), 0);
  const std::string rest = "want for nothing?";
  std::vector<unsigned char> a(64), b(64);
  for (void* s : {state, copy}) {
    ASSERT_EQ(alg_.mac.update(s, reinterpret_cast<const unsigned char*>(rest.data()), rest.size()),
              0);
  }
  ASSERT_EQ(alg_.mac.final(state, a.data()), 0);
  ASSERT_EQ(alg_.mac.final(copy, b.data()), 0);
  EXPECT_EQ(a, b);
  EXPECT_EQ(a, FromHex(Rfc4231Cases()[1].mac));
  alg_.mac.free_state(&copy);
  alg_.mac.free_state(&state);
}

TEST_F(HmacSha512Test, EmptyKeyIsAValidKey) {
  void* state = nullptr;
  ASSERT_EQ(alg_.mac.init(&state, nullptr, 0), 0);
  std::vector<unsigned char> out(64);
  ASSERT_EQ(alg_.mac.final(state, out.data()), 0);
  // HMAC-SHA-512 with an empty key over no data.
  EXPECT_EQ(out, FromHex("b936cee86c9f87aa5d3c6f2e84cb5a4239a5fe50480a6ec66b70ab5b1f4ac6730c6c5154"
                         "21b327ec1d69402e53dfb49ad7381eb067b338fd7b0cb22247225d47"));
  alg_.mac.free_state(&state);
}

TEST(RngProviderTest, GeneratesAndAnswersTheFixedQueries) {
  tscrypto_alg_descriptor alg{};
  ASSERT_EQ(init_opensslrng_provider(nullptr, &alg), 0);
  EXPECT_STREQ(alg.name, "OpenSSL PRNG");
  EXPECT_EQ(alg.random.provider_data, nullptr);
  std::vector<unsigned char> a(64, 0), b(64, 0);
  ASSERT_EQ(alg.random.generate(nullptr, a.size(), a.data()), 0);
  ASSERT_EQ(alg.random.generate(nullptr, b.size(), b.data()), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(alg.random.seed(nullptr, a.size(), a.data()), 0);
  EXPECT_EQ(alg.random.query_value(nullptr), UINT64_MAX);
  EXPECT_EQ(alg.random.control(nullptr, 1, 2), 17);
  EXPECT_EQ(alg.random.query_status(nullptr), 0);
  EXPECT_EQ(alg.random.query_level(nullptr), 0);
  shutdown_opensslrng_provider(nullptr);
}

}  // namespace
