// FIPS mode and the check of the OpenSSL modules against the digests of the validated build.
//
// OpenSSL 3 has no FIPS_mode_set: FIPS mode means the "fips" provider loaded into the default
// library context with "fips=yes" as the default property query. Debian 12 ships no such
// provider, so switching on fails there with 1171 (never a silent fallback).
#include <link.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/opensslv.h>
#include <openssl/crypto.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>

#include "crypto/OsslPtr.h"
#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_core_internal.h"
#include "crypto/tscrypto_hash.h"

// Build settings: the module names under which the two OpenSSL libraries are loaded, and the
// SHA-1 digests (40 hex digits) of the validated files. An empty digest skips that module.
#ifndef TSCRYPTO_FIPS_SSL_MODULE
#define TSCRYPTO_FIPS_SSL_MODULE "libssl.so"
#endif
#ifndef TSCRYPTO_FIPS_CRYPTO_MODULE
#define TSCRYPTO_FIPS_CRYPTO_MODULE "libcrypto.so"
#endif
#ifndef TSCRYPTO_FIPS_SSL_DIGEST
#define TSCRYPTO_FIPS_SSL_DIGEST ""
#endif
#ifndef TSCRYPTO_FIPS_CRYPTO_DIGEST
#define TSCRYPTO_FIPS_CRYPTO_DIGEST ""
#endif

namespace {

// Linux paths are not limited to the 260 characters of the original platform.
constexpr size_t kModulePathSize = 4096;
constexpr size_t kOpenSslErrorSize = 1024;

struct FipsState {
  std::mutex lock;
  bool from_environment = false;
  OsslProviderPtr fips_provider;  // held while FIPS mode is on
  // Expected SHA-1 digests of the two modules (hex); empty skips the module.
  std::string ssl_digest = TSCRYPTO_FIPS_SSL_DIGEST;
  std::string crypto_digest = TSCRYPTO_FIPS_CRYPTO_DIGEST;
};

FipsState& State() {
  static FipsState* state = new FipsState();  // used up to process exit
  return *state;
}

// Keeps the text of OpenSSL's most recent error as the last error and traces it.
void ReportOpenSslFailure(const char* fallback) {
  char text[kOpenSslErrorSize] = {0};
  unsigned long err = ERR_peek_last_error();
  if (err != 0) {
    ERR_error_string_n(err, text, sizeof(text));
  } else {
    tscrypto_format_message(text, sizeof(text), "%s", fallback);
  }
  ERR_clear_error();
  tscrypto_set_last_error(text);
  tscrypto_trace("FIPS_mode_set error: %s.", text);
}

// FIPS mode was asked for and OpenSSL has no FIPS provider to load: the text names what asked
// for it, what the machine lacks and where OpenSSL looked, then OpenSSL's own error.
void ReportMissingFipsProvider() {
  char openssl[kOpenSslErrorSize] = {0};
  if (unsigned long err = ERR_peek_last_error(); err != 0) {
    ERR_error_string_n(err, openssl, sizeof(openssl));
  }
  ERR_clear_error();
  const char* modules = std::getenv("OPENSSL_MODULES");
  std::string folder = modules != nullptr && modules[0] != '\0'
                           ? std::string(modules) + " (OPENSSL_MODULES)"
                           : std::string(OpenSSL_version(OPENSSL_MODULES_DIR));
  // OpenSSL's text is "MODULESDIR: \"<folder>\"".
  if (const size_t open = folder.find('"'); modules == nullptr && open != std::string::npos) {
    folder = folder.substr(open + 1, folder.rfind('"') - open - 1);
  }
  const bool by_environment = State().from_environment &&
                              std::getenv("NBAdvancedFIPSCryptography") != nullptr;
  std::string text =
      std::string(by_environment
                      ? "FIPS mode is asked for by the environment variable "
                        "NBAdvancedFIPSCryptography, but"
                      : "FIPS mode is asked for, but") +
      " this machine's OpenSSL has no FIPS provider to load (the module fips.so in " + folder +
      ", with the FIPS configuration that enables it; Debian ships none): " +
      (by_environment ? "unset NBAdvancedFIPSCryptography, or install and configure OpenSSL's "
                        "FIPS provider"
                      : "install and configure OpenSSL's FIPS provider");
  if (openssl[0] != '\0') {
    text += std::string(" (OpenSSL: ") + openssl + ")";
  }
  tscrypto_set_last_error(text.c_str());
  tscrypto_trace("FIPS_mode_set error: %s.", text.c_str());
}

struct ModuleSearch {
  const char* name;
  std::string path;
  bool found = false;
};

int FindModule(struct dl_phdr_info* info, size_t, void* data) {
  auto* search = static_cast<ModuleSearch*>(data);
  if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0') {
    return 0;
  }
  const char* base = std::strrchr(info->dlpi_name, '/');
  base = base != nullptr ? base + 1 : info->dlpi_name;
  if (std::strncmp(base, search->name, std::strlen(search->name)) == 0) {
    search->path = info->dlpi_name;
    search->found = true;
    return 1;
  }
  return 0;
}

int HexNibble(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  if (c >= 'A' && c <= 'F') {
    return c - 'A' + 10;
  }
  return -1;
}

// Compares `digest` with the expected hex text over the digest's length.
bool DigestMatches(const unsigned char* digest, size_t len, const char* expected_hex) {
  if (std::strlen(expected_hex) != 2 * len) {
    return false;
  }
  for (size_t i = 0; i < len; ++i) {
    int hi = HexNibble(expected_hex[2 * i]);
    int lo = HexNibble(expected_hex[2 * i + 1]);
    if (hi < 0 || lo < 0 || digest[i] != static_cast<unsigned char>(hi * 16 + lo)) {
      return false;
    }
  }
  return true;
}

int ValidateModule(const char* module, const char* expected_hex, char* out_message, size_t size) {
  if (expected_hex[0] == '\0') {
    return TSCRYPTO_OK;  // no digest configured for this build
  }
  unsigned char digest[64] = {0};
  size_t digest_len = 0;
  char path[kModulePathSize] = {0};
  int rc = tscrypto_module_file_digest(TSCRYPTO_HASH_SHA1, module, sizeof(digest), &digest_len,
                                       digest, path, sizeof(path));
  if (rc == TSCRYPTO_E_MODULE_NOT_LOADED) {
    return TSCRYPTO_OK;
  }
  if (rc != TSCRYPTO_OK) {
    tscrypto_format_message(out_message, size,
                            "could not obtain the module information of the %s library (%d).",
                            module, rc);
    return rc;
  }
  if (!DigestMatches(digest, digest_len, expected_hex)) {
    tscrypto_format_message(out_message, size, "failed validating %s fips dll file.", path);
    return TSCRYPTO_E_FIPS_MODULE;
  }
  return TSCRYPTO_OK;
}

}  // namespace

void tscrypto_set_fips_from_environment(bool on) { State().from_environment = on; }

bool tscrypto_get_fips_from_environment() { return State().from_environment; }

int tscrypto_set_fips_mode(int on) {
  bool want = on != 0;
  if (State().from_environment) {
    want = std::getenv("NBAdvancedFIPSCryptography") != nullptr;
  }
  return tscrypto_switch_fips_mode(want);
}

int tscrypto_switch_fips_mode(bool want) {
  FipsState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  bool current = EVP_default_properties_is_fips_enabled(nullptr) != 0;
  if (want == current) {
    return TSCRYPTO_OK;
  }
  if (want) {
    ERR_clear_error();
    // Keep the fallback to the default provider: a plain load that fails leaves the default
    // library context with no provider at all, and every later operation would fail.
    OsslProviderPtr fips(OSSL_PROVIDER_try_load(nullptr, "fips", 1));
    if (fips == nullptr) {
      ReportMissingFipsProvider();
      return TSCRYPTO_E_FIPS_ON;
    }
    if (EVP_default_properties_enable_fips(nullptr, 1) != 1) {
      ReportOpenSslFailure("FIPS properties cannot be enabled");
      return TSCRYPTO_E_FIPS_ON;
    }
    state.fips_provider = std::move(fips);
    return TSCRYPTO_OK;
  }
  if (EVP_default_properties_enable_fips(nullptr, 0) != 1) {
    ReportOpenSslFailure("FIPS properties cannot be disabled");
    return TSCRYPTO_E_FIPS_OFF;
  }
  state.fips_provider.reset();
  return TSCRYPTO_OK;
}

int tscrypto_get_fips_mode() { return EVP_default_properties_is_fips_enabled(nullptr) != 0; }

void tscrypto_override_fips_digests(const char* ssl_hex, const char* crypto_hex) {
  FipsState& state = State();
  std::lock_guard<std::mutex> hold(state.lock);
  state.ssl_digest = ssl_hex != nullptr ? ssl_hex : TSCRYPTO_FIPS_SSL_DIGEST;
  state.crypto_digest = crypto_hex != nullptr ? crypto_hex : TSCRYPTO_FIPS_CRYPTO_DIGEST;
}

int tscrypto_validate_fips_module(char* out_message, size_t size) {
  if (out_message == nullptr || size == 0) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  out_message[0] = '\0';
  std::string ssl_digest;
  std::string crypto_digest;
  {
    FipsState& state = State();
    std::lock_guard<std::mutex> hold(state.lock);
    ssl_digest = state.ssl_digest;
    crypto_digest = state.crypto_digest;
  }
  int rc = ValidateModule(TSCRYPTO_FIPS_SSL_MODULE, ssl_digest.c_str(), out_message, size);
  if (rc != TSCRYPTO_OK) {
    return rc;
  }
  return ValidateModule(TSCRYPTO_FIPS_CRYPTO_MODULE, crypto_digest.c_str(), out_message, size);
}

int tscrypto_module_file_digest(uint32_t hash_id, const char* module_name, size_t digest_size,
                                size_t* out_digest_len, unsigned char* out_digest, char* out_path,
                                size_t path_size) {
  if (module_name == nullptr || out_digest_len == nullptr || out_digest == nullptr ||
      out_path == nullptr || path_size == 0) {
    return TSCRYPTO_E_BAD_ARGUMENT;
  }
  ModuleSearch search{module_name, {}, false};
  dl_iterate_phdr(&FindModule, &search);
  if (!search.found) {
    return TSCRYPTO_E_MODULE_NOT_LOADED;
  }
  if (search.path.size() >= path_size) {
    return TSCRYPTO_E_BUFFER_TOO_SMALL;
  }
  std::memcpy(out_path, search.path.c_str(), search.path.size() + 1);
  return tscrypto_hash_file(hash_id, out_path, digest_size, out_digest_len, out_digest);
}

const char* tscrypto_get_openssl_version() { return OpenSSL_version(OPENSSL_VERSION); }
