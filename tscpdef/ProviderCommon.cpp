#include "tscpdef/ProviderCommon.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <atomic>
#include <iterator>
#include <mutex>

#include "crypto/tscrypto_errors.h"
#include "tscpdef/tscpdef.h"

namespace {

std::atomic<unsigned long> g_version_override{0};

// One algorithm fetched from OpenSSL on its first use, once: `tried` is set, with release
// order, only after `alg` holds the result (null when OpenSSL cannot supply it), so a reader
// that sees it set reads a complete result without the lock. Kept for the life of the process:
// freeing them from a static destructor could run after OpenSSL's own clean-up at exit.
template <typename Alg>
struct FetchSlot {
  std::atomic<bool> tried{false};
  std::atomic<Alg*> alg{nullptr};
};

// Serializes the fetches (and the test override below) so that each slot is fetched once.
std::mutex g_fetch_mutex;
// REQUIRES: g_fetch_mutex is held for writes. A property query that replaces every fetch's
// own (tests), or null.
std::atomic<const char*> g_props_override{nullptr};

struct CipherRow {
  const char* name;
  const char* props;
  int block_size;
  int key_size;
};
// Indexed by TscpdefCipher. The sizes are those the symmetric providers work with; a cipher
// that OpenSSL gives with other sizes counts as missing.
constexpr CipherRow kCiphers[] = {{"AES-128-ECB", nullptr, 16, 16}, {"AES-128-CBC", nullptr, 16, 16},
                                  {"AES-256-ECB", nullptr, 16, 32}, {"AES-256-CBC", nullptr, 16, 32},
                                  {"DES-EDE-ECB", "-fips", 8, 16},  {"DES-EDE-CBC", "-fips", 8, 16}};
struct DigestRow {
  const char* name;
  const char* props;
};
// Indexed by TscpdefDigest.
constexpr DigestRow kDigests[] = {
    {"SHA1", nullptr}, {"SHA256", nullptr}, {"SHA512", nullptr}, {"MD5", "-fips"}};

FetchSlot<EVP_CIPHER> g_ciphers[std::size(kCiphers)];
FetchSlot<EVP_MD> g_digests[std::size(kDigests)];
FetchSlot<EVP_MAC> g_hmac;

const char* Props(const char* own) {
  const char* override_props = g_props_override.load();
  return override_props != nullptr ? override_props : own;
}

EVP_CIPHER* FetchCipher(const CipherRow& row) {
  EVP_CIPHER* cipher = EVP_CIPHER_fetch(nullptr, row.name, Props(row.props));
  if (cipher != nullptr && (EVP_CIPHER_get_block_size(cipher) != row.block_size ||
                            EVP_CIPHER_get_key_length(cipher) != row.key_size)) {
    EVP_CIPHER_free(cipher);
    return nullptr;
  }
  return cipher;
}

template <typename Alg, typename Fetch>
Alg* Fetched(FetchSlot<Alg>& slot, Fetch fetch) {
  if (!slot.tried.load(std::memory_order_acquire)) {
    std::lock_guard<std::mutex> lock(g_fetch_mutex);
    if (!slot.tried.load(std::memory_order_relaxed)) {
      slot.alg.store(fetch(), std::memory_order_relaxed);
      slot.tried.store(true, std::memory_order_release);
    }
  }
  return slot.alg.load(std::memory_order_relaxed);
}

template <typename Alg>
void Forget(FetchSlot<Alg>& slot, void (*free_alg)(Alg*)) {
  free_alg(slot.alg.exchange(nullptr));
  slot.tried.store(false);
}

}  // namespace

void tscpdef_fill_head(tscrypto_alg_descriptor* out, uint32_t alg_id, const char* name) {
  out->alg_id = alg_id;
  out->name = name;
  out->description = kTscpdefDescription;
  out->interface_version = kTscpdefInterfaceVersion;
  out->provider_version = kTscpdefProviderVersion;
}

void tscpdef_override_openssl_version(unsigned long version_num) {
  g_version_override.store(version_num);
}

int tscpdef_check_openssl_version() {
  unsigned long version = g_version_override.load();
  if (version == 0) {
    version = OpenSSL_version_num();
  }
  // OpenSSL 3 numbers versions 0xMNN00PP0: the same major version and at least the minor
  // version we were compiled against (3.x releases keep their interfaces within a major).
  unsigned long major = (version >> 28) & 0xF;
  unsigned long major_minor = (version >> 20) & 0xFFF;
  if (major != OPENSSL_VERSION_MAJOR ||
      major_minor < ((static_cast<unsigned long>(OPENSSL_VERSION_NUMBER) >> 20) & 0xFFF)) {
    return TSCRYPTO_E_OPENSSL_VERSION;
  }
  return TSCRYPTO_OK;
}

void tscpdef_release_provider() { tscrypto_openssl_locks_release(); }

const EVP_CIPHER* tscpdef_cipher(TscpdefCipher which) {
  const auto index = static_cast<size_t>(which);
  return Fetched(g_ciphers[index], [index] { return FetchCipher(kCiphers[index]); });
}

const EVP_MD* tscpdef_md(TscpdefDigest which) {
  const auto index = static_cast<size_t>(which);
  return Fetched(g_digests[index], [index] {
    return EVP_MD_fetch(nullptr, kDigests[index].name, Props(kDigests[index].props));
  });
}

EVP_MAC* tscpdef_hmac() {
  return Fetched(g_hmac, [] { return EVP_MAC_fetch(nullptr, "HMAC", Props(nullptr)); });
}

void tscpdef_override_fetch_properties(const char* props) {
  std::lock_guard<std::mutex> lock(g_fetch_mutex);
  g_props_override.store(props);
  for (auto& slot : g_ciphers) {
    Forget(slot, &EVP_CIPHER_free);
  }
  for (auto& slot : g_digests) {
    Forget(slot, &EVP_MD_free);
  }
  Forget(g_hmac, &EVP_MAC_free);
}
