#include "nimbrageneric/crypto/CNBGCryptoSvcs.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "crypto/tscrypto_core.h"
#include "crypto/tscrypto_errors.h"
#include "crypto/tscrypto_password.h"
#include "nimbrageneric/core/CNBGErrorTestLog.h"
#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/crypto/CryptoSvcsFixture.h"
#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

namespace {

int CountLines(const std::string& text) {
  const auto& lines = CapturedLog::Lines();
  return static_cast<int>(std::count_if(lines.begin(), lines.end(), [&](const LoggedLine& l) {
    return l.text.find(text) != std::string::npos;
  }));
}

long FailingSource(unsigned char*, size_t) { return -5; }

// Start-up is process-wide: these tests start and stop it themselves.
class CryptoSvcsStartupTest : public CryptoSvcsFixture {
 protected:
  void SetUp() override { ResetServices(); }
  void TearDown() override {
    unsetenv("NBAdvancedFIPSCryptography");
    ResetServices();
  }
};

TEST_F(CryptoSvcsStartupTest, StartsOnceStopsAndStartsAgain) {
  CapturedLog log;
  EXPECT_EQ(CNBGCryptoSvcs::GetRandomGenerator(), nullptr);
  CNBGCryptoSvcs* first = CNBGCryptoSvcs::GetInstance();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(CNBGCryptoSvcs::GetInstance(), first);
  EXPECT_EQ(CountLines("Cryptolib is starting..."), 1);
  EXPECT_EQ(CountLines("Cryptolib was started successfully."), 1);
  EXPECT_EQ(CNBGCryptoSvcs::GetPreferredSymmetricAlg(), 2);
  EXPECT_EQ(CNBGCryptoSvcs::GetPreferredHashAlg(), 1);
  EXPECT_EQ(tscrypto_get_preferred_alg(TSCRYPTO_CLASS_RANDOM), 1u);
  EXPECT_EQ(tscrypto_get_preferred_alg(TSCRYPTO_CLASS_ASYMMETRIC), 1u);
  EXPECT_NE(CNBGCryptoSvcs::GetRandomGenerator(), nullptr);
  EXPECT_FALSE(CNBGCryptoSvcs::IsFIPSMode());

  CNBGCryptoSvcs::Shutdown();
  EXPECT_EQ(CNBGCryptoSvcs::GetRandomGenerator(), nullptr);
  EXPECT_FALSE(tscrypto_is_initialized());
  EXPECT_EQ(CountLines("Cryptolib was ended successfully."), 1);

  ASSERT_NE(CNBGCryptoSvcs::GetInstance(), nullptr);
  EXPECT_EQ(CountLines("Cryptolib is starting..."), 2);
  unsigned char bytes[16] = {};
  int count = sizeof(bytes);
  EXPECT_EQ(CNBGCryptoSvcs::GetInstance()->GetRandomBytes(bytes, &count), 0);
}

TEST_F(CryptoSvcsStartupTest, ConcurrentFirstCallsStartOnce) {
  CapturedLog log;
  std::vector<CNBGCryptoSvcs*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t i = 0; i < seen.size(); ++i) {
    threads.emplace_back([&seen, i] { seen[i] = CNBGCryptoSvcs::GetInstance(); });
  }
  for (std::thread& t : threads) {
    t.join();
  }
  ASSERT_NE(seen[0], nullptr);
  for (CNBGCryptoSvcs* s : seen) {
    EXPECT_EQ(s, seen[0]);
  }
  EXPECT_EQ(CountLines("Cryptolib is starting..."), 1);
}

TEST_F(CryptoSvcsStartupTest, ShutdownWithoutStartOnlyLogs) {
  CapturedLog log;
  CNBGCryptoSvcs::Shutdown();
  EXPECT_EQ(CountLines("Cryptolib was ended successfully."), 1);
  EXPECT_EQ(CountLines("Cryptolib is starting..."), 0);
}

// There is no FIPS provider on the machines we build for: asking for FIPS mode must fail
// start-up with the library's code, never fall back to the default provider.
TEST_F(CryptoSvcsStartupTest, FipsRequestedWithoutProviderFailsStartup) {
  CNBGCryptoSvcs::SetFIPSMode(true);
  try {
    CNBGCryptoSvcs::GetInstance();
    FAIL() << "start-up in FIPS mode succeeded";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_EQ(e.GetCode(), TSCRYPTO_E_FIPS_ON);
    EXPECT_EQ(e.GetCodeEx(), 0);
    EXPECT_EQ(std::string(e.GetReason().Cstr()).rfind("tscrypto_init failed. Reason: ", 0), 0u);
  }
  EXPECT_EQ(CNBGCryptoSvcs::GetRandomGenerator(), nullptr);
  EXPECT_FALSE(tscrypto_is_initialized());
  // The request is kept until it is withdrawn.
  EXPECT_THROW(CNBGCryptoSvcs::GetInstance(), CNBGExceptionAssertion);
  CNBGCryptoSvcs::SetFIPSMode(false);
  EXPECT_NE(CNBGCryptoSvcs::GetInstance(), nullptr);
}

TEST_F(CryptoSvcsStartupTest, FipsFollowsTheEnvironmentWhenSwitchedOn) {
  CNBGCryptoSvcs::EnableFIPSFromEnvironment(true);
  CNBGCryptoSvcs::SetFIPSMode(true);  // ignored while the environment decides
  unsetenv("NBAdvancedFIPSCryptography");
  ASSERT_NE(CNBGCryptoSvcs::GetInstance(), nullptr);
  EXPECT_FALSE(CNBGCryptoSvcs::IsFIPSMode());
  CNBGCryptoSvcs::Shutdown();

  CNBGCryptoSvcs::SetFIPSMode(false);
  setenv("NBAdvancedFIPSCryptography", "", 1);  // only its presence counts
  try {
    CNBGCryptoSvcs::GetInstance();
    FAIL() << "start-up in FIPS mode succeeded";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_EQ(e.GetCode(), TSCRYPTO_E_FIPS_ON);
  }
}

TEST_F(CryptoSvcsStartupTest, RefusedFipsSwitchThrowsAndKeepsTheStoredMode) {
  ASSERT_NE(CNBGCryptoSvcs::GetInstance(), nullptr);
  try {
    CNBGCryptoSvcs::SetFIPSMode(true);
    FAIL() << "switching FIPS on succeeded";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_EQ(e.GetCode(), TSCRYPTO_E_FIPS_ON);
    EXPECT_EQ(
        std::string(e.GetReason().Cstr()).rfind("SetFIPSMode failed (Parameter: 1), Reason: ", 0),
        0u);
  }
  CNBGCryptoSvcs::Shutdown();
  EXPECT_NE(CNBGCryptoSvcs::GetInstance(), nullptr);  // still off
}

TEST_F(CryptoSvcsStartupTest, FailedSeedThrowsAndALaterStartWorks) {
  CNBGCryptoSvcs::SetSystemRandomSource(&FailingSource);
  try {
    CNBGCryptoSvcs::GetInstance();
    FAIL() << "start-up without seed succeeded";
  } catch (const CNBGExceptionAssertion& e) {
    EXPECT_STREQ(e.GetReason().Cstr(), "BCryptGenRandom failed");
    EXPECT_EQ(e.GetCode(), -5);
  }
  EXPECT_EQ(CNBGCryptoSvcs::GetRandomGenerator(), nullptr);
  CNBGCryptoSvcs::SetSystemRandomSource(nullptr);
  EXPECT_NE(CNBGCryptoSvcs::GetInstance(), nullptr);
}

class CryptoSvcsEncodingTest : public CryptoSvcsFixture {};

TEST_F(CryptoSvcsEncodingTest, HexEncode) {
  const unsigned char bytes[] = {0x01, 0xAB, 0xFF};
  char text[8];
  std::memset(text, 'x', sizeof(text));
  int len = 7;
  ASSERT_EQ(svcs_->HexEncode(bytes, 3, text, &len), 0);
  EXPECT_STREQ(text, "01ABFF");
  EXPECT_EQ(len, 7);

  std::memset(text, 'x', sizeof(text));
  len = 6;  // no room for the zero
  EXPECT_EQ(svcs_->HexEncode(bytes, 3, text, &len), -1);
  EXPECT_EQ(LastCode(), "NBSGE011E");
  EXPECT_EQ(LastText(), "Cryptography error: Failed to encode buffer to Hex (code 1)");
  EXPECT_EQ(len, 6);
  EXPECT_EQ(text[0], 'x');
}

TEST_F(CryptoSvcsEncodingTest, HexDecode) {
  struct Case {
    const char* text;
    int count;  // characters + 1
    int capacity;
    int status;
    const char* code;
    std::string bytes;  // hex of the expected bytes
  } cases[] = {
      {"01abFF", 7, 3, 0, "", "01ABFF"},
      {"abc", 4, 3, 0, "", "AB"},             // a last odd character is not decoded
      {"", 1, 0, 0, "", ""},                  // empty text
      {"0G", 3, 3, -1, "NBSGE012E", ""},      // not a hex digit: code 2
      {"01abFF", 7, 2, -1, "NBSGE012E", ""},  // too small: code 1
      {"01", 7, 3, -1, "NBSGE012E", ""},      // count beyond the text: nothing read past it
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CNBGError::Current().Clear();
    unsigned char out[8] = {};
    int len = c.capacity;
    ASSERT_EQ(svcs_->HexDecode(c.text, c.count, out, &len), c.status);
    if (c.status == 0) {
      EXPECT_EQ(ToHex(out, static_cast<size_t>(len)), c.bytes);
    } else {
      EXPECT_EQ(LastCode(), c.code);
    }
  }
  int len = 3;
  unsigned char out[3];
  svcs_->HexDecode("0G", 3, out, &len);
  EXPECT_EQ(LastText(), "Cryptography error: Failed to decode buffer from Hex (code 2)");
  CNBGError::Current().Clear();  // a repeated code is not recorded again
  len = 1;
  svcs_->HexDecode("01abFF", 7, out, &len);
  EXPECT_EQ(LastText(), "Cryptography error: Failed to decode buffer from Hex (code 1)");
}

// Both forms give the data's bytes only: a "=" of the padding stands for no byte.
TEST_F(CryptoSvcsEncodingTest, Base64DecodingGivesTheDataBytesOnly) {
  const struct {
    const char* text;
    const char* hex;
  } kCases[] = {{"YQ==", "61"}, {"YWI=", "6162"}, {"YWJj", "616263"}, {"Zm9vYmFy", "666F6F626172"}};
  SNBGBase64DecodeParms parms;
  SNBGBase64DecodeResult result;
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text);
    parms.Base64Data.AssignChars(c.text);
    ASSERT_EQ(svcs_->Base64Decode(parms, result), 0);
    EXPECT_EQ(ToHex(result.DecodedBuffer.GetData(), result.DecodedBuffer.GetSize()), c.hex);
  }

  std::vector<unsigned char> out;
  svcs_->DecodeBase64(out, "YQ==");
  EXPECT_EQ(ToHex(out.data(), out.size()), "61");
  svcs_->DecodeBase64(out, "Zm9vYmFy");
  EXPECT_EQ(std::string(out.begin(), out.end()), "foobar");

  parms.Base64Data.AssignChars("Zm9v!mFy");  // outside the alphabet
  EXPECT_EQ(svcs_->Base64Decode(parms, result), -1);
  parms.Base64Data.AssignChars("");
  EXPECT_EQ(svcs_->Base64Decode(parms, result), -1);
}

TEST_F(CryptoSvcsEncodingTest, DecodeBase64FailureThrowsAndEmpties) {
  struct Case {
    const char* text;
  } cases[] = {{""}, {"YQ=!"}, {"abc"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<unsigned char> out = {1, 2, 3};
    try {
      svcs_->DecodeBase64(out, c.text);
      FAIL() << "decoded";
    } catch (const CNBGExceptionAssertion& e) {
      EXPECT_STREQ(e.GetReason().Cstr(), "Failed converting buffer to base64");
    }
    EXPECT_TRUE(out.empty());
  }
}

TEST_F(CryptoSvcsEncodingTest, Base64Encode) {
  SNBGBase64EncodeParms parms;
  parms.DataToEncode.Assign("foobar", 6);
  SNBGBase64EncodeResult result;
  ASSERT_EQ(svcs_->Base64Encode(parms, result), 0);
  EXPECT_STREQ(result.Base64EncodedData.Cstr(), "Zm9vYmFy");
  parms.DataToEncode.Assign("fo", 2);
  ASSERT_EQ(svcs_->Base64Encode(parms, result), 0);
  EXPECT_STREQ(result.Base64EncodedData.Cstr(), "Zm8=");

  parms.DataToEncode.Clear();  // an empty buffer fails and leaves the result alone
  EXPECT_EQ(svcs_->Base64Encode(parms, result), -1);
  EXPECT_STREQ(result.Base64EncodedData.Cstr(), "Zm8=");
}

TEST_F(CryptoSvcsEncodingTest, HashBufferKnownAnswers) {
  struct Case {
    int hash_id;
    const char* digest;
  } cases[] = {
      {1, "A9993E364706816ABA3E25717850C26C9CD0D89D"},
      {2, "900150983CD24FB0D6963F7D28E17F72"},
      {3,
       "DDAF35A193617ABACC417349AE20413112E6FA4E89A97EA20A9EEEE64B55D39A"
       "2192992A274FC1A836BA3C23A3FEEBBD454D4423643CE80E2A9AC94FA54CA49F"},
      {4, "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD"},
  };
  CNBGBuffer data;
  data.Assign("abc", 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hash_id);
    CNBGBuffer digest;
    int len = 0;
    ASSERT_EQ(svcs_->HashBuffer(data, digest, &len, c.hash_id), 0);
    EXPECT_EQ(len, static_cast<int>(std::strlen(c.digest) / 2));
    EXPECT_EQ(ToHex(digest.GetData(), digest.GetLength()), c.digest);
  }
  CNBGBuffer digest;
  digest.Assign("keep", 4);
  int len = 0;
  EXPECT_EQ(svcs_->HashBuffer(data, digest, &len, 99), TSCRYPTO_E_UNKNOWN_ALG);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(digest.GetData()), 4), "keep");
}

TEST_F(CryptoSvcsEncodingTest, RandomBytesDiffer) {
  unsigned char a[32] = {};
  unsigned char b[32] = {};
  const int count = sizeof(a);
  ASSERT_EQ(svcs_->GetRandomBytes(a, &count), 0);
  ASSERT_EQ(svcs_->GetRandomBytes(b, &count), 0);
  EXPECT_NE(std::memcmp(a, b, sizeof(a)), 0);
  EXPECT_EQ(count, 32);
}

class CryptoSvcsPasswordTest : public CryptoSvcsFixture {};

TEST_F(CryptoSvcsPasswordTest, PolicyFailuresRecordTheirCodes) {
  struct Case {
    const char* why;
    int length, upper, lower, digits, special, effective;
    const char* code;
    const char* text;
  } cases[] = {
      {"length below 1", 0, 0, 0, 0, 0, 0, "NBSGP001E",
       "Password Generation error: Password length according to policy must be between 1 and "
       "170 characters."},
      {"length above 170", 171, 0, 0, 0, 0, 171, "NBSGP001E", nullptr},
      {"effective length above length", 8, 0, 0, 0, 0, 9, "NBSGP008E",
       "Password Generation error: The effective length should be smaller or equal to the "
       "Password length (Diagnostic information: 9, 8)."},
      {"required characters beyond the effective length", 10, 3, 0, 3, 0, 4, "NBSGP007E",
       "Password Generation error: Password policy defines effective length shorter than sum "
       "of required password components (Diagnostic information: 4, 6)."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    CNBGError::Current().Clear();
    SNBGPasswordPolicy policy;
    policy.PasswordLength = c.length;
    policy.UpperCaseChars = c.upper;
    policy.LowerCaseChars = c.lower;
    policy.DigitChars = c.digits;
    policy.SpecialChars = c.special;
    policy.EffectiveLength = c.effective;
    MuscleString password("unchanged");
    EXPECT_LT(svcs_->GeneratePassword(policy, password), 0);
    EXPECT_EQ(LastCode(), c.code);
    if (c.text != nullptr) {
      EXPECT_EQ(LastText(), c.text);
    }
    EXPECT_STREQ(password.Cstr(), "unchanged");
  }
}

TEST_F(CryptoSvcsPasswordTest, GeneratedPasswordFollowsThePolicy) {
  SNBGPasswordPolicy policy;
  policy.PasswordLength = 16;
  policy.UpperCaseChars = 3;
  policy.LowerCaseChars = 3;
  policy.DigitChars = 3;
  policy.SpecialChars = 3;
  policy.EffectiveLength = 16;
  policy.ForbiddenChars.AssignChars("aeiouAEIOU01");
  for (int round = 0; round < 20; ++round) {
    MuscleString password;
    ASSERT_EQ(svcs_->GeneratePassword(policy, password), 0);
    const std::string p = password.Cstr();
    ASSERT_EQ(p.size(), 16u);
    int upper = 0, lower = 0, digits = 0, special = 0;
    for (char ch : p) {
      upper += std::isupper(static_cast<unsigned char>(ch)) ? 1 : 0;
      lower += std::islower(static_cast<unsigned char>(ch)) ? 1 : 0;
      digits += std::isdigit(static_cast<unsigned char>(ch)) ? 1 : 0;
      special += std::strchr(kTscryptoPasswordSpecial, ch) != nullptr ? 1 : 0;
      EXPECT_EQ(std::strchr("aeiouAEIOU01", ch), nullptr) << p;
    }
    EXPECT_GE(upper, 3) << p;
    EXPECT_GE(lower, 3) << p;
    EXPECT_GE(digits, 3) << p;
    EXPECT_GE(special, 3) << p;
  }
}

TEST_F(CryptoSvcsPasswordTest, RandomPasswordIs39CharactersWithoutExcluded) {
  MuscleString password;
  ASSERT_EQ(svcs_->GenerateRandomPassword(password, MuscleString("xyz")), 0);
  EXPECT_EQ(password.Length(), 39u);
  EXPECT_EQ(std::string(password.Cstr()).find_first_of("xyz"), std::string::npos);
}

// The flags count only for IsEqualTo, the reference text for neither; the forbidden characters
// compare byte for byte, case included.
TEST(PasswordPolicyTest, Comparisons) {
  if (!SNBGI18NGlobal::IsStarted()) {
    SNBGI18NGlobal::Start(SNBGI18NGlobal());  // the reference text is a Unicode string
  }
  const auto fill = [](SNBGPasswordPolicy& policy) {
    policy.PasswordLength = 12;
    policy.UpperCaseChars = 1;
    policy.LowerCaseChars = -1;
    policy.DigitChars = 2;
    policy.SpecialChars = 3;
    policy.EffectiveLength = 10;
    policy.ForbiddenChars.AssignChars("xyz");
  };
  const struct {
    const char* why;
    void (*change)(SNBGPasswordPolicy&);
    bool equal;
    bool equal_to;
  } kCases[] = {
      {"the same", [](SNBGPasswordPolicy&) {}, true, true},
      {"flags only", [](SNBGPasswordPolicy& p) { p.PolicyFlags = 2; }, true, false},
      {"reference text only", [](SNBGPasswordPolicy& p) { p.ReferenceText.AssignUTF8("old"); },
       true, true},
      {"forbidden characters in another case",
       [](SNBGPasswordPolicy& p) { p.ForbiddenChars.AssignChars("XYZ"); }, false, false},
      {"forbidden characters longer",
       [](SNBGPasswordPolicy& p) { p.ForbiddenChars.AssignChars("xyz!"); }, false, false},
      {"a count", [](SNBGPasswordPolicy& p) { p.LowerCaseChars = 0; }, false, false},
      {"the effective length", [](SNBGPasswordPolicy& p) { p.EffectiveLength = 12; }, false,
       false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.why);
    SNBGPasswordPolicy a;
    SNBGPasswordPolicy b;
    fill(a);
    fill(b);
    c.change(b);
    EXPECT_EQ(a.IsEqual(b), c.equal);
    EXPECT_EQ(a.IsEqualTo(b), c.equal_to);
    EXPECT_EQ(b.IsEqualTo(a), c.equal_to);
  }
  EXPECT_EQ(SNBGPasswordPolicy().GetStructVersion(), 0);
}

}  // namespace
