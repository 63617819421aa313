#include "crypto/tscrypto_core.h"

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/pem.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A provider of our own, so that the registry is tested apart from the built-in ones.
std::vector<std::string>* g_shutdowns = nullptr;

template <uint32_t kId>
int InitFake(const tscrypto_services* services, tscrypto_alg_descriptor* out) {
  if (services == nullptr) {
    return 99;
  }
  out->alg_id = kId;
  out->name = "Fake";
  out->description = "A fake provider";
  out->interface_version = 0x0002000C;
  out->provider_version = 0x00460000;
  return 0;
}

int InitFailing(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  out->alg_id = 5;  // must not be found: the node is dropped
  return 191;
}

// Records which class was shut down and the context it received.
void ShutdownFake(void* context) {
  if (g_shutdowns != nullptr) {
    g_shutdowns->push_back(context == nullptr ? "null" : static_cast<const char*>(context));
  }
}

int InitAsymWithContext(const tscrypto_services* services, tscrypto_alg_descriptor* out) {
  InitFake<1>(services, out);
  out->asymmetric.provider_context = const_cast<char*>("asym");
  return 0;
}

int InitRngWithData(const tscrypto_services* services, tscrypto_alg_descriptor* out) {
  InitFake<1>(services, out);
  out->random.provider_data = const_cast<char*>("rng");
  return 0;
}

class TscryptoCoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tscrypto_set_fips_from_environment(false);
    ASSERT_EQ(tscrypto_init(0), TSCRYPTO_OK);
  }
  void TearDown() override {
    tscrypto_shutdown();
    g_shutdowns = nullptr;
  }
};

TEST_F(TscryptoCoreTest, RegisteredAlgorithmIsFoundOnlyInItsClass) {
  ASSERT_EQ(tscrypto_register_hash_alg(&InitFake<7>, &ShutdownFake), TSCRYPTO_OK);
  const tscrypto_alg_descriptor* alg = tscrypto_find_hash_alg(7);
  ASSERT_NE(alg, nullptr);
  EXPECT_EQ(alg->alg_id, 7u);
  EXPECT_EQ(tscrypto_find_alg(TSCRYPTO_CLASS_HASH, 7), alg);
  EXPECT_EQ(tscrypto_find_symmetric_alg(7), nullptr);
  EXPECT_EQ(tscrypto_find_mac_alg(7), nullptr);
  EXPECT_EQ(tscrypto_find_hash_alg(0), nullptr);
  EXPECT_EQ(tscrypto_find_alg(9, 7), nullptr);
}

TEST_F(TscryptoCoreTest, NewerRegistrationOfAnIdIsFoundFirst) {
  ASSERT_EQ(tscrypto_register_mac_alg(&InitFake<3>, nullptr), TSCRYPTO_OK);
  const tscrypto_alg_descriptor* first = tscrypto_find_mac_alg(3);
  ASSERT_EQ(tscrypto_register_mac_alg(&InitFake<3>, nullptr), TSCRYPTO_OK);
  const tscrypto_alg_descriptor* second = tscrypto_find_mac_alg(3);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(first, second);
}

TEST_F(TscryptoCoreTest, FailingProviderLeavesNoNodeAndItsCodeIsReturned) {
  EXPECT_EQ(tscrypto_register_symmetric_alg(&InitFailing, &ShutdownFake), 191);
  EXPECT_EQ(tscrypto_find_symmetric_alg(5), nullptr);
  std::vector<std::string> shutdowns;
  g_shutdowns = &shutdowns;
  tscrypto_shutdown();
  EXPECT_TRUE(shutdowns.empty()) << "a dropped node has no shutdown to call";
  ASSERT_EQ(tscrypto_init(0), TSCRYPTO_OK);
}

TEST_F(TscryptoCoreTest, FrozenRegistriesRefuseAndReopen) {
  ASSERT_EQ(tscrypto_register_rng_alg(&InitFake<1>, nullptr), TSCRYPTO_OK);
  EXPECT_EQ(tscrypto_enable_dynamic_alg_registration(0), TSCRYPTO_OK);
  EXPECT_EQ(tscrypto_enable_dynamic_alg_registration(0), TSCRYPTO_OK);
  EXPECT_EQ(tscrypto_register_rng_alg(&InitFake<2>, nullptr), TSCRYPTO_E_REGISTRY_FROZEN);
  EXPECT_EQ(tscrypto_find_rng_alg(2), nullptr);
  EXPECT_NE(tscrypto_find_rng_alg(1), nullptr) << "frozen lookups still find";
  EXPECT_EQ(tscrypto_enable_dynamic_alg_registration(1), TSCRYPTO_OK);
  EXPECT_EQ(tscrypto_register_rng_alg(&InitFake<2>, nullptr), TSCRYPTO_OK);
  EXPECT_NE(tscrypto_find_rng_alg(2), nullptr);
}

TEST_F(TscryptoCoreTest, ShutdownCallsEveryProviderInClassOrderWithItsContext) {
  ASSERT_EQ(tscrypto_register_mac_alg(&InitFake<1>, &ShutdownFake), TSCRYPTO_OK);
  ASSERT_EQ(tscrypto_register_hash_alg(&InitFake<1>, &ShutdownFake), TSCRYPTO_OK);
  ASSERT_EQ(tscrypto_register_rng_alg(&InitRngWithData, &ShutdownFake), TSCRYPTO_OK);
  ASSERT_EQ(tscrypto_register_symmetric_alg(&InitFake<1>, &ShutdownFake), TSCRYPTO_OK);
  ASSERT_EQ(tscrypto_register_asymmetric_alg(&InitAsymWithContext, &ShutdownFake), TSCRYPTO_OK);
  std::vector<std::string> shutdowns;
  g_shutdowns = &shutdowns;
  tscrypto_shutdown();
  // Asymmetric, symmetric, random, hash, MAC; only the first and third receive a context.
  EXPECT_EQ(shutdowns, (std::vector<std::string>{"asym", "null", "rng", "null", "null"}));
  EXPECT_FALSE(tscrypto_is_initialized());
  EXPECT_EQ(tscrypto_find_hash_alg(1), nullptr);
  ASSERT_EQ(tscrypto_init(0), TSCRYPTO_OK);
}

TEST_F(TscryptoCoreTest, SecondInitChangesNothingAndRestartClearsPreferredIds) {
  ASSERT_EQ(tscrypto_set_preferred_alg(TSCRYPTO_CLASS_SYMMETRIC, 2), TSCRYPTO_OK);
  ASSERT_EQ(tscrypto_register_hash_alg(&InitFake<4>, nullptr), TSCRYPTO_OK);
  EXPECT_EQ(tscrypto_init(0), TSCRYPTO_OK);
  EXPECT_EQ(tscrypto_get_preferred_alg(TSCRYPTO_CLASS_SYMMETRIC), 2u);
  EXPECT_NE(tscrypto_find_hash_alg(4), nullptr);
  tscrypto_shutdown();
  ASSERT_EQ(tscrypto_init(0), TSCRYPTO_OK);
  EXPECT_EQ(tscrypto_get_preferred_alg(TSCRYPTO_CLASS_SYMMETRIC), 0u);
}

TEST_F(TscryptoCoreTest, PreferredAlgorithmOfUnknownClass) {
  EXPECT_EQ(tscrypto_set_preferred_alg(7, 1), TSCRYPTO_E_BAD_ARGUMENT);
  EXPECT_EQ(tscrypto_get_preferred_alg(7), 0u);
  EXPECT_EQ(tscrypto_set_preferred_alg(TSCRYPTO_CLASS_MAC, 9), TSCRYPTO_OK)
      << "the id is not checked against the registry";
  EXPECT_EQ(tscrypto_get_preferred_alg(TSCRYPTO_CLASS_MAC), 9u);
}

TEST_F(TscryptoCoreTest, AlgorithmInfoNeedsRoomForTheTerminatingZero) {
  ASSERT_EQ(tscrypto_register_hash_alg(&InitFake<2>, nullptr), TSCRYPTO_OK);
  size_t name_size = 0;
  size_t description_size = 0;
  ASSERT_EQ(tscrypto_alg_get_name_size(TSCRYPTO_CLASS_HASH, 2, &name_size), TSCRYPTO_OK);
  ASSERT_EQ(tscrypto_alg_get_description_size(TSCRYPTO_CLASS_HASH, 2, &description_size),
            TSCRYPTO_OK);
  EXPECT_EQ(name_size, std::strlen("Fake") + 1);
  EXPECT_EQ(description_size, std::strlen("A fake provider") + 1);

  char name[32];
  char description[32];
  uint32_t versions[2] = {0, 0};
  EXPECT_EQ(tscrypto_alg_get_info(TSCRYPTO_CLASS_HASH, 2, name_size - 1, description_size, name,
                                  description, versions),
            TSCRYPTO_E_BUFFER_TOO_SMALL);
  EXPECT_EQ(tscrypto_alg_get_info(TSCRYPTO_CLASS_HASH, 2, name_size, description_size - 1, name,
                                  description, versions),
            TSCRYPTO_E_BUFFER_TOO_SMALL);
  ASSERT_EQ(tscrypto_alg_get_info(TSCRYPTO_CLASS_HASH, 2, name_size, description_size, name,
                                  description, versions),
            TSCRYPTO_OK);
  EXPECT_STREQ(name, "Fake");
  EXPECT_STREQ(description, "A fake provider");
  EXPECT_EQ(versions[0], 0x0002000Cu);
  EXPECT_EQ(versions[1], 0x00460000u);

  EXPECT_EQ(tscrypto_alg_get_name_size(5, 2, &name_size), TSCRYPTO_E_BAD_ARGUMENT);
  EXPECT_EQ(tscrypto_alg_get_name_size(TSCRYPTO_CLASS_MAC, 2, &name_size), TSCRYPTO_E_UNKNOWN_ALG);
}

TEST_F(TscryptoCoreTest, ServicesTableHoldsEverySlotButTheTwoEmptyOnes) {
  const tscrypto_services* services = tscrypto_get_services();
  for (int i = 0; i < kTscryptoServiceCount; ++i) {
    SCOPED_TRACE(i);
    if (i == 0 || i == 54) {
      EXPECT_EQ(services->slot[i], nullptr);
    } else {
      EXPECT_NE(services->slot[i], nullptr);
    }
  }
  EXPECT_EQ(tscrypto_service<decltype(&tscrypto_alg_get_info)>(services, TSCRYPTO_SVC_ALG_GET_INFO),
            &tscrypto_alg_get_info);
  EXPECT_EQ(services->slot[TSCRYPTO_SVC_KEY_GET_ALG], services->slot[TSCRYPTO_SVC_SYMKEY_GET_ALG]);
}

TEST_F(TscryptoCoreTest, ProvidersReceiveTheServicesTable) {
  // InitFake fails with 99 when it gets no table.
  EXPECT_EQ(tscrypto_register_hash_alg(&InitFake<1>, nullptr), TSCRYPTO_OK);
}

// Lookups on other threads while providers register and the registries freeze: every lookup
// sees either nothing or a complete descriptor (run under ThreadSanitizer to see races).
TEST_F(TscryptoCoreTest, LookupsRunWhileRegisteringAndFreezing) {
  ASSERT_EQ(tscrypto_register_hash_alg(&InitFake<1>, nullptr), TSCRYPTO_OK);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 3; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const tscrypto_alg_descriptor* alg = tscrypto_find_hash_alg(1);
        if (alg == nullptr || alg->alg_id != 1 || std::strcmp(alg->name, "Fake") != 0) {
          bad.fetch_add(1);
        }
        const tscrypto_alg_descriptor* other = tscrypto_find_hash_alg(2);
        if (other != nullptr && other->alg_id != 2) {
          bad.fetch_add(1);
        }
      }
    });
  }
  for (int i = 0; i < 200; ++i) {
    ASSERT_EQ(tscrypto_register_hash_alg(&InitFake<2>, nullptr), TSCRYPTO_OK);
  }
  EXPECT_EQ(tscrypto_enable_dynamic_alg_registration(0), TSCRYPTO_OK);
  stop.store(true);
  for (std::thread& reader : readers) {
    reader.join();
  }
  EXPECT_EQ(bad.load(), 0);
}

TEST(TscryptoCoreStoppedTest, LookupsBeforeInitFindNothingAndRegistrationIsRefused) {
  ASSERT_FALSE(tscrypto_is_initialized());
  EXPECT_EQ(tscrypto_find_hash_alg(1), nullptr);
  EXPECT_EQ(tscrypto_register_hash_alg(&InitFake<1>, nullptr), TSCRYPTO_E_REGISTRY_FROZEN);
}

TEST(TscryptoErrorsTest, TableTextsAndUnknownCodes) {
  EXPECT_TRUE(tscrypto_is_known_error(TSCRYPTO_E_REGISTRY_FROZEN));
  EXPECT_EQ(TSCRYPTO_E_REGISTRY_FROZEN, 21);
  EXPECT_EQ(TSCRYPTO_E_OPENSSL_VERSION, 191);
  EXPECT_EQ(TSCRYPTO_E_FIPS_OFF, 1174);
  EXPECT_STREQ(tscrypto_error_text(21), "registration refused: registries frozen");
  EXPECT_FALSE(tscrypto_is_known_error(3));
  EXPECT_STREQ(tscrypto_error_text(3), "unknown error code");
}

}  // namespace

// OpenSSL's own start begun ahead on a thread of its own: a second begin while it runs adds
// nothing, tscrypto_init waits for it, a wait with nothing begun returns at once, and OpenSSL
// is left with its error texts.
TEST(TscryptoOpenSslStartTest, AStartBegunAheadIsWaitedForByInit) {
  tscrypto_wait_for_openssl_start();
  tscrypto_begin_openssl_start();
  tscrypto_begin_openssl_start();
  tscrypto_set_fips_from_environment(false);
  ASSERT_EQ(tscrypto_init(0), TSCRYPTO_OK);
  tscrypto_wait_for_openssl_start();
  char text[256] = {};
  ERR_error_string_n(ERR_PACK(ERR_LIB_PEM, 0, PEM_R_NO_START_LINE), text, sizeof text);
  EXPECT_NE(std::string(text).find("no start line"), std::string::npos) << text;
  tscrypto_shutdown();
  // Begun again after the library stopped, and waited for by the program's end instead.
  tscrypto_begin_openssl_start();
  tscrypto_wait_for_openssl_start();
}
