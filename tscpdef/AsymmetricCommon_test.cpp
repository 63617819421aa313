#include "tscpdef/AsymmetricCommon.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "crypto/tscrypto_errors.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

struct AsymProvider {
  const char* label;
  tscrypto_provider_init_fn init;
  tscrypto_provider_shutdown_fn shutdown;
  uint32_t id;
  const char* name;
  uint32_t key_size;
  uint32_t max_data;
};

const AsymProvider kProviders[] = {
    {"rsa2048", init_rsa2048_provider, shutdown_rsa2048_provider, 1, "RSA (2048 bit)", 256, 214},
    {"rsa1024", init_rsa1024_ts1_60_provider, shutdown_rsa1024_ts1_60_provider, 2,
     "RSA (1024 bit) Tessaly v1.60 compatible", 128, 86},
    {"rsa4096", init_rsa4096_provider, shutdown_rsa4096_provider, 3, "RSA (4096 bit)", 512, 470},
    {"ecdsa", init_ecdsa256_r1_provider, shutdown_ecdsa256_r1_provider, 4, "ECDSA (256 bit r1)", 32,
     32},
};

void PrintTo(const AsymProvider& p, std::ostream* os) { *os << p.label; }

class AsymProviderTest : public ::testing::TestWithParam<AsymProvider> {
 protected:
  void TearDown() override { tscpdef_override_openssl_version(0); }
};

TEST_P(AsymProviderTest, FillsItsDescriptorAndHoldsALockReference) {
  const AsymProvider& p = GetParam();
  const tscrypto_services services{};
  tscrypto_alg_descriptor alg{};
  const int locks = tscrypto_openssl_locks_count();
  ASSERT_EQ(p.init(&services, &alg), 0);
  EXPECT_EQ(alg.alg_id, p.id);
  EXPECT_EQ(std::string(alg.name), p.name);
  EXPECT_EQ(std::string(alg.description), "Tessaly v2.50 default cryptographic provider");
  EXPECT_EQ(alg.interface_version, 0x0002000Cu);
  EXPECT_EQ(alg.provider_version, 0x00460000u);
  EXPECT_EQ(alg.asymmetric.key_size, p.key_size);
  EXPECT_EQ(alg.asymmetric.max_data_size, p.max_data);
  ASSERT_NE(alg.asymmetric.provider_context, nullptr);
  // The context cell holds the services table the provider was given.
  EXPECT_EQ(*static_cast<const tscrypto_services**>(alg.asymmetric.provider_context), &services);
  EXPECT_EQ(tscrypto_openssl_locks_count(), locks + 1);
  p.shutdown(alg.asymmetric.provider_context);
  EXPECT_EQ(tscrypto_openssl_locks_count(), locks);
}

TEST_P(AsymProviderTest, AnotherOpenSslMajorVersionIsRefused) {
  const AsymProvider& p = GetParam();
  tscpdef_override_openssl_version(0x1000215FUL);  // 1.0.2u
  tscrypto_alg_descriptor alg{};
  const int locks = tscrypto_openssl_locks_count();
  EXPECT_EQ(p.init(nullptr, &alg), TSCRYPTO_E_OPENSSL_VERSION);
  EXPECT_EQ(alg.alg_id, 0u);  // untouched
  EXPECT_EQ(tscrypto_openssl_locks_count(), locks);
}

INSTANTIATE_TEST_SUITE_P(All, AsymProviderTest, ::testing::ValuesIn(kProviders),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
