#include "nimbrageneric/crypto/tscrypto_hsm_seal.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "crypto/SoftHsmFixture.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/CryptoSvcsFixture.h"

namespace {

constexpr char kPin[] = "2468";

// The crypto services started and a prepared, logged-in token.
class HsmSealTest : public CryptoSvcsFixture {
 protected:
  void SetUp() override {
    NB_REQUIRE_PEER("SoftHSM 2", SoftHsmSandbox::Available(), SoftHsmSandbox::WhyNot());
    CryptoSvcsFixture::SetUp();
    sandbox_.Start();
    sandbox_.InitToken("seal", kPin);
    ASSERT_EQ(tscrypto_hsm_open(SoftHsmSandbox::TestModule(), 1000, &hsm_), 0);
    tscrypto_hsm_token_info info;
    ASSERT_EQ(tscrypto_hsm_find_token(hsm_, "orvane-authfile", &info), 0);
    ASSERT_EQ(tscrypto_hsm_init_token(hsm_, kPin), 0);
  }
  void TearDown() override {
    tscrypto_hsm_close(&hsm_);
    sandbox_.Stop();
    CryptoSvcsFixture::TearDown();
  }
  int Seal(const std::string& secret, std::string* out_text) {
    std::vector<char> text(1024);
    size_t text_len = 0;
    int rc = tscrypto_hsm_seal_secret(hsm_, secret.size(),
                                      reinterpret_cast<const unsigned char*>(secret.data()),
                                      text.size(), &text_len, text.data());
    if (rc == 0) {
      EXPECT_EQ(strlen(text.data()) + 1, text_len);
      out_text->assign(text.data());
    }
    return rc;
  }
  int Unseal(const std::string& text, std::string* out_secret) {
    unsigned char out[256];
    size_t out_len = 0;
    int rc =
        tscrypto_hsm_unseal_secret(hsm_, text.size() + 1, text.c_str(), sizeof out, &out_len, out);
    if (rc == 0) {
      out_secret->assign(reinterpret_cast<char*>(out), out_len);
    }
    return rc;
  }

  SoftHsmSandbox sandbox_;
  tscrypto_hsm* hsm_ = nullptr;
};

TEST_F(HsmSealTest, SealedSecretOpensAgain) {
  std::string text;
  ASSERT_EQ(Seal("P@ssw0rd of the vault", &text), 0);
  EXPECT_EQ(text.size() + 1, 513u);  // 2048-bit key: 256 bytes as hex and the zero
  EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  std::string secret;
  ASSERT_EQ(Unseal(text, &secret), 0);
  EXPECT_EQ(secret, "P@ssw0rd of the vault");
  // RSA padding is random: the same secret never gives the same text twice.
  std::string again;
  ASSERT_EQ(Seal("P@ssw0rd of the vault", &again), 0);
  EXPECT_NE(again, text);
}

TEST_F(HsmSealTest, SizesThatDoNotFitTheKeyAreRefused) {
  std::string text;
  // Sealed, 230 bytes take 272 (IV, message, digest, padding): more than the 245 of the key.
  EXPECT_EQ(Seal(std::string(230, 's'), &text), TSCRYPTO_E_HSM_DATA_SIZE);
  ASSERT_EQ(Seal("short", &text), 0);
  std::string secret;
  EXPECT_EQ(Unseal(text.substr(0, 510), &secret), TSCRYPTO_E_HSM_DATA_SIZE);
  char small[100];
  size_t small_len = 0;
  EXPECT_EQ(tscrypto_hsm_seal_secret(hsm_, 5, reinterpret_cast<const unsigned char*>("short"),
                                     sizeof small, &small_len, small),
            TSCRYPTO_E_HSM_TOO_SMALL);
  // A changed digit garbles the RSA block: the token refuses its padding.
  text[20] = text[20] == 'A' ? 'B' : 'A';
  EXPECT_NE(Unseal(text, &secret), 0);
}

TEST_F(HsmSealTest, NothingBeforeLogin) {
  tscrypto_hsm_close(&hsm_);
  std::string text;
  EXPECT_EQ(Seal("x", &text), TSCRYPTO_E_HSM_NOT_LOGGED_IN);
  std::string secret;
  EXPECT_EQ(Unseal(std::string(512, '0'), &secret), TSCRYPTO_E_HSM_NOT_LOGGED_IN);
}

}  // namespace
