#include "crypto/tscrypto_rng.h"

#include <gtest/gtest.h>

#include <vector>

#include "crypto/CryptoLibraryFixture.h"

namespace {

class RngTest : public CryptoLibraryFixture {};

TEST_F(RngTest, GeneratesSeedsAndAnswersQueries) {
  tscrypto_rng* rng = nullptr;
  EXPECT_EQ(tscrypto_rng_init(2, &rng), 12);
  ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng), 0);
  uint32_t id = 0;
  ASSERT_EQ(tscrypto_key_get_alg(rng, &id), 0);
  EXPECT_EQ(id, TSCRYPTO_RNG_OPENSSL);
  std::vector<unsigned char> a(32);
  std::vector<unsigned char> b(32);
  ASSERT_EQ(tscrypto_rng_generate(rng, a.size(), a.data()), 0);
  ASSERT_EQ(tscrypto_rng_generate(rng, b.size(), b.data()), 0);
  EXPECT_NE(a, b);
  EXPECT_EQ(tscrypto_rng_add_seed(rng, a.size(), a.data()), 0);
  EXPECT_EQ(tscrypto_rng_add_time_seed(rng), 0);
  uint64_t value = 0;
  ASSERT_EQ(tscrypto_rng_query_value(rng, &value), 0);
  EXPECT_EQ(value, ~uint64_t{0});
  EXPECT_EQ(tscrypto_rng_control(rng, 1, 2), 17);
  int status = -1;
  ASSERT_EQ(tscrypto_rng_query_status(rng, &status), 0);
  EXPECT_EQ(status, 0);
  int level = -1;
  ASSERT_EQ(tscrypto_rng_query_level(rng, &level), 0);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(tscrypto_rng_free(&rng), 0);
  EXPECT_EQ(rng, nullptr);
}

}  // namespace
