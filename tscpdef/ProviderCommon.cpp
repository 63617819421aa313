#include "tscpdef/ProviderCommon.h"

#include <openssl/crypto.h>
#include <openssl/opensslv.h>

#include <atomic>
#include <iterator>
#include <mutex>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_errors.h"
#include "tscpdef/tscpdef.h"

namespace {

std::atomic<unsigned long> g_version_override{0};

struct FetchedAlgs {
  EvpCipherPtr ciphers[6];
  EvpMdPtr mds[4];
  EvpMacPtr hmac;
};

// Fetched on first use and kept for the life of the process: freeing them from a static
// destructor could run after OpenSSL's own clean-up at exit.
const FetchedAlgs& Fetched() {
  static FetchedAlgs* algs = [] {
    auto* fetched = new FetchedAlgs();
    static constexpr struct {
      const char* name;
      const char* props;
    } kCiphers[] = {{"AES-128-ECB", nullptr}, {"AES-128-CBC", nullptr}, {"AES-256-ECB", nullptr},
                    {"AES-256-CBC", nullptr}, {"DES-EDE-ECB", "-fips"}, {"DES-EDE-CBC", "-fips"}};
    for (size_t i = 0; i < std::size(kCiphers); ++i) {
      fetched->ciphers[i].reset(EVP_CIPHER_fetch(nullptr, kCiphers[i].name, kCiphers[i].props));
    }
    fetched->mds[0].reset(EVP_MD_fetch(nullptr, "SHA1", nullptr));
    fetched->mds[1].reset(EVP_MD_fetch(nullptr, "SHA256", nullptr));
    fetched->mds[2].reset(EVP_MD_fetch(nullptr, "SHA512", nullptr));
    fetched->mds[3].reset(EVP_MD_fetch(nullptr, "MD5", "-fips"));
    fetched->hmac.reset(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    return fetched;
  }();
  return *algs;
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
  return Fetched().ciphers[static_cast<int>(which)].get();
}

const EVP_MD* tscpdef_md(TscpdefDigest which) {
  return Fetched().mds[static_cast<int>(which)].get();
}

EVP_MAC* tscpdef_hmac() { return Fetched().hmac.get(); }
