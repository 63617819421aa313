// Test fixture: the crypto library started with every built-in provider, stopped after the
// test. For tests of the library's objects.
//
//   class MyTest : public CryptoLibraryFixture {};
//   TEST_F(MyTest, Works) { tscrypto_rng* rng = nullptr; ... }
#ifndef CRYPTO_CRYPTOLIBRARYFIXTURE_H
#define CRYPTO_CRYPTOLIBRARYFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/tscrypto_core.h"
#include "tscpdef/tscpdef.h"

class CryptoLibraryFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    tscrypto_shutdown();  // a clean library, whatever an earlier test left
    ASSERT_EQ(tscrypto_init(0), 0);
    ASSERT_EQ(tscrypto_register_builtin_algs(), 0);
  }
  void TearDown() override { tscrypto_shutdown(); }

  static std::vector<unsigned char> Bytes(const std::string& text) {
    return std::vector<unsigned char>(text.begin(), text.end());
  }
  static std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
  }
  static std::string ToHex(const unsigned char* data, size_t len) {
    static const char kDigits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
      out += kDigits[data[i] >> 4];
      out += kDigits[data[i] & 15];
    }
    return out;
  }
};

#endif  // CRYPTO_CRYPTOLIBRARYFIXTURE_H
