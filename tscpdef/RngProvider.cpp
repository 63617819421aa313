// The random provider: OpenSSL's process-wide generator.
#include <openssl/rand.h>

#include <climits>

#include "crypto/tscrypto_errors.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

// OpenSSL takes int lengths; larger requests are served in pieces.
constexpr size_t kMaxPiece = INT_MAX;

int Generate(void*, size_t len, unsigned char* out) {
  if (out == nullptr && len != 0) {
    return TSCRYPTO_E_RNG_FAILED;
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
  for (size_t done = 0; done < len;) {
    size_t piece = len - done < kMaxPiece ? len - done : kMaxPiece;
    // Counted as full entropy, as the generator's callers expect.
    RAND_add(data + done, static_cast<int>(piece), static_cast<double>(piece));
    done += piece;
  }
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
// call that cleans it up earlier without breaking later users, so only the reference goes.
void shutdown_opensslrng_provider(void*) { tscpdef_release_provider(); }
