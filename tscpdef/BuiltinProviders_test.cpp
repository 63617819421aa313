#include "tscpdef/BuiltinProviders.h"

#include <gtest/gtest.h>

#include <string>

#include "crypto/tscrypto_core.h"
#include "tscpdef/ProviderCommon.h"
#include "tscpdef/tscpdef.h"

namespace {

class BuiltinProvidersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    locks_before_ = tscrypto_openssl_locks_count();
    ASSERT_EQ(tscrypto_init(0), TSCRYPTO_OK);
  }
  void TearDown() override {
    tscrypto_shutdown();
    tscpdef_override_openssl_version(0);
    EXPECT_EQ(tscrypto_openssl_locks_count(), locks_before_)
        << "every provider's shutdown releases its reference";
  }
  int locks_before_ = 0;
};

TEST_F(BuiltinProvidersTest, EveryBuiltinProviderRegisters) {
  ASSERT_EQ(tscrypto_register_builtin_algs(), TSCRYPTO_OK);
  struct Expected {
    int alg_class;
    uint32_t id;
    const char* name;
  };
  const Expected kExpected[] = {
      {TSCRYPTO_CLASS_SYMMETRIC, 1, "Advanced Encryption Standard (AES), 128 bit"},
      {TSCRYPTO_CLASS_SYMMETRIC, 2, "Advanced Encryption Standard (AES), 256 bit"},
      {TSCRYPTO_CLASS_SYMMETRIC, 3, "3DES (112 bit) v1.60 compatible"},
      {TSCRYPTO_CLASS_RANDOM, 1, "OpenSSL PRNG"},
      {TSCRYPTO_CLASS_HASH, 1, "SHA1"},
      {TSCRYPTO_CLASS_HASH, 2, "MD5"},
      {TSCRYPTO_CLASS_HASH, 3, "SHA2-512"},
      {TSCRYPTO_CLASS_HASH, 4, "SHA2-256"},
      {TSCRYPTO_CLASS_ASYMMETRIC, 1, nullptr},
      {TSCRYPTO_CLASS_ASYMMETRIC, 2, nullptr},
      {TSCRYPTO_CLASS_ASYMMETRIC, 3, nullptr},
      {TSCRYPTO_CLASS_ASYMMETRIC, 4, nullptr},
      {TSCRYPTO_CLASS_MAC, 1, "HMAC-SHA2-512"},
  };
  for (const Expected& e : kExpected) {
    SCOPED_TRACE(std::to_string(e.alg_class) + "/" + std::to_string(e.id));
    const tscrypto_alg_descriptor* alg = tscrypto_find_alg(e.alg_class, e.id);
    ASSERT_NE(alg, nullptr);
    if (e.name != nullptr) {
      EXPECT_STREQ(alg->name, e.name);
    }
    EXPECT_STREQ(alg->description, "Tessaly v2.50 default cryptographic provider");
  }
  EXPECT_EQ(tscrypto_find_hash_alg(5), nullptr);
  EXPECT_EQ(tscrypto_openssl_locks_count(), locks_before_ + 13);
}

TEST_F(BuiltinProvidersTest, SingleRegistrationChecksClassAndId) {
  EXPECT_EQ(tscrypto_register_builtin_alg(TSCRYPTO_CLASS_HASH, 5), TSCRYPTO_E_UNKNOWN_ALG);
  EXPECT_EQ(tscrypto_register_builtin_alg(TSCRYPTO_CLASS_MAC, 0), TSCRYPTO_E_UNKNOWN_ALG);
  EXPECT_EQ(tscrypto_register_builtin_alg(5, 1), TSCRYPTO_E_BAD_ARGUMENT);
  EXPECT_EQ(tscrypto_find_mac_alg(1), nullptr);

  ASSERT_EQ(tscrypto_register_builtin_alg(TSCRYPTO_CLASS_HASH, 3), TSCRYPTO_OK);
  const tscrypto_alg_descriptor* first = tscrypto_find_hash_alg(3);
  ASSERT_EQ(tscrypto_register_builtin_alg(TSCRYPTO_CLASS_HASH, 3), TSCRYPTO_OK);
  const tscrypto_alg_descriptor* second = tscrypto_find_hash_alg(3);
  EXPECT_NE(first, second) << "the newer registration is found";

  tscrypto_enable_dynamic_alg_registration(0);
  EXPECT_EQ(tscrypto_register_builtin_alg(TSCRYPTO_CLASS_HASH, 1), TSCRYPTO_E_REGISTRY_FROZEN);
}

TEST_F(BuiltinProvidersTest, CoreReachesTheBuiltinTableThroughTheRegistrar) {
  ASSERT_EQ(tscrypto_register_builtin_algs(), TSCRYPTO_OK);
  EXPECT_EQ(tscrypto_register_builtin_through_registrar(TSCRYPTO_CLASS_HASH, 9),
            TSCRYPTO_E_UNKNOWN_ALG);
  EXPECT_EQ(tscrypto_register_builtin_through_registrar(TSCRYPTO_CLASS_HASH, 4), TSCRYPTO_OK);
}

TEST_F(BuiltinProvidersTest, AnotherOpenSslMakesEveryProviderRefuse) {
  tscpdef_override_openssl_version(0x1000215FUL);  // the 1.0.2u release
  EXPECT_EQ(tscpdef_check_openssl_version(), TSCRYPTO_E_OPENSSL_VERSION);
  EXPECT_EQ(tscrypto_register_builtin_algs(), TSCRYPTO_E_OPENSSL_VERSION);
  for (int alg_class = 0; alg_class < kTscryptoClassCount; ++alg_class) {
    for (uint32_t id = 1; id <= 4; ++id) {
      EXPECT_EQ(tscrypto_find_alg(alg_class, id), nullptr);
    }
  }
  EXPECT_EQ(tscrypto_openssl_locks_count(), locks_before_) << "no refusing provider holds one";
  tscpdef_override_openssl_version(0x40000000UL);  // a later major release
  EXPECT_EQ(tscpdef_check_openssl_version(), TSCRYPTO_E_OPENSSL_VERSION);
  tscpdef_override_openssl_version(0);
  EXPECT_EQ(tscpdef_check_openssl_version(), TSCRYPTO_OK);
}

int InitRefusing(const tscrypto_services*, tscrypto_alg_descriptor*) { return 191; }
int InitOther(const tscrypto_services*, tscrypto_alg_descriptor*) { return 10; }
template <uint32_t kId>
int InitOk(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  out->alg_id = kId;
  return 0;
}

TEST_F(BuiltinProvidersTest, WalkResultNamesTheFirstFailureOrALaterSuccess) {
  struct Case {
    const char* label;
    TscpdefBuiltinRow rows[3];
    int expected;
  };
  const Case kCases[] = {
      {"all succeed",
       {{0, &InitOk<1>, nullptr}, {0, nullptr, nullptr}, {2, &InitOk<1>, nullptr}},
       0},
      {"first fails, later ones succeed",
       {{0, &InitRefusing, nullptr}, {2, &InitOk<1>, nullptr}, {4, &InitOk<1>, nullptr}},
       190},
      {"only the last fails",
       {{0, &InitOk<1>, nullptr}, {2, &InitOk<1>, nullptr}, {4, &InitOther, nullptr}},
       10},
      {"two fail, nothing after",
       {{0, &InitOk<1>, nullptr}, {2, &InitRefusing, nullptr}, {4, &InitOther, nullptr}},
       191},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(tscpdef_register_rows(c.rows, 3), c.expected);
  }
}

TEST(OpenSslLocksTest, ReferencesAreCounted) {
  int before = tscrypto_openssl_locks_count();
  tscrypto_openssl_locks_acquire();
  tscrypto_openssl_locks_acquire();
  tscrypto_openssl_locks_release();
  EXPECT_EQ(tscrypto_openssl_locks_count(), before + 1);
  tscrypto_openssl_locks_release();
  EXPECT_EQ(tscrypto_openssl_locks_count(), before);
}

}  // namespace
