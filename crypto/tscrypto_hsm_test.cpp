#include "crypto/tscrypto_hsm.h"

#include <gtest/gtest.h>
#include <p11-kit-1/p11-kit/pkcs11.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/SoftHsmFixture.h"
#include "crypto/tscrypto_errors.h"

namespace {

constexpr char kLabel[] = "orvane-authfile";
constexpr char kPin[] = "4711-pin";

class HsmTest : public SoftHsmFixture {
 protected:
  void TearDown() override {
    tscrypto_hsm_close(&hsm_);
    SoftHsmFixture::TearDown();
  }
  // Opens the test module and searches for our marker.
  void OpenAndFind() {
    ASSERT_EQ(tscrypto_hsm_open(TestModule(), 1000, &hsm_), 0);
    ASSERT_EQ(tscrypto_hsm_find_token(hsm_, kLabel, &info_), 0);
  }
  std::vector<unsigned char> Encrypt(const std::string& text) {
    size_t len = 0;
    unsigned char* buf = nullptr;
    EXPECT_EQ(tscrypto_hsm_encrypt(hsm_, text.size(),
                                   reinterpret_cast<const unsigned char*>(text.data()), &len, &buf),
              0);
    std::vector<unsigned char> out(buf, buf + len);
    free(buf);
    return out;
  }
  std::string Decrypt(const std::vector<unsigned char>& data) {
    size_t len = 0;
    unsigned char* buf = nullptr;
    EXPECT_EQ(tscrypto_hsm_decrypt(hsm_, data.size(), data.data(), &len, &buf), 0);
    std::string out(reinterpret_cast<char*>(buf), len);
    free(buf);
    return out;
  }

  tscrypto_hsm* hsm_ = nullptr;
  tscrypto_hsm_token_info info_{};
};

TEST_F(HsmTest, OpenLoadsOnlyTheNamedFile) {
  const struct {
    const char* path;
    int code;
  } kCases[] = {
      {nullptr, TSCRYPTO_E_HSM_MISSING_ARGUMENT},
      // A bare name would be searched for along the library path.
      {"libsofthsm2.so", TSCRYPTO_E_HSM_LOAD},
      {"softhsm/../libsofthsm2.so", TSCRYPTO_E_HSM_LOAD},
      {"/nonexistent/libpkcs11.so", TSCRYPTO_E_HSM_LOAD},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.path != nullptr ? c.path : "(null)");
    tscrypto_hsm* hsm = nullptr;
    EXPECT_EQ(tscrypto_hsm_open(c.path, 100, &hsm), c.code);
    EXPECT_EQ(hsm, nullptr);
  }
}

TEST_F(HsmTest, SoftwareSlotsDoNotQualify) {
  InitToken("soft", kPin);
  ASSERT_EQ(tscrypto_hsm_open(kSoftHsmModule, 1000, &hsm_), 0);
  EXPECT_EQ(tscrypto_hsm_find_token(hsm_, kLabel, &info_), TSCRYPTO_E_HSM_NO_SLOT);
  // Nothing qualified, so there is nothing to prepare or log on to.
  EXPECT_EQ(tscrypto_hsm_init_token(hsm_, kPin), TSCRYPTO_E_HSM_NO_SEARCH);
  EXPECT_EQ(tscrypto_hsm_login(hsm_, kPin), TSCRYPTO_E_HSM_NO_SEARCH);
}

TEST_F(HsmTest, LabelLongerThan64BytesIsRefused) {
  ASSERT_EQ(tscrypto_hsm_open(TestModule(), 1000, &hsm_), 0);
  EXPECT_EQ(tscrypto_hsm_find_token(hsm_, std::string(65, 'x').c_str(), &info_),
            TSCRYPTO_E_HSM_TOO_SMALL);
  EXPECT_EQ(tscrypto_hsm_init_token(hsm_, kPin), TSCRYPTO_E_HSM_NO_SEARCH);
}

// The whole life of a token: found without the marker, prepared, found again with it, logged
// on to, and a secret encrypted in one session read back in the next.
TEST_F(HsmTest, PrepareThenLogOnAndDecrypt) {
  InitToken("dorix token", kPin);
  OpenAndFind();
  EXPECT_EQ(info_.found, 0);
  EXPECT_STREQ(info_.token_label, "dorix token");
  EXPECT_STRNE(info_.token_serial, "");
  EXPECT_EQ(tscrypto_hsm_login(hsm_, kPin), TSCRYPTO_E_HSM_NO_SLOT);  // no marker yet

  size_t len = 0;
  unsigned char* buf = nullptr;
  const unsigned char data[] = "x";
  EXPECT_EQ(tscrypto_hsm_encrypt(hsm_, 1, data, &len, &buf), TSCRYPTO_E_HSM_NOT_LOGGED_IN);

  EXPECT_EQ(tscrypto_hsm_init_token(hsm_, "wrong"), TSCRYPTO_E_HSM_LOGIN);
  EXPECT_EQ(tscrypto_hsm_last_result(hsm_), CKR_PIN_INCORRECT);
  EXPECT_FALSE(tscrypto_hsm_is_logged_in(hsm_));
  ASSERT_EQ(tscrypto_hsm_init_token(hsm_, kPin), 0);
  EXPECT_TRUE(tscrypto_hsm_is_logged_in(hsm_));
  EXPECT_EQ(tscrypto_hsm_key_bits(hsm_), 2048u);
  const std::vector<unsigned char> secret = Encrypt("the vault password");
  EXPECT_EQ(secret.size(), 256u);
  EXPECT_EQ(Decrypt(secret), "the vault password");
  // Only closing leaves the logged-in state.
  EXPECT_EQ(tscrypto_hsm_find_token(hsm_, kLabel, &info_), TSCRYPTO_E_HSM_BUSY);
  EXPECT_EQ(tscrypto_hsm_close(&hsm_), 0);
  EXPECT_EQ(hsm_, nullptr);

  OpenAndFind();
  EXPECT_EQ(info_.found, 1);
  EXPECT_EQ(tscrypto_hsm_init_token(hsm_, kPin), TSCRYPTO_E_HSM_MARKER_EXISTS);
  EXPECT_EQ(tscrypto_hsm_login(hsm_, "wrong"), TSCRYPTO_E_HSM_LOGIN);
  EXPECT_EQ(tscrypto_hsm_last_result(hsm_), CKR_PIN_INCORRECT);
  // A refused login leaves no session behind: the record is free for another search.
  EXPECT_EQ(tscrypto_hsm_find_token(hsm_, kLabel, &info_), 0);
  ASSERT_EQ(tscrypto_hsm_login(hsm_, kPin), 0);
  EXPECT_EQ(Decrypt(secret), "the vault password");
  EXPECT_EQ(tscrypto_hsm_decrypt(hsm_, secret.size() - 1, secret.data(), &len, &buf),
            TSCRYPTO_E_HSM_DATA_SIZE);
  std::vector<unsigned char> changed = secret;
  changed[100] ^= 1;
  EXPECT_EQ(tscrypto_hsm_decrypt(hsm_, changed.size(), changed.data(), &len, &buf),
            TSCRYPTO_E_HSM_CALL);
}

TEST_F(HsmTest, SecondOpenOfAModuleWaitsForTheFirst) {
  InitToken("locked", kPin);
  OpenAndFind();
  tscrypto_hsm* second = nullptr;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(tscrypto_hsm_open(TestModule(), 200, &second), TSCRYPTO_E_HSM_TIMEOUT);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
  EXPECT_EQ(second, nullptr);
  // The failed open left the holder's module alone.
  EXPECT_EQ(tscrypto_hsm_find_token(hsm_, kLabel, &info_), 0);
  tscrypto_hsm_close(&hsm_);
  ASSERT_EQ(tscrypto_hsm_open(TestModule(), 200, &second), 0);
  tscrypto_hsm_close(&second);
}

TEST_F(HsmTest, CloseAcceptsEmptyCells) {
  EXPECT_EQ(tscrypto_hsm_close(nullptr), 0);
  tscrypto_hsm* none = nullptr;
  EXPECT_EQ(tscrypto_hsm_close(&none), 0);
}

}  // namespace
