// The token credential file against SoftHSM 2, through the test module that reports SoftHSM's
// slots and mechanisms as hardware (built beside the crypto library's tests).
#include "nimbrageneric/credfiles/CNBGHSMAuthFileToken.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "crypto/SoftHsmFixture.h"
#include "nimbrageneric/credfiles/CNBGCredFileToken.h"
#include "nimbrageneric/credfiles/CredFileV2TestSupport.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcsHSM.h"

namespace credfile_test {
namespace {

constexpr char kPin[] = "2468";

class HSMTokenFileTest : public CredFileV2Test {
 protected:
  void SetUp() override {
    CredFileV2Test::SetUp();
    NB_REQUIRE_PEER("SoftHSM 2", SoftHsmSandbox::Available(), SoftHsmSandbox::WhyNot());
    sandbox_.Start();
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      sandbox_.Stop();
    }
    CredFileV2Test::TearDown();
  }
  // A token with our marker and key pair (when |prepare|); its serial number.
  std::string NewToken(bool prepare) {
    sandbox_.InitToken("credfile", kPin);
    if (!prepare) {
      return "0";
    }
    CNBGI18NDestructibleString pin = Secret(kPin);
    tscrypto_hsm_token_info info{};
    tscrypto_hsm* token = nullptr;
    EXPECT_EQ(NBGLoginAuthFileToken(true, pin, CNBGWinFSFileName(SoftHsmSandbox::TestModule()),
                                    &info, &token),
              0)
        << LastText();
    NBGCloseHSMToken(&token);
    return info.token_serial;
  }
  // A token file for |serial| whose PIN is |pin|, sealed under the built-in key.
  std::string WriteTokenFile(const std::string& serial, const char* pin) {
    CNBGDestructableBuffer sealed;
    EXPECT_EQ(svcs_->EncryptBuffer(reinterpret_cast<const unsigned char*>(pin),
                                   static_cast<int>(std::strlen(pin)), nullptr, 0, sealed),
              0);
    WriteFile("token.cred", std::string("CredFileType=Token\nUsername=hsmuser\nDllPath=\"") +
                                SoftHsmSandbox::TestModule() +
                                "\"\nPin=" + reinterpret_cast<const char*>(sealed.GetData()) +
                                "\nTokenSerial=" + serial + "\nPassword=00\n");
    return Path("token.cred");
  }
  std::unique_ptr<CNBGCredFileToken> Open(const std::string& path) {
    auto file = std::make_unique<CNBGCredFileToken>(Stream(path), false);
    file->SetVerificationAttributes(CNBGCredFileValidationAttributes());
    file->LoadVerificationAttributes();
    return file;
  }

  SoftHsmSandbox sandbox_;
  bool started_ = false;
};

TEST_F(HSMTokenFileTest, SecretProtectedByTheTokenReadsBack) {
  const std::string path = WriteTokenFile(NewToken(true), kPin);
  {
    auto file = Open(path);
    CNBGI18NDestructibleString secret = Secret("hsm protected pw");
    ASSERT_EQ(file->SetPassword(secret), 0) << LastText();
    ASSERT_EQ(file->Serialize(), 0) << LastText();
  }
  auto file = Open(path);
  MuscleString stored;
  ASSERT_EQ(file->GetStream()->GetStringValue("\\Password", stored), 0);
  EXPECT_EQ(stored.Length(), 512u);  // one block of the 2048-bit key
  CNBGI18NDestructibleString password;
  ASSERT_EQ(file->GetPassword(password), 0) << LastText();
  EXPECT_EQ(Utf8(password), "hsm protected pw");
}

TEST_F(HSMTokenFileTest, WrongPinIsRefusedAndReleasesTheModule) {
  const std::string path = WriteTokenFile(NewToken(true), "1111");
  auto file = Open(path);
  CNBGI18NDestructibleString password;
  CNBGError::Current().Clear();
  EXPECT_LT(file->GetPassword(password), 0);
  EXPECT_EQ(LastCode(), std::string("NBSGN003E"));
  EXPECT_NE(LastText().find("PKCS11 error 1110"), std::string::npos) << LastText();
  EXPECT_EQ(AllTexts().find("1111"), std::string::npos);
  // The module's lock was released: opening again does not wait.
  tscrypto_hsm* hsm = nullptr;
  EXPECT_EQ(tscrypto_hsm_open(SoftHsmSandbox::TestModule(), 0, &hsm), 0);
  tscrypto_hsm_close(&hsm);
}

TEST_F(HSMTokenFileTest, TokenWithoutOurObjectIsNamed) {
  const std::string path = WriteTokenFile(NewToken(false), kPin);
  auto file = Open(path);
  CNBGI18NDestructibleString password;
  CNBGError::Current().Clear();
  EXPECT_LT(file->GetPassword(password), 0);
  EXPECT_EQ(LastCode(), std::string("NBSGN004E"));
  EXPECT_NE(LastText().find("Label=credfile"), std::string::npos) << LastText();
}

}  // namespace
}  // namespace credfile_test
