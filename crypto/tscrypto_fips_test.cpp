#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_core_internal.h"
#include "tscpdef/tscpdef.h"

namespace {

class TscryptoFipsTest : public ::testing::Test {
 protected:
  void TearDown() override {
    tscrypto_shutdown();
    tscrypto_set_fips_from_environment(false);
    unsetenv("NBAdvancedFIPSCryptography");
  }
};

TEST_F(TscryptoFipsTest, OffByDefault) {
  ASSERT_EQ(tscrypto_init(0), TSCRYPTO_OK);
  EXPECT_EQ(tscrypto_get_fips_mode(), 0);
  EXPECT_EQ(tscrypto_set_fips_mode(0), TSCRYPTO_OK);
}

// Debian 12 ships no FIPS provider: asking for FIPS fails with its code, never silently.
TEST_F(TscryptoFipsTest, RequestWithoutTheProviderFails) {
  int rc = tscrypto_init(1);
  if (tscrypto_get_fips_mode() != 0) {
    GTEST_SKIP() << "this machine has an OpenSSL FIPS provider";
  }
  EXPECT_EQ(rc, TSCRYPTO_E_FIPS_ON);
  EXPECT_FALSE(tscrypto_is_initialized());
  char reason[256];
  tscrypto_get_last_error(reason, sizeof(reason));
  EXPECT_NE(reason[0], '\0');
  EXPECT_EQ(tscrypto_set_fips_mode(1), TSCRYPTO_E_FIPS_ON);
  EXPECT_EQ(tscrypto_get_fips_mode(), 0);
}

TEST_F(TscryptoFipsTest, EnvironmentSwitchDecidesTheModeButNotTheValidation) {
  // Without the variable FIPS stays off although 1 was asked; the module check still runs
  // (and passes: this build configures no expected digests).
  tscrypto_set_fips_from_environment(true);
  unsetenv("NBAdvancedFIPSCryptography");
  EXPECT_EQ(tscrypto_init(1), TSCRYPTO_OK);
  EXPECT_EQ(tscrypto_get_fips_mode(), 0);
  tscrypto_shutdown();

  setenv("NBAdvancedFIPSCryptography", "0", 1);  // its value is not read
  int rc = tscrypto_init(0);
  if (tscrypto_get_fips_mode() == 0) {
    EXPECT_EQ(rc, TSCRYPTO_E_FIPS_ON);
  }
}

TEST_F(TscryptoFipsTest, ModuleDigestFindsLoadedModulesOnly) {
  unsigned char digest[64];
  size_t digest_len = 0;
  char path[4096];
  EXPECT_EQ(tscrypto_module_file_digest(1, "libnotthere.so", sizeof(digest), &digest_len, digest,
                                        path, sizeof(path)),
            TSCRYPTO_E_MODULE_NOT_LOADED);
  // libcrypto is loaded in every process of ours; a path buffer of 4 bytes cannot hold it.
  EXPECT_EQ(
      tscrypto_module_file_digest(1, "libcrypto.so", sizeof(digest), &digest_len, digest, path, 4),
      TSCRYPTO_E_BUFFER_TOO_SMALL);
}

TEST(TscryptoVersionTest, ReportsTheLinkedOpenSsl) {
  EXPECT_EQ(std::strncmp(tscrypto_get_openssl_version(), "OpenSSL 3.", 10), 0)
      << tscrypto_get_openssl_version();
}

}  // namespace

namespace {

// A refused FIPS request must leave OpenSSL's ordinary algorithms usable.
TEST(TscryptoFipsFallbackTest, FailedRequestKeepsTheDefaultAlgorithms) {
  if (tscrypto_set_fips_mode(1) == TSCRYPTO_OK) {
    tscrypto_set_fips_mode(0);
    GTEST_SKIP() << "this machine has an OpenSSL FIPS provider";
  }
  EVP_MD* md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  EXPECT_NE(md, nullptr);
  EVP_MD_free(md);
}

}  // namespace

namespace {

class FipsModuleValidationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tscrypto_init(0), TSCRYPTO_OK);
    ASSERT_EQ(tscrypto_register_builtin_algs(), TSCRYPTO_OK);  // file hashing needs SHA-1
  }
  void TearDown() override {
    tscrypto_override_fips_digests(nullptr, nullptr);
    tscrypto_shutdown();
  }
};

TEST_F(FipsModuleValidationTest, LoadedModuleMustMatchItsExpectedDigest) {
  unsigned char digest[64];
  size_t digest_len = 0;
  char path[4096];
  ASSERT_EQ(tscrypto_module_file_digest(1, "libcrypto.so", sizeof(digest), &digest_len, digest,
                                        path, sizeof(path)),
            TSCRYPTO_OK);
  ASSERT_EQ(digest_len, 20u);
  char hex[41];
  for (size_t i = 0; i < digest_len; ++i) {
    std::snprintf(hex + 2 * i, 3, "%02X", digest[i]);
  }
  char message[1024];
  // libssl is not loaded in this test program: it is skipped, not an error.
  tscrypto_override_fips_digests("00", hex);
  EXPECT_EQ(tscrypto_validate_fips_module(message, sizeof(message)), TSCRYPTO_OK) << message;

  hex[0] = hex[0] == '0' ? '1' : '0';  // one digit off
  tscrypto_override_fips_digests("", hex);
  EXPECT_EQ(tscrypto_validate_fips_module(message, sizeof(message)), TSCRYPTO_E_FIPS_MODULE);
  EXPECT_EQ(std::string(message), std::string("failed validating ") + path + " fips dll file.");
}

}  // namespace
