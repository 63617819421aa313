#include "nimbrageneric/crypto/CNBGCryptoSvcsHSM.h"

#include <gtest/gtest.h>
#include <p11-kit-1/p11-kit/pkcs11.h>

#include <string>

#include "crypto/SoftHsmFixture.h"
#include "crypto/tscrypto_errors.h"
#include "nimbrageneric/crypto/CryptoSvcsFixture.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

constexpr char kPin[] = "1357";

class CryptoSvcsHSMTest : public CryptoSvcsFixture {
 protected:
  void SetUp() override {
    NB_REQUIRE_PEER("SoftHSM 2", SoftHsmSandbox::Available(), SoftHsmSandbox::WhyNot());
    if (!SNBGI18NGlobal::IsStarted()) {
      SNBGI18NGlobal::Start(SNBGI18NGlobal());  // the PIN is a Unicode string
    }
    CryptoSvcsFixture::SetUp();
    sandbox_.Start();
  }
  void TearDown() override {
    NBGCloseHSMToken(&token_);
    sandbox_.Stop();
    CryptoSvcsFixture::TearDown();
  }
  int Login(bool allow_init, const char* pin, const char* module = SoftHsmSandbox::TestModule()) {
    CNBGI18NDestructibleString secret;
    secret.AssignUTF8(pin);
    return NBGLoginAuthFileToken(allow_init, secret, CNBGWinFSFileName(module), &info_, &token_);
  }

  SoftHsmSandbox sandbox_;
  tscrypto_hsm* token_ = nullptr;
  tscrypto_hsm_token_info info_{};
};

TEST_F(CryptoSvcsHSMTest, CloseOfNoTokenDoesNothing) {
  EXPECT_EQ(NBGCloseHSMToken(&token_), 0);
  EXPECT_EQ(NBGCloseHSMToken(nullptr), 0);
}

TEST_F(CryptoSvcsHSMTest, ModuleThatDoesNotLoad) {
  EXPECT_EQ(Login(true, kPin, "/nonexistent/pkcs11.so"), TSCRYPTO_E_HSM_LOAD);
  EXPECT_EQ(LastCode(), "NBSGN003E");
  EXPECT_EQ(LastText(), "PKCS11 error 1100 (rv=0).");
  EXPECT_EQ(token_, nullptr);
}

TEST_F(CryptoSvcsHSMTest, MissingToken) {
  // The software module's slots are not hardware slots: no token of ours anywhere.
  sandbox_.InitToken("soft", kPin);
  EXPECT_EQ(Login(true, kPin, kSoftHsmModule), TSCRYPTO_E_HSM_NO_SLOT);
  EXPECT_EQ(LastCode(), "NBSGN003E");
  EXPECT_EQ(LastText(), "PKCS11 error 1105 (rv=0).");
  EXPECT_NE(token_, nullptr);  // open: the caller closes it
}

// A token without our marker is prepared only when allowed; afterwards the PIN opens it, and
// a wrong PIN is refused with the module's return value.
TEST_F(CryptoSvcsHSMTest, TokenIsPreparedOnlyWhenAllowed) {
  sandbox_.InitToken("auth token", kPin);
  EXPECT_EQ(Login(false, kPin), -1);
  EXPECT_EQ(LastCode(), "NBSGN004E");
  EXPECT_EQ(LastText(), std::string("Error using token. Use /InitToken option. Token Info: "
                                    "Label=auth token ; Model=") +
                            info_.token_model + " ; Serial Number=" + info_.token_serial);
  EXPECT_NE(token_, nullptr);

  ASSERT_EQ(Login(true, kPin), 0);  // closes the record it was handed first
  EXPECT_TRUE(tscrypto_hsm_is_logged_in(token_));
  NBGCloseHSMToken(&token_);
  EXPECT_EQ(token_, nullptr);

  EXPECT_EQ(Login(false, "9999"), TSCRYPTO_E_HSM_LOGIN);
  EXPECT_EQ(LastCode(), "NBSGN003E");
  EXPECT_EQ(LastText(), "PKCS11 error 1110 (rv=" + std::to_string(CKR_PIN_INCORRECT) + ").");
  ASSERT_EQ(Login(false, kPin), 0);
  EXPECT_EQ(info_.found, 1);
  EXPECT_TRUE(tscrypto_hsm_is_logged_in(token_));
}

}  // namespace
