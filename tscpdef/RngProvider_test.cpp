#include <gtest/gtest.h>

#include <vector>

#include "crypto/tscrypto_errors.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

// One step on the random provider: a seed of `len` bytes, or a draw of `len` bytes, and the
// bytes that wait for the first draw afterwards.
struct SeedStep {
  const char* label;
  bool draw;
  size_t len;
  size_t pending_after;
};

const SeedStep kSeedSteps[] = {
    {"the start's seed waits", false, 64, 64},
    {"a second seed joins it", false, 100, 164},
    {"a seed that does not fit goes with what waits", false, 200, 0},
    {"then seeds wait again", false, 16, 16},
    {"the first draw hands them over", true, 32, 0},
    {"after it seeds go straight to OpenSSL", false, 16, 0},
    {"and draws go on", true, 1000, 0},
};

TEST(RngProviderTest, SeedsWaitForTheFirstDrawAndGoWithIt) {
  tscrypto_alg_descriptor alg{};
  ASSERT_EQ(init_opensslrng_provider(nullptr, &alg), 0);
  const tscrypto_random_ops& ops = alg.random;
  tscpdef_rng_wait_for_first_draw();
  EXPECT_EQ(tscpdef_rng_pending_seed_bytes(), 0u);
  std::vector<unsigned char> last_draw;
  for (const SeedStep& step : kSeedSteps) {
    SCOPED_TRACE(step.label);
    std::vector<unsigned char> bytes(step.len, 0x5A);
    if (step.draw) {
      ASSERT_EQ(ops.generate(ops.provider_data, bytes.size(), bytes.data()), 0);
      EXPECT_NE(bytes, std::vector<unsigned char>(step.len, 0x5A));
      EXPECT_NE(bytes, last_draw);
      last_draw = bytes;
    } else {
      ASSERT_EQ(ops.seed(ops.provider_data, bytes.size(), bytes.data()), 0);
    }
    EXPECT_EQ(tscpdef_rng_pending_seed_bytes(), step.pending_after);
  }
  // A null seed is nothing to add, before a draw as after one.
  tscpdef_rng_wait_for_first_draw();
  EXPECT_EQ(ops.seed(ops.provider_data, 8, nullptr), 0);
  EXPECT_EQ(tscpdef_rng_pending_seed_bytes(), 0u);
  EXPECT_EQ(ops.generate(ops.provider_data, 8, nullptr), TSCRYPTO_E_RNG_FAILED);
  // A seed that never met a draw does not outlive the provider.
  tscpdef_rng_wait_for_first_draw();
  std::vector<unsigned char> seed(48, 0x33);
  ASSERT_EQ(ops.seed(ops.provider_data, seed.size(), seed.data()), 0);
  EXPECT_EQ(tscpdef_rng_pending_seed_bytes(), 48u);
  shutdown_opensslrng_provider(nullptr);
  EXPECT_EQ(tscpdef_rng_pending_seed_bytes(), 0u);
}

}  // namespace
