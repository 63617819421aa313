#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"

#include <openssl/crypto.h>
#include <sys/random.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <mutex>

#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_rng.h"
#include "crypto/tscrypto_symkey.h"
#include "nimbrageneric/core/CNBGCriticalSection.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/core/CNBGLogsMgr.h"
#include "nimbrageneric/crypto/CNBGCryptoKey.h"
#include "nimbrageneric/strings/CNBGWinFSFileName.h"
#include "tscpdef/tscpdef.h"

namespace {

constexpr const char* kClassName = "class CNBGCryptoSvcs";
constexpr const char* kStaticClassName = "static CNBGCryptoSvcs";
constexpr size_t kSeedSize = 64;
constexpr size_t kLastErrorSize = 2048;  // as long as the crypto library keeps it

// Guards the creation and deletion of the instance. Constant-initialised, so it exists before
// any static constructor could ask for the services.
constinit CNBGCriticalSection g_startLock;
// Written only once the object is built and checked, so the lock-free read in GetInstance
// never sees a half-started library.
std::atomic<CNBGCryptoSvcs*> g_instance{nullptr};
// FIPS mode is off by default: Debian ships no FIPS provider.
std::atomic<bool> g_fipsMode{false};
tscrypto_rng* g_rng = nullptr;
std::atomic<CNBGCryptoSvcs::SystemRandomFn> g_systemRandom{nullptr};

long SystemRandom(unsigned char* out, size_t len) {
  size_t done = 0;
  while (done < len) {
    ssize_t n = getrandom(out + done, len - done, 0);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return -static_cast<long>(errno);
    }
    done += static_cast<size_t>(n);
  }
  return 0;
}

void LogAs(const char* class_name, uint32_t mask, const char* text) {
  CNBGLogsMgr* logs = CNBGLogsMgr::GetInstance();
  logs->SetLineInfo(MuscleString("Nimb"), MuscleString(class_name), MuscleString("CNBGCryptoSvcs"),
                    __LINE__);
  logs->Log(mask, "%s", text);
}

[[noreturn]] void ThrowStep(const MuscleString& reason, int code, int line) {
  throw CNBGExceptionAssertion(reason, code, 0, MuscleString(kClassName), MuscleString("Nimb"),
                               CNBGWinFSFileName("CNBGCryptoSvcs"), line);
}

MuscleString LastErrorText() {
  char text[kLastErrorSize] = {};
  tscrypto_get_last_error(text, sizeof(text));
  return MuscleString(text);
}

}  // namespace

CNBGCryptoSvcs::CNBGCryptoSvcs() {
  // What has been done so far, so that a failed step stops the library again: otherwise the
  // frozen registries would refuse every later start-up.
  bool initialised = false;
  bool locks_held = false;
  auto fail = [&](const MuscleString& reason, int code, int line) {
    tscrypto_rng_free(&g_rng);
    if (initialised) {
      tscrypto_shutdown();
    }
    if (locks_held) {
      tscrypto_openssl_locks_release();
    }
    ThrowStep(reason, code, line);
  };

  int rc = tscrypto_init(g_fipsMode.load() ? 1 : 0);
  if (rc != TSCRYPTO_OK) {
    MuscleString detail;
    if (rc == TSCRYPTO_E_FIPS_ON || rc == TSCRYPTO_E_FIPS_MODULE || rc == TSCRYPTO_E_FIPS_OFF) {
      detail = LastErrorText();
    }
    // A failed FIPS module check leaves the library started.
    initialised = tscrypto_is_initialized();
    fail(MuscleString("tscrypto_init failed. Reason: ") + detail, rc, __LINE__);
  }
  initialised = true;

  const bool preferred_set =
      tscrypto_set_preferred_alg(TSCRYPTO_CLASS_SYMMETRIC, TSCRYPTO_SYM_AES256) == TSCRYPTO_OK &&
      tscrypto_set_preferred_alg(TSCRYPTO_CLASS_RANDOM, TSCRYPTO_RNG_OPENSSL) == TSCRYPTO_OK &&
      tscrypto_set_preferred_alg(TSCRYPTO_CLASS_HASH, TSCRYPTO_HASH_SHA1) == TSCRYPTO_OK &&
      tscrypto_set_preferred_alg(TSCRYPTO_CLASS_ASYMMETRIC, TSCRYPTO_ASYM_RSA2048) == TSCRYPTO_OK;
  if (!preferred_set) {
    fail(MuscleString("tscrypto set prefered alg failed"), 0, __LINE__);
  }

  tscrypto_openssl_locks_acquire();
  locks_held = true;
  rc = tscrypto_register_builtin_algs();
  if (rc != TSCRYPTO_OK) {
    fail(MuscleString("Failed to register algorithms"), rc, __LINE__);
  }
  rc = tscrypto_enable_dynamic_alg_registration(0);
  if (rc != TSCRYPTO_OK) {
    fail(MuscleString("tscrypto_enable_dynamic_alg_registration"), rc, __LINE__);
  }
  rc = tscrypto_rng_init(tscrypto_get_preferred_alg(TSCRYPTO_CLASS_RANDOM), &g_rng);
  if (rc != TSCRYPTO_OK) {
    fail(MuscleString("tscrypto_rng_init failed"), rc, __LINE__);
  }

  unsigned char seed[kSeedSize] = {};
  SystemRandomFn source = g_systemRandom.load();
  long status = (source != nullptr ? source : SystemRandom)(seed, sizeof(seed));
  if (status < 0) {
    OPENSSL_cleanse(seed, sizeof(seed));
    fail(MuscleString("BCryptGenRandom failed"), static_cast<int>(status), __LINE__);
  }
  rc = tscrypto_rng_add_seed(g_rng, sizeof(seed), seed);
  OPENSSL_cleanse(seed, sizeof(seed));
  if (rc != TSCRYPTO_OK) {
    fail(MuscleString("tscrypto_rng_add_seed failed"), rc, __LINE__);
  }
}

CNBGCryptoSvcs::~CNBGCryptoSvcs() {
  tscrypto_rng_free(&g_rng);
  tscrypto_shutdown();
  tscrypto_openssl_locks_release();
}

CNBGCryptoSvcs* CNBGCryptoSvcs::GetInstance() {
  CNBGCryptoSvcs* instance = g_instance.load(std::memory_order_acquire);
  if (instance != nullptr) {
    return instance;
  }
  std::lock_guard<CNBGCriticalSection> hold(g_startLock);
  instance = g_instance.load(std::memory_order_acquire);
  if (instance != nullptr) {
    return instance;
  }
  LogAs(kStaticClassName, 8, "Cryptolib is starting...");
  instance = new CNBGCryptoSvcs();  // throws on a failed step, the pointer staying null

  // A CNBGCryptoKey is the exported key of the preferred algorithm: id, key, 4 zero bytes.
  uint32_t key_size = 0;
  if (tscrypto_symalg_get_key_size(TSCRYPTO_SYM_AES256, &key_size) != TSCRYPTO_OK ||
      key_size + kTscryptoSymkeyBlobIdSize + kTscryptoSymkeyBlobTrailerSize !=
          CNBGCryptoKey::kDefaultSize) {
    delete instance;
    return nullptr;
  }
  g_instance.store(instance, std::memory_order_release);
  LogAs(kStaticClassName, 8, "Cryptolib was started successfully.");
  LogAs(kStaticClassName, 2, tscrypto_get_openssl_version());
  return instance;
}

void CNBGCryptoSvcs::Shutdown() {
  {
    std::lock_guard<CNBGCriticalSection> hold(g_startLock);
    CNBGCryptoSvcs* instance = g_instance.exchange(nullptr, std::memory_order_acq_rel);
    delete instance;
  }
  LogAs(kStaticClassName, 8, "Cryptolib was ended successfully.");
}

void CNBGCryptoSvcs::SetFIPSMode(bool mode) {
  if (g_instance.load(std::memory_order_acquire) != nullptr) {
    int rc = tscrypto_set_fips_mode(mode ? 1 : 0);
    if (rc != TSCRYPTO_OK) {
      MuscleString detail = LastErrorText();
      char reason[kLastErrorSize + 64];
      std::snprintf(reason, sizeof(reason), "SetFIPSMode failed (Parameter: %d), Reason: %s.",
                    mode ? 1 : 0, detail.Cstr());
      ThrowStep(MuscleString(reason), rc, __LINE__);
    }
  }
  g_fipsMode.store(mode);
}

bool CNBGCryptoSvcs::IsFIPSMode() { return tscrypto_get_fips_mode() != 0; }

void CNBGCryptoSvcs::EnableFIPSFromEnvironment(bool enable) {
  tscrypto_set_fips_from_environment(enable);
}

tscrypto_rng* CNBGCryptoSvcs::GetRandomGenerator() {
  return g_instance.load(std::memory_order_acquire) != nullptr ? g_rng : nullptr;
}

int CNBGCryptoSvcs::GetPreferredSymmetricAlg() {
  return static_cast<int>(tscrypto_get_preferred_alg(TSCRYPTO_CLASS_SYMMETRIC));
}

int CNBGCryptoSvcs::GetPreferredHashAlg() {
  return static_cast<int>(tscrypto_get_preferred_alg(TSCRYPTO_CLASS_HASH));
}

void CNBGCryptoSvcs::SetSystemRandomSource(SystemRandomFn source) { g_systemRandom.store(source); }
