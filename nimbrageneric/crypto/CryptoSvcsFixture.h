// Test fixture: the crypto services started with FIPS mode off and a clean error object,
// stopped after the test, with the readers of the thread's newest coded message.
#ifndef NIMBRAGENERIC_CRYPTOSVCSFIXTURE_H_
#define NIMBRAGENERIC_CRYPTOSVCSFIXTURE_H_

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crypto/tscrypto_core.h"
#include "nimbrageneric/core/CNBGError.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"

class CryptoSvcsFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetServices();
    svcs_ = CNBGCryptoSvcs::GetInstance();
    ASSERT_NE(svcs_, nullptr);
  }
  void TearDown() override { ResetServices(); }

  // Stops everything and restores the defaults, whatever an earlier test left.
  static void ResetServices() {
    CNBGCryptoSvcs::Shutdown();
    tscrypto_shutdown();
    CNBGCryptoSvcs::EnableFIPSFromEnvironment(false);
    CNBGCryptoSvcs::SetFIPSMode(false);
    CNBGCryptoSvcs::SetSystemRandomSource(nullptr);
    CNBGError::Current().Clear();
  }
  static std::string LastCode() { return CNBGError::Current().GetLastErrorCodeOf("Nimb"); }
  // The newest text without its leading message code.
  static std::string LastText() {
    std::string text = CNBGError::Current().GetLastErrorText().Cstr();
    const size_t blank = text.find(' ');
    return blank == std::string::npos ? text : text.substr(blank + 1);
  }

  static std::vector<unsigned char> FromHex(const std::string& hex) {
    std::vector<unsigned char> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
      out.push_back(static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
  }
  static std::string ToHex(const unsigned char* data, size_t len) {
    static const char kDigits[] = "0123456789ABCDEF";
    std::string out;
    for (size_t i = 0; i < len; ++i) {
      out += kDigits[data[i] >> 4];
      out += kDigits[data[i] & 15];
    }
    return out;
  }

  CNBGCryptoSvcs* svcs_ = nullptr;
};

#endif  // NIMBRAGENERIC_CRYPTOSVCSFIXTURE_H_
