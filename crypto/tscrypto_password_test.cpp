#include "crypto/tscrypto_password.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "crypto/CryptoLibraryFixture.h"

namespace {

constexpr char kLower[] = "abcdefghijklmnopqrstuvwxyz";
constexpr char kUpper[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
constexpr char kDigits[] = "0123456789";

// A random provider that plays back a script, then zeros; or fails with a status.
constexpr uint32_t kScriptedRngId = 9;
std::vector<unsigned char> g_script;
size_t g_script_pos = 0;
int g_fail_status = 0;

int ScriptedGenerate(void*, size_t len, unsigned char* out) {
  if (g_fail_status != 0) {
    return g_fail_status;
  }
  for (size_t i = 0; i < len; ++i) {
    out[i] = g_script_pos < g_script.size() ? g_script[g_script_pos++] : 0;
  }
  return 0;
}
uint64_t NoValue(void*) { return 0; }
int NoControl(void*, intptr_t, intptr_t) { return 17; }
int NoStatus(void*) { return 0; }
int NoSeed(void*, size_t, const unsigned char*) { return 0; }

int InitScripted(const tscrypto_services*, tscrypto_alg_descriptor* out) {
  out->alg_id = kScriptedRngId;
  out->name = "scripted";
  out->description = "test generator";
  out->random = tscrypto_random_ops{nullptr,  ScriptedGenerate, NoValue, NoControl,
                                    NoStatus, NoStatus,         NoSeed};
  return 0;
}
void ShutdownScripted(void*) {}

class PasswordTest : public CryptoLibraryFixture {
 protected:
  void SetUp() override {
    CryptoLibraryFixture::SetUp();
    ASSERT_EQ(tscrypto_rng_init(TSCRYPTO_RNG_OPENSSL, &rng_), 0);
  }
  void TearDown() override {
    tscrypto_rng_free(&rng_);
    CryptoLibraryFixture::TearDown();
  }

  static tscrypto_password_policy Policy(int length, int upper, int lower, int digits, int special,
                                         int effective, int flags = 0) {
    tscrypto_password_policy p{};
    p.length = length;
    p.min_upper = upper;
    p.min_lower = lower;
    p.min_digits = digits;
    p.min_special = special;
    p.effective_length = effective;
    p.flags = flags;
    return p;
  }

  int Generate(const tscrypto_password_policy& p, std::string* out, size_t size = 172) {
    std::vector<char> buffer(size, 'X');
    int rc = tscrypto_generate_password(rng_, &p, buffer.size(), buffer.data());
    if (rc == 0) {
      *out = buffer.data();
    }
    return rc;
  }

  static int Count(const std::string& text, const char* set, size_t limit) {
    int n = 0;
    for (size_t i = 0; i < text.size() && i < limit; ++i) {
      n += std::strchr(set, text[i]) != nullptr ? 1 : 0;
    }
    return n;
  }

  tscrypto_rng* rng_ = nullptr;
};

TEST_F(PasswordTest, PolicyChecksComeBeforeAnyDraw) {
  struct Case {
    const char* why;
    tscrypto_password_policy policy;
    size_t size;
    int expected;
  };
  tscrypto_password_policy forbidden_180 = Policy(8, 0, 0, 0, 0, 8);
  const std::string long_text(180, '#');
  forbidden_180.forbidden = long_text.c_str();
  tscrypto_password_policy no_digits_left = Policy(8, 0, 0, 0, 0, 8);
  no_digits_left.forbidden = kDigits;
  tscrypto_password_policy digits_banned = Policy(8, 0, 0, -1, 0, 8);
  digits_banned.forbidden = kDigits;
  const Case cases[] = {
      {"minimums sum to 9 over an effective length of 8", Policy(8, 3, 2, 2, 2, 8), 172, 1060},
      {"effective length above the length", Policy(8, 0, 0, 0, 0, 10), 172, 1061},
      {"buffer of exactly L leaves no room for the zero", Policy(8, 0, 0, 0, 0, 8), 8, 1063},
      {"a length beyond the position arrays", Policy(171, 0, 0, 0, 0, 171), 400, 1063},
      {"one digit but L = E = 2 with no digit at either end", Policy(2, 0, 0, 1, 0, 2), 172, 1062},
      {"forbidden text of 180 characters", forbidden_180, 172, 1060},
      {"minimum 0 digits with every digit forbidden", no_digits_left, 172, 1060},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    std::string password;
    EXPECT_EQ(Generate(c.policy, &password, c.size), c.expected);
  }
  std::string password;
  EXPECT_EQ(Generate(Policy(8, 0, 0, 0, 0, 8), &password, 9), 0);
  EXPECT_EQ(Generate(Policy(2, 0, 0, 1, 0, 2, TSCRYPTO_PWFLAG_DIGIT_AT_ENDS), &password), 0);
  EXPECT_EQ(Generate(digits_banned, &password), 0);
  EXPECT_EQ(Count(password, kDigits, password.size()), 0);
}

TEST_F(PasswordTest, MeetsMinimumsWithinEffectiveLengthAndKeepsDigitsOffTheEnds) {
  const tscrypto_password_policy cases[] = {
      Policy(8, 2, 2, 2, 2, 8),
      Policy(20, 3, 1, 4, 2, 12),
      Policy(170, 10, 10, 10, 10, 60),
  };
  for (const tscrypto_password_policy& p : cases) {
    SCOPED_TRACE(p.length);
    for (int round = 0; round < 20; ++round) {
      std::string pw;
      ASSERT_EQ(Generate(p, &pw), 0);
      ASSERT_EQ(pw.size(), static_cast<size_t>(p.length));
      const size_t e = static_cast<size_t>(p.effective_length);
      EXPECT_GE(Count(pw, kUpper, e), p.min_upper) << pw;
      EXPECT_GE(Count(pw, kLower, e), p.min_lower) << pw;
      EXPECT_GE(Count(pw, kDigits, e), p.min_digits) << pw;
      EXPECT_GE(Count(pw, kTscryptoPasswordSpecial, e), p.min_special) << pw;
      EXPECT_EQ(std::strchr(kDigits, pw.front()), nullptr) << pw;
      EXPECT_EQ(std::strchr(kDigits, pw.back()), nullptr) << pw;
      EXPECT_FALSE(tscrypto_password_has_repeat(pw.c_str(), pw.size())) << pw;
    }
  }
}

TEST_F(PasswordTest, HonoursForbiddenCharactersAndTheCaseRules) {
  tscrypto_password_policy p = Policy(30, 0, 0, 0, 0, 30, TSCRYPTO_PWFLAG_NO_REUSE);
  p.forbidden = "aA0/*";
  for (int round = 0; round < 20; ++round) {
    std::string pw;
    ASSERT_EQ(Generate(p, &pw), 0);
    EXPECT_EQ(pw.find_first_of("aA0/*"), std::string::npos) << pw;
    std::string seen;
    for (char c : pw) {
      char lower = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      EXPECT_EQ(seen.find(lower), std::string::npos) << "repeated ignoring case: " << pw;
      seen += lower;
    }
  }
  tscrypto_password_policy ref = Policy(12, 0, 0, 0, 0, 12, TSCRYPTO_PWFLAG_DIFFER_FROM_REFERENCE);
  ref.reference = "abcDEF";
  for (int round = 0; round < 50; ++round) {
    std::string pw;
    ASSERT_EQ(Generate(ref, &pw), 0);
    for (int i = 0; i < 6; ++i) {
      EXPECT_NE(std::tolower(static_cast<unsigned char>(pw[i])),
                std::tolower(static_cast<unsigned char>(ref.reference[i])))
          << pw;
    }
  }
  // Every class switched off but the uppercase letters.
  tscrypto_password_policy upper_only = Policy(10, 0, -1, -1, -1, 10);
  std::string pw;
  ASSERT_EQ(Generate(upper_only, &pw), 0);
  EXPECT_EQ(Count(pw, kUpper, pw.size()), 10) << pw;
}

TEST_F(PasswordTest, DrawsFromTheExactAlphabetWithRejection) {
  ASSERT_EQ(tscrypto_register_rng_alg(InitScripted, ShutdownScripted), 0);
  tscrypto_rng* scripted = nullptr;
  ASSERT_EQ(tscrypto_rng_init(kScriptedRngId, &scripted), 0);
  struct Case {
    const char* why;
    std::vector<unsigned char> script;
    tscrypto_password_policy policy;
    const char* expected;
  };
  const Case cases[] = {
      // Any-character positions: bytes of 180 and above are rejected (180 = 2 * 90); "bb"
      // repeats, so position 2 is drawn again.
      {"rejection, alphabet order, redraw on repeat",
       {0, 200, 91, 1, 179, 45},
       Policy(4, 0, 0, 0, 0, 4, TSCRYPTO_PWFLAG_DIGIT_AT_ENDS),
       "ab@T"},
      // Without the digit flag both ends come from the 80 non-digits, where index 52 is "/".
      {"non-digit alphabet at the ends", {52, 52, 53}, Policy(3, 0, 0, 0, 0, 3), "/0*"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.why);
    g_script = c.script;
    g_script_pos = 0;
    char out[16] = {};
    ASSERT_EQ(tscrypto_generate_password(scripted, &c.policy, sizeof(out), out), 0);
    EXPECT_STREQ(out, c.expected);
  }
  g_fail_status = 100;
  char out[16] = {};
  tscrypto_password_policy p = Policy(4, 0, 0, 0, 0, 4);
  EXPECT_EQ(tscrypto_generate_password(scripted, &p, sizeof(out), out), 100);
  g_fail_status = 0;
  tscrypto_rng_free(&scripted);
}

TEST(PasswordHelpersTest, ClassesAndRepeats) {
  EXPECT_EQ(tscrypto_password_char_class(0), 3);
  EXPECT_EQ(tscrypto_password_char_class(25), 3);
  EXPECT_EQ(tscrypto_password_char_class(26), 2);
  EXPECT_EQ(tscrypto_password_char_class(51), 2);
  EXPECT_EQ(tscrypto_password_char_class(52), 1);
  EXPECT_EQ(tscrypto_password_char_class(61), 1);
  EXPECT_EQ(tscrypto_password_char_class(62), 4);
  EXPECT_EQ(std::strlen(kTscryptoPasswordSpecial), 28u);
  EXPECT_TRUE(tscrypto_password_has_repeat("xaay", 4));   // equal neighbours
  EXPECT_TRUE(tscrypto_password_has_repeat("abcab", 5));  // the pair "ab" again
  EXPECT_FALSE(tscrypto_password_has_repeat("abcba", 5));
  EXPECT_FALSE(tscrypto_password_has_repeat("abA", 3));    // case counts
  EXPECT_FALSE(tscrypto_password_has_repeat("abcab", 4));  // only the prefix is looked at
}

}  // namespace
