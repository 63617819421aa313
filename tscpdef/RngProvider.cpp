// The random provider: OpenSSL's process-wide generator.
#include <openssl/rand.h>

#include <openssl/crypto.h>
#include <pthread.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <mutex>

#include "crypto/tscrypto_errors.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

// OpenSSL takes int lengths; larger requests are served in pieces.
constexpr size_t kMaxPiece = INT_MAX;

// Seeds given before the first draw wait here and are handed to OpenSSL with it: adding one
// sets OpenSSL's generator up (its cipher and its own seeding from the system), which a
// server's start would otherwise pay before it can answer. OpenSSL's own draws (TLS, its key
// generation) seed themselves from the system as ever. A seed that does not fit hands over
// what waits, and itself, at once; after the first draw seeds go straight to OpenSSL.
constexpr size_t kPendingSeedBytes = 256;
std::mutex g_seed_mutex;
unsigned char g_pending_seed[kPendingSeedBytes];  // REQUIRES: g_seed_mutex
size_t g_pending_len = 0;                          // REQUIRES: g_seed_mutex
// False until the first draw; then every seed goes straight to OpenSSL.
std::atomic<bool> g_drawn{false};

void AddToOpenSsl(const unsigned char* data, size_t len) {
  for (size_t done = 0; done < len;) {
    size_t piece = len - done < kMaxPiece ? len - done : kMaxPiece;
    // Counted as full entropy, as the generator's callers expect.
    RAND_add(data + done, static_cast<int>(piece), static_cast<double>(piece));
    done += piece;
  }
}

// REQUIRES: g_seed_mutex is held.
void HandOverPendingSeed() {
  if (g_pending_len != 0) {
    AddToOpenSsl(g_pending_seed, g_pending_len);
    OPENSSL_cleanse(g_pending_seed, g_pending_len);
    g_pending_len = 0;
  }
}

// Small draws (a seal's IV for every message, a nonce) come from bytes of OpenSSL's generator
// drawn ahead, a few KiB at once per thread: each OpenSSL draw costs its locks and its fork
// check whatever its size. The bytes drawn ahead are wiped when taken, when the thread ends,
// and dropped whenever a seed is added (they predate it) or the process forks (the child
// would otherwise take what the parent takes too).
constexpr size_t kDrawnAheadBytes = 4096;
constexpr size_t kLargestBufferedDraw = 64;
// Moves on with every seed given and in the child of every fork: bytes drawn ahead under an
// older value are not served.
std::atomic<uint64_t> g_draw_epoch{0};

struct DrawnAhead {
  unsigned char bytes[kDrawnAheadBytes];
  size_t at = kDrawnAheadBytes;  // bytes[at..] are not taken yet
  uint64_t epoch = 0;
  void Drop() {
    OPENSSL_cleanse(bytes + at, kDrawnAheadBytes - at);
    at = kDrawnAheadBytes;
  }
  ~DrawnAhead() { Drop(); }
};
thread_local DrawnAhead t_drawn_ahead;

void NewDrawEpoch() { g_draw_epoch.fetch_add(1, std::memory_order_acq_rel); }

void AfterForkInChild() {
  NewDrawEpoch();
  t_drawn_ahead.Drop();  // the forking thread's, the only one the child has
}

// REQUIRES: len <= kLargestBufferedDraw.
int DrawFromAhead(size_t len, unsigned char* out) {
  static const bool fork_watched = pthread_atfork(nullptr, nullptr, &AfterForkInChild) == 0;
  DrawnAhead& ahead = t_drawn_ahead;
  const uint64_t epoch = g_draw_epoch.load(std::memory_order_acquire);
  if (!fork_watched) {
    return RAND_bytes(out, static_cast<int>(len)) == 1 ? TSCRYPTO_OK : TSCRYPTO_E_RNG_FAILED;
  }
  if (ahead.epoch != epoch) {
    ahead.Drop();
    ahead.epoch = epoch;
  }
  if (kDrawnAheadBytes - ahead.at < len) {
    ahead.Drop();
    if (RAND_bytes(ahead.bytes, static_cast<int>(kDrawnAheadBytes)) != 1) {
      return TSCRYPTO_E_RNG_FAILED;
    }
    ahead.at = 0;
  }
  std::memcpy(out, ahead.bytes + ahead.at, len);
  OPENSSL_cleanse(ahead.bytes + ahead.at, len);
  ahead.at += len;
  return TSCRYPTO_OK;
}

int Generate(void*, size_t len, unsigned char* out) {
  if (out == nullptr && len != 0) {
    return TSCRYPTO_E_RNG_FAILED;
  }
  if (!g_drawn.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_seed_mutex);
    HandOverPendingSeed();
    g_drawn.store(true, std::memory_order_release);
  }
  if (len != 0 && len <= kLargestBufferedDraw) {
    return DrawFromAhead(len, out);
  }
  for (size_t done = 0; done < len;) {
    size_t piece = len - done < kMaxPiece ? len - done : kMaxPiece;
    if (RAND_bytes(out + done, static_cast<int>(piece)) != 1) {
      return TSCRYPTO_E_RNG_FAILED;
    }
    done += piece;
  }
  return TSCRYPTO_OK;
}

int Seed(void*, size_t len, const unsigned char* data) {
  if (data == nullptr) {
    return TSCRYPTO_OK;
  }
  NewDrawEpoch();
  if (!g_drawn.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_seed_mutex);
    if (!g_drawn.load(std::memory_order_relaxed)) {
      if (len <= kPendingSeedBytes - g_pending_len) {
        std::memcpy(g_pending_seed + g_pending_len, data, len);
        g_pending_len += len;
        return TSCRYPTO_OK;
      }
      HandOverPendingSeed();
    }
  }
  AddToOpenSsl(data, len);
  return TSCRYPTO_OK;
}

// No caller uses the four queries; they answer fixed values.
uint64_t QueryValue(void*) { return UINT64_MAX; }
int Control(void*, intptr_t, intptr_t) { return TSCRYPTO_E_NOT_SUPPORTED; }
int QueryStatus(void*) { return 0; }
int QueryLevel(void*) { return 0; }

}  // namespace

int init_opensslrng_provider(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  int rc = tscpdef_check_openssl_version();
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  tscpdef_fill_head(out, TSCRYPTO_RNG_OPENSSL, "OpenSSL PRNG");
  tscrypto_random_ops& ops = out->random;
  ops.provider_data = nullptr;
  ops.generate = &Generate;
  ops.query_value = &QueryValue;
  ops.control = &Control;
  ops.query_status = &QueryStatus;
  ops.query_level = &QueryLevel;
  ops.seed = &Seed;
  tscrypto_openssl_locks_acquire();
  return TSCRYPTO_OK;
}

// OpenSSL 3 owns its generator's state and frees it at process exit; there is no public
// call that cleans it up earlier without breaking later users, so only the reference goes, and
// seeds that still wait for a draw are wiped (setting the generator up for them would cost the
// end what it spared the start; OpenSSL seeds itself for any later draw).
void shutdown_opensslrng_provider(void*) {
  {
    std::lock_guard<std::mutex> lock(g_seed_mutex);
    OPENSSL_cleanse(g_pending_seed, sizeof g_pending_seed);
    g_pending_len = 0;
  }
  tscpdef_release_provider();
}

size_t tscpdef_rng_pending_seed_bytes() {
  std::lock_guard<std::mutex> lock(g_seed_mutex);
  return g_pending_len;
}

void tscpdef_rng_wait_for_first_draw() {
  std::lock_guard<std::mutex> lock(g_seed_mutex);
  HandOverPendingSeed();
  g_drawn.store(false);
}

size_t tscpdef_rng_drawn_ahead_bytes() {
  const DrawnAhead& ahead = t_drawn_ahead;
  return ahead.epoch == g_draw_epoch.load(std::memory_order_acquire)
             ? kDrawnAheadBytes - ahead.at
             : 0;
}
