// The token step of the secret-file protections against SoftHSM 2, through the test module
// that reports SoftHSM's slots and mechanisms as hardware (built beside the crypto library's
// tests).
#include "nimbrageneric/credfiles/HSMProtection.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "crypto/SoftHsmFixture.h"
#include "nimbrageneric/credfiles/CNBGCredFileToken.h"
#include "nimbrageneric/credfiles/CredFileFactoryTestSupport.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"
#include "nimbrageneric/crypto/CNBGCryptoSvcsHSM.h"

namespace {

constexpr char kPin[] = "97531";

class HSMProtectionTest : public CredFileFactoryFixture {
 protected:
  void SetUp() override {
    CredFileFactoryFixture::SetUp();
    NB_REQUIRE_PEER("SoftHSM 2", SoftHsmSandbox::Available(), SoftHsmSandbox::WhyNot());
    sandbox_.Start();
    started_ = true;
  }
  void TearDown() override {
    if (started_) {
      sandbox_.Stop();
    }
    CredFileFactoryFixture::TearDown();
  }

  // A token-protected password file request.
  SNBGCreateSecretFileParms Request(const std::string& name, const char* pin, bool init) {
    SNBGCreateSecretFileParms parms;
    parms.SecretFileName = CNBGWinFSFileName(dir_.File(name).c_str());
    parms.PasswordParms.UserName = CNBGI18NString(2, "hsm user");
    parms.PasswordParms.Password.AssignUTF8("token-kept pw");
    parms.VerifiesParms.HSMProtection = 1;
    parms.HSMProtectionParms.DllPath = CNBGWinFSFileName(SoftHsmSandbox::TestModule());
    parms.HSMProtectionParms.Pin.AssignUTF8(pin);
    parms.HSMProtectionParms.InitToken = init ? 1 : 0;
    return parms;
  }
  int Create(SNBGCreateSecretFileParms& parms) {
    SNBGSecretFileData data;
    return svcs_->CreateSecretFile(parms, data);
  }

  SoftHsmSandbox sandbox_;
  bool started_ = false;
};

// The first write prepares the token and binds the file to its serial number; the factory's
// load reads the password back through the token.
TEST_F(HSMProtectionTest, SecretProtectedByTheToken) {
  sandbox_.InitToken("secret files", kPin);
  SNBGCreateSecretFileParms parms = Request("hsm.cred", kPin, /*init=*/true);
  ASSERT_EQ(Create(parms), 0) << AllErrors();
  auto file = Load(parms.SecretFileName.Cstr());
  ASSERT_NE(file, nullptr) << AllErrors();
  EXPECT_NE(Key(*file, "TokenSerial"), "");
  EXPECT_NE(Key(*file, "TokenSerial"), "<none>");
  EXPECT_EQ(Key(*file, "VerificationsFlag"), std::to_string(0x30001 | 0x100000));
  EXPECT_EQ(PasswordOf(file.get()), "token-kept pw");
  EXPECT_EQ(AllErrors().find(kPin), std::string::npos);

  // A second file on the prepared token needs no preparation.
  SNBGCreateSecretFileParms second = Request("hsm2.cred", kPin, /*init=*/false);
  ASSERT_EQ(Create(second), 0) << AllErrors();
  EXPECT_EQ(PasswordOf(Load(second.SecretFileName.Cstr()).get()), "token-kept pw");
}

TEST_F(HSMProtectionTest, WrongPinIsRefused) {
  sandbox_.InitToken("secret files", kPin);
  SNBGCreateSecretFileParms good = Request("good.cred", kPin, true);
  ASSERT_EQ(Create(good), 0) << AllErrors();
  SNBGCreateSecretFileParms wrong = Request("wrong.cred", "11111", false);
  EXPECT_LT(Create(wrong), 0);
  EXPECT_NE(AllErrors().find("NBSGN003E"), std::string::npos) << AllErrors();
  EXPECT_FALSE(Exists(wrong.SecretFileName.Cstr()));
}

// Without our key pair on the token (and no preparation allowed), or without any token, nothing
// is written.
TEST_F(HSMProtectionTest, MissingToken) {
  SNBGCreateSecretFileParms none = Request("none.cred", kPin, true);
  EXPECT_LT(Create(none), 0);
  EXPECT_NE(AllErrors().find("NBSGN003E"), std::string::npos) << AllErrors();
  EXPECT_FALSE(Exists(none.SecretFileName.Cstr()));

  sandbox_.InitToken("blank", kPin);
  CNBGError::Current().Clear();
  SNBGCreateSecretFileParms unprepared = Request("blank.cred", kPin, false);
  EXPECT_LT(Create(unprepared), 0);
  EXPECT_NE(AllErrors().find("NBSGN004E"), std::string::npos) << AllErrors();
  EXPECT_FALSE(Exists(unprepared.SecretFileName.Cstr()));
}

// A file bound to one token does not open with another token's key pair.
TEST_F(HSMProtectionTest, FileIsBoundToItsToken) {
  sandbox_.InitToken("secret files", kPin);
  SNBGCreateSecretFileParms parms = Request("bound.cred", kPin, true);
  ASSERT_EQ(Create(parms), 0) << AllErrors();
  const std::string path = parms.SecretFileName.Cstr();
  std::string text = parms_test::ReadBytes(path);
  const size_t at = text.find("TokenSerial=");
  ASSERT_NE(at, std::string::npos);
  text.insert(at + std::string("TokenSerial=").size(), "X");
  parms_test::WriteBytes(path, text);
  auto file = Load(path);
  ASSERT_NE(file, nullptr) << AllErrors();
  EXPECT_EQ(PasswordOf(file.get()).rfind("<error", 0), 0u);
  EXPECT_NE(AllErrors().find("NBSGN004E"), std::string::npos) << AllErrors();
}

// A version-2 token file converts to a password secret file that the same token protects.
TEST_F(HSMProtectionTest, TokenFileConvertsToVersion3) {
  sandbox_.InitToken("credfile", kPin);
  CNBGI18NDestructibleString pin;
  pin.AssignUTF8(kPin);
  tscrypto_hsm_token_info info{};
  tscrypto_hsm* token = nullptr;
  ASSERT_EQ(NBGLoginAuthFileToken(true, pin, CNBGWinFSFileName(SoftHsmSandbox::TestModule()), &info,
                                  &token),
            0)
      << AllErrors();
  NBGCloseHSMToken(&token);
  CNBGDestructableBuffer sealed_pin;
  ASSERT_EQ(svcs_->EncryptBuffer(reinterpret_cast<const unsigned char*>(kPin),
                                 static_cast<int>(sizeof(kPin) - 1), nullptr, 0, sealed_pin),
            0);
  const std::string path = dir_.File("token.cred");
  parms_test::WriteBytes(path, std::string("CredFileType=Token\nUsername=tokenuser\nDllPath=\"") +
                                   SoftHsmSandbox::TestModule() + "\"\nPin=" +
                                   reinterpret_cast<const char*>(sealed_pin.GetData()) +
                                   "\nTokenSerial=" + info.token_serial + "\nPassword=00\n");
  {
    auto* stream = new CNBGParmsStreamFile("CredFileFromFactory", CNBGWinFSFileName(path.c_str()),
                                           "=", ",;", "#", "[", "]", "", "", false, false);
    CNBGCredFileToken v2(stream, false);
    v2.SetVerificationAttributes(CNBGCredFileValidationAttributes());
    v2.LoadVerificationAttributes();
    CNBGI18NDestructibleString password;
    password.AssignUTF8("v2 token pw");
    ASSERT_EQ(v2.SetPassword(password), 0) << AllErrors();
    ASSERT_EQ(v2.Serialize(), 0) << AllErrors();
  }
  auto file = Load(path);
  ASSERT_NE(file, nullptr) << AllErrors();
  EXPECT_NE(dynamic_cast<PasswordSecretFile*>(file.get()), nullptr);
  EXPECT_EQ(Key(*file, "VerificationsFlag"), std::to_string(0x30001 | 0x100000));
  EXPECT_EQ(Key(*file, "TokenSerial"), info.token_serial);
  EXPECT_EQ(PasswordOf(file.get()), "v2 token pw");
  EXPECT_TRUE(Exists(path + ".old"));
}

}  // namespace
