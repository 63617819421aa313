#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <set>
#include <thread>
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

// Small draws take bytes drawn ahead for the thread, each only once; a seed drops what was
// drawn before it; large draws leave the bytes drawn ahead alone; another thread draws its
// own.
TEST(RngProviderTest, SmallDrawsTakeBytesDrawnAheadOnce) {
  tscrypto_alg_descriptor alg{};
  ASSERT_EQ(init_opensslrng_provider(nullptr, &alg), 0);
  const tscrypto_random_ops& ops = alg.random;
  const auto draw = [&](size_t len) {
    std::vector<unsigned char> bytes(len, 0);
    EXPECT_EQ(ops.generate(ops.provider_data, bytes.size(), bytes.data()), 0);
    return bytes;
  };
  std::vector<unsigned char> seed(16, 0x21);
  ASSERT_EQ(ops.seed(ops.provider_data, seed.size(), seed.data()), 0);
  EXPECT_EQ(tscpdef_rng_drawn_ahead_bytes(), 0u);
  std::set<std::vector<unsigned char>> ivs;
  size_t left = 0;
  for (int i = 0; i < 600; ++i) {  // past one fill of the bytes drawn ahead
    ivs.insert(draw(16));
    if (i == 0) {
      left = tscpdef_rng_drawn_ahead_bytes();
      EXPECT_GT(left, 0u);
    }
  }
  EXPECT_EQ(ivs.size(), 600u) << "an IV served twice";
  const size_t before_large = tscpdef_rng_drawn_ahead_bytes();
  draw(4096);
  EXPECT_EQ(tscpdef_rng_drawn_ahead_bytes(), before_large);
  draw(64);
  EXPECT_EQ(tscpdef_rng_drawn_ahead_bytes(), before_large - 64);
  std::thread other([&] {
    EXPECT_EQ(tscpdef_rng_drawn_ahead_bytes(), 0u);
    EXPECT_EQ(ivs.count(draw(16)), 0u);
  });
  other.join();
  ASSERT_EQ(ops.seed(ops.provider_data, seed.size(), seed.data()), 0);
  EXPECT_EQ(tscpdef_rng_drawn_ahead_bytes(), 0u);
  EXPECT_EQ(ivs.count(draw(16)), 0u);
  shutdown_opensslrng_provider(nullptr);
}

// A forked child never takes the bytes its parent drew ahead: both draw different bytes next.
TEST(RngProviderTest, AForkedChildDrawsBytesOfItsOwn) {
  tscrypto_alg_descriptor alg{};
  ASSERT_EQ(init_opensslrng_provider(nullptr, &alg), 0);
  const tscrypto_random_ops& ops = alg.random;
  unsigned char first[16];
  ASSERT_EQ(ops.generate(ops.provider_data, sizeof first, first), 0);
  ASSERT_GT(tscpdef_rng_drawn_ahead_bytes(), 0u);
  int pipe_fds[2];
  ASSERT_EQ(pipe(pipe_fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    unsigned char drawn[16] = {};
    const bool fresh = tscpdef_rng_drawn_ahead_bytes() == 0;
    ops.generate(ops.provider_data, sizeof drawn, drawn);
    ssize_t ignored = write(pipe_fds[1], drawn, sizeof drawn);
    ignored = write(pipe_fds[1], &fresh, 1);
    (void)ignored;
    _exit(0);
  }
  close(pipe_fds[1]);
  unsigned char parent_draw[16];
  ASSERT_EQ(ops.generate(ops.provider_data, sizeof parent_draw, parent_draw), 0);
  unsigned char child_draw[17] = {};
  size_t got = 0;
  while (got < sizeof child_draw) {
    const ssize_t n = read(pipe_fds[0], child_draw + got, sizeof child_draw - got);
    if (n <= 0) {
      break;
    }
    got += static_cast<size_t>(n);
  }
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(got, sizeof child_draw);
  EXPECT_EQ(child_draw[16], 1) << "the child found its parent's bytes drawn ahead";
  EXPECT_NE(std::memcmp(child_draw, parent_draw, sizeof parent_draw), 0);
  shutdown_opensslrng_provider(nullptr);
}

}  // namespace
