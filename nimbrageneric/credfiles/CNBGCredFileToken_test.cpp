#include "nimbrageneric/credfiles/CNBGCredFileToken.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "nimbrageneric/credfiles/CredFileV2TestSupport.h"

namespace credfile_test {
namespace {

// What the tests' token does and saw.
struct FakeTokenState {
  int open_rc = 0;
  int find_rc = 0;
  bool has_marker = true;
  const char* serial = "AB12cd34";
  std::string pin = "123456";
  int opens = 0;
  int closes = 0;
  std::string module;
  std::string last_pin;
};

// A token whose seal is "FA" followed by the plain bytes in hexadecimal.
class FakeToken : public INBGAuthFileToken {
 public:
  explicit FakeToken(FakeTokenState& state) : state_(state) {}
  int Open(const char* module_path, uint32_t timeout_ms) override {
    EXPECT_EQ(timeout_ms, 30000u);
    ++state_.opens;
    state_.module = module_path;
    open_ = state_.open_rc == 0;
    return state_.open_rc;
  }
  int FindToken(const char* label, tscrypto_hsm_token_info* out_info) override {
    EXPECT_STREQ(label, "orvane-authfile");
    *out_info = tscrypto_hsm_token_info{};
    out_info->found = state_.has_marker ? 1 : 0;
    std::snprintf(out_info->token_label, sizeof(out_info->token_label), "%s", "Test Token");
    std::snprintf(out_info->token_model, sizeof(out_info->token_model), "%s", "Model-T");
    std::snprintf(out_info->token_serial, sizeof(out_info->token_serial), "%s", state_.serial);
    return state_.find_rc;
  }
  int Login(const char* pin) override {
    state_.last_pin = pin;
    if (state_.pin != pin) {
      last_result_ = 0xA0;  // CKR_PIN_INCORRECT
      return 1110;
    }
    logged_in_ = true;
    return 0;
  }
  int SealHex(size_t len, const unsigned char* data, size_t capacity, size_t* out_len,
              char* out_text) override {
    if (!logged_in_) {
      return 1111;
    }
    std::string text = "FA";
    char pair[3];
    for (size_t i = 0; i < len; ++i) {
      std::snprintf(pair, sizeof(pair), "%02X", data[i]);
      text += pair;
    }
    if (text.size() + 1 > capacity) {
      return 1109;
    }
    std::memcpy(out_text, text.c_str(), text.size() + 1);
    *out_len = text.size() + 1;
    return 0;
  }
  int OpenHex(size_t text_len, const char* text, size_t capacity, size_t* out_len,
              unsigned char* out) override {
    if (!logged_in_) {
      return 1111;
    }
    const std::string hex(text, strnlen(text, text_len));
    if (hex.size() < 2 || hex.compare(0, 2, "FA") != 0 || hex.size() % 2 != 0 ||
        hex.size() / 2 - 1 > capacity) {
      return 1113;
    }
    for (size_t i = 2; i < hex.size(); i += 2) {
      out[i / 2 - 1] = static_cast<unsigned char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    }
    *out_len = hex.size() / 2 - 1;
    return 0;
  }
  unsigned long LastResult() const override { return last_result_; }
  void Close() override {
    if (open_) {
      ++state_.closes;
      open_ = false;
    }
    logged_in_ = false;
  }
  ~FakeToken() override { Close(); }

 private:
  FakeTokenState& state_;
  bool open_ = false;
  bool logged_in_ = false;
  unsigned long last_result_ = 0;
};

class TokenTest : public CredFileV2Test {
 protected:
  void SetUp() override {
    CredFileV2Test::SetUp();
    CNBGCredFileToken::SetTokenFactory(
        [this] { return std::unique_ptr<INBGAuthFileToken>(new FakeToken(state_)); });
  }
  void TearDown() override {
    CNBGCredFileToken::SetTokenFactory(nullptr);
    CredFileV2Test::TearDown();
  }
  std::unique_ptr<CNBGCredFileToken> Open(const std::string& path) {
    auto file = std::make_unique<CNBGCredFileToken>(Stream(path), false);
    file->SetVerificationAttributes(CNBGCredFileValidationAttributes());
    file->LoadVerificationAttributes();
    return file;
  }
  FakeTokenState state_;
};

TEST_F(TokenTest, HandWrittenFileReadsUserPinAndPassword) {
  auto file = Open(TestData("credv2_token.cred"));
  EXPECT_EQ(Utf8(file->ReadUserName()), "tokenuser");
  EXPECT_STREQ(file->GetDllPath().Cstr(), "/opt/token modules/libtest-p11.so");
  EXPECT_STREQ(file->GetTokenSerial().Cstr(), "ab12CD34");
  destructablestring pin;
  ASSERT_EQ(file->GetPin(pin), 0) << LastText();
  EXPECT_STREQ(pin.Cstr(), "123456");
  CNBGI18NDestructibleString password;
  // The serial number differs from the token's only in case.
  ASSERT_EQ(file->GetPassword(password), 0) << LastText();
  EXPECT_EQ(Utf8(password), "token pw 1");
  EXPECT_EQ(state_.module, "/opt/token modules/libtest-p11.so");
  EXPECT_EQ(state_.last_pin, "123456");
  EXPECT_EQ(state_.opens, 1);
  EXPECT_EQ(state_.closes, 1);
  int logon = 0;
  file->GetConversionClass(logon);
  EXPECT_EQ(logon, kCredLogonClassToken);
}

TEST_F(TokenTest, PasswordsAreWrittenThroughTheTokenAndReadBack) {
  const std::string path = CopyTestData("credv2_token.cred");
  {
    auto file = Open(path);
    CNBGI18NDestructibleString secret = Secret("new token secret");
    ASSERT_EQ(file->SetPassword(secret), 0) << LastText();
    CNBGI18NDestructibleString empty;
    ASSERT_EQ(file->SetNewPassword(empty), 0);  // stored like any other value
    ASSERT_EQ(file->Serialize(), 0) << LastText();
  }
  auto file = Open(path);
  CNBGI18NDestructibleString password;
  ASSERT_EQ(file->GetPassword(password), 0);
  EXPECT_EQ(Utf8(password), "new token secret");
  EXPECT_EQ(file->GetNewPassword(password), 0);
  EXPECT_TRUE(password.IsEmpty());
  EXPECT_EQ(state_.opens, state_.closes);
}

TEST_F(TokenTest, TokenFailuresAreCodedAndLeaveNothingOpen) {
  const struct {
    const char* name;
    void (*arrange)(FakeTokenState&);
    const char* code;
    const char* text;
  } kCases[] = {
      {"module does not load", [](FakeTokenState& s) { s.open_rc = 1100; }, "NBSGN003E",
       "PKCS11 error 1100 (rv=0)."},
      {"no qualifying token", [](FakeTokenState& s) { s.find_rc = 1105; }, "NBSGN003E",
       "PKCS11 error 1105"},
      {"token without marker", [](FakeTokenState& s) { s.has_marker = false; }, "NBSGN004E",
       "Label=Test Token ; Model=Model-T ; Serial Number=AB12cd34"},
      {"wrong PIN", [](FakeTokenState& s) { s.pin = "999999"; }, "NBSGN003E",
       "PKCS11 error 1110 (rv=160)."},
      {"another token", [](FakeTokenState& s) { s.serial = "FFFF0000"; }, "NBSGN004E",
       "Serial Number=FFFF0000"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    state_ = FakeTokenState();
    c.arrange(state_);
    auto file = Open(TestData("credv2_token.cred"));
    CNBGError::Current().Clear();
    CNBGI18NDestructibleString password;
    EXPECT_LT(file->GetPassword(password), 0);
    EXPECT_EQ(LastCode(), std::string(c.code));
    EXPECT_NE(LastText().find(c.text), std::string::npos) << LastText();
    EXPECT_EQ(AllTexts().find("123456"), std::string::npos);  // the PIN never shows
    EXPECT_TRUE(password.IsEmpty());
    EXPECT_EQ(state_.opens, 1);
    EXPECT_EQ(state_.closes, state_.open_rc != 0 ? 0 : 1);
    CNBGI18NDestructibleString secret = Secret("x");
    EXPECT_EQ(file->SetPassword(secret), -1);
  }
}

TEST_F(TokenTest, MissingPasswordsNeverLoadTheModule) {
  auto file = Open(TestData("credv2_token.cred"));
  file->GetStream()->SetStringValue("\\NewPassword", 1, "", true);
  CNBGI18NDestructibleString password = Secret("keep");
  EXPECT_EQ(file->GetNewPassword(password), 0);  // empty value: nothing to open
  EXPECT_EQ(Utf8(password), "keep");
  file->GetStream()->RemoveParm("\\NewPassword");
  EXPECT_EQ(file->GetNewPassword(password), CNBGParmsStream::kNoSuchParm);
  EXPECT_EQ(state_.opens, 0);
}

TEST_F(TokenTest, PinThatCannotBeUnsealedStopsBeforeTheModule) {
  const std::string path =
      CopyTestData("credv2_token.cred",
                   "TokenSerial=", "VerificationsFlag=16\nAdditionalInformation=x\nTokenSerial=");
  auto file = Open(path);
  file->SetAlternateVerificationAttributes(CNBGCredFileValidationAttributes());
  CNBGError::Current().Clear();
  CNBGI18NDestructibleString password;
  EXPECT_LT(file->GetPassword(password), 0);
  EXPECT_EQ(LastCode(), std::string("NBSCF034E"));
  EXPECT_EQ(state_.opens, 0);
}

TEST_F(TokenTest, ModulePathLosesItsQuotesOnly) {
  const struct {
    const char* stored;
    const char* path;
  } kCases[] = {
      {"\"/opt/p11 mod.so\"", "/opt/p11 mod.so"},
      {"\"/opt/open.so", "/opt/open.so"},  // no closing quote: only the first character goes
      {"\"\"", "\"\""},                    // two characters stay as they are
      {"/plain/mod.so", "/plain/mod.so"},
  };
  auto file = Open(TestData("credv2_token.cred"));
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.stored);
    file->GetStream()->SetStringValue("\\DllPath", 1, c.stored, true);
    EXPECT_STREQ(file->GetDllPath().Cstr(), c.path);
  }
}

}  // namespace
}  // namespace credfile_test
