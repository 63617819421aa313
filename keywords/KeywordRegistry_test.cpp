#include "keywords/KeywordRegistry.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "keywords/TSSVCKeywords.h"

namespace {

// What a lookup leaves in a buffer it did not write.
constexpr char kUntouched[] = "unset";

std::string NameToNumber(const char* name) {
  char text[16];
  std::memcpy(text, kUntouched, sizeof(kUntouched));
  EXPECT_EQ(KeywordNameToNumberText(name, text, sizeof(text)), text);
  return text;
}

std::string NameToNumberForVault(const char* name, const BINVERSIONINFO& version) {
  char text[16];
  std::memcpy(text, kUntouched, sizeof(kUntouched));
  EXPECT_EQ(KeywordNameToNumberTextForVault(name, version, text, sizeof(text)), text);
  return text;
}

// The name, or "(null)" when the lookup gave null (and then the buffer must be untouched).
std::string NumberToName(const char* number_text) {
  char name[kKeywordNameSlotSize];
  std::memcpy(name, kUntouched, sizeof(kUntouched));
  const char* result = KeywordNumberTextToName(number_text, name, sizeof(name));
  if (result == nullptr) {
    EXPECT_STREQ(name, kUntouched);
    return "(null)";
  }
  EXPECT_EQ(result, name);
  return name;
}

BINVERSIONINFO Version(int major, int minor, int build = 0, int revision = 0) {
  BINVERSIONINFO version;
  return BinVersionInit(version, major, minor, build, revision);
}

TEST(KeywordRegistry, NameToNumberText) {
  const struct {
    const char* name;
    const char* expected;
  } kCases[] = {
      {"ServiceName", "0"},
      {"safename", "1"},
      {"SAFENAME", "1"},
      {"usertimeout", "367"},
      {"Signeture", "30"},
      {"SearchInAllCategoyList", "249"},
      // Equal but for case: the lower number wins.
      {"EventTypeId", "237"},
      {"EventTypeID", "237"},
      {"SafeOptions", "285"},
      {"ServiceBehaviourOptions", "308"},
      // The first row of a shared number lost its slot to the second.
      {"GetLicenseInfoOptions", kUntouched},
      {"SelfResetToken", kUntouched},
      {"SecurityQuestionsAnswers", kUntouched},
      {"NewUserName", "364"},
      // Not names of the protocol.
      {"Signature", kUntouched},
      {"SafeNam", kUntouched},
      {"SafeNameX", kUntouched},
      // Empty slots hold no keyword; an empty name must not land on one of them.
      {"", kUntouched},
      {nullptr, kUntouched},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name == nullptr ? "(null)" : c.name);
    EXPECT_EQ(NameToNumber(c.name), c.expected);
  }
}

TEST(KeywordRegistry, NameToNumberTextNeedsRoomForTheWholeText) {
  char text[3] = {'x', 'y', '\0'};
  // "481" and its NUL need four bytes; a cut number would name another keyword.
  EXPECT_EQ(KeywordNameToNumberText("TokenAudience", text, sizeof(text)), text);
  EXPECT_STREQ(text, "xy");
  char fits[kKeywordNumberTextMinSize];
  EXPECT_STREQ(KeywordNameToNumberText("TokenAudience", fits, sizeof(fits)), "481");
}

TEST(KeywordRegistry, NumberTextToName) {
  const struct {
    const char* text;
    const char* expected;
  } kCases[] = {
      {"0", "ServiceName"},
      {"1", "SafeName"},
      {"364", "NewUserName"},
      {"365", "NewGroupName"},
      {"366", "NewSafeName"},
      {"367", "UserTimeOut"},
      {"463", "NimbraToken"},
      {"486", "EventDataLike"},
      // In the table's range but without a keyword: empty, not null.
      {"370", ""},
      {"487", ""},
      {"997", ""},
      // Outside the table.
      {"998", "(null)"},
      {"-1", "(null)"},
      {"99999999999999999999", "(null)"},
      {nullptr, "(null)"},
      // Read as a decimal number up to the first non-digit.
      {"abc", "ServiceName"},
      {"", "ServiceName"},
      {"12x", "YearlyVersions"},
      {" \t+12", "YearlyVersions"},
      {"-0", "ServiceName"},
      {"00000000000000000065", "Password"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(NumberToName(c.text), c.expected);
  }
}

TEST(KeywordRegistry, NumberTextToNameRefusesABufferTooSmallForTheName) {
  char name[11];  // "EventDataLike" needs 14
  std::memcpy(name, kUntouched, sizeof(kUntouched));
  EXPECT_EQ(KeywordNumberTextToName("486", name, sizeof(name)), nullptr);
  EXPECT_STREQ(name, kUntouched);
  EXPECT_EQ(KeywordNumberTextToName("5", name, sizeof(name)), name);  // "Delay" fits
  EXPECT_STREQ(name, "Delay");
}

TEST(KeywordRegistry, OldVaultsNumberConfirmationHandlingToMaxFilesNumberOneLower) {
  const struct {
    BINVERSIONINFO version;
    const char* name;
    const char* expected;
  } kCases[] = {
      {Version(4, 60), "ServiceName", "0"},
      {Version(4, 60), "ClientIP", "219"},  // last number before the range: unchanged
      {Version(4, 60), "ConfirmationHandling", "219"},
      {Version(4, 60), "OperationReason", "220"},
      {Version(4, 60), "MaxFilesNumber", "325"},
      {Version(4, 60), "UserTypeID", "327"},  // first number after the range: unchanged
      {Version(4, 99, 9999, 9999), "ConfirmationHandling", "219"},
      {Version(4, 60), "NoSuchKeyword", kUntouched},
      // From 5.0 on, whatever the build.
      {Version(5, 0), "ConfirmationHandling", "220"},
      {Version(5, 0, 1234, 5), "MaxFilesNumber", "326"},
      {Version(5, 0, -1, -1), "MaxFilesNumber", "326"},
      {Version(5, 50), "ConfirmationHandling", "220"},
      {Version(5, 50), "MaxFilesNumber", "326"},
  };
  for (const auto& c : kCases) {
    char trace[kBinVersionTextSize];
    SCOPED_TRACE(std::string(BinVersionToString(c.version, trace, sizeof(trace))) + " " + c.name);
    EXPECT_EQ(NameToNumberForVault(c.name, c.version), c.expected);
  }
}

TEST(KeywordRegistry, NumberTextTableHoldsEveryKeywordNumber) {
  PrecomputeKeywordNumberTexts();
  EXPECT_EQ(HighestKeywordNumber, 486);
  EXPECT_STREQ(KeywordNumberTextTable[0], "0");
  EXPECT_STREQ(KeywordNumberTextTable[TSSVCKEYWORD_SAFENAME_ASSIGN_CLASS::kNumber], "1");
  EXPECT_STREQ(KeywordNumberTextTable[370], "370");
  EXPECT_STREQ(KeywordNumberTextTable[486], "486");
  EXPECT_STREQ(KeywordNumberTextTable[487], "");
  EXPECT_STREQ(KeywordNumberTextTable[997], "");
}

// Registration writes a slot of the process-wide table; use a number without a keyword and
// leave it empty again.
class RegisterKeywordNameTest : public ::testing::Test {
 protected:
  static constexpr int32_t kFreeNumber = 395;
  void TearDown() override { ASSERT_TRUE(RegisterKeywordName(kFreeNumber, "")); }
};

TEST_F(RegisterKeywordNameTest, CutsLongNamesTo80Characters) {
  const std::string long_name(100, 'k');
  ASSERT_TRUE(RegisterKeywordName(kFreeNumber, long_name.c_str()));
  EXPECT_EQ(std::string(KeywordNameTable[kFreeNumber]), long_name.substr(0, 80));
  EXPECT_EQ(NumberToName("395"), long_name.substr(0, 80));
  // A lower number than the highest leaves the highest alone.
  EXPECT_EQ(HighestKeywordNumber, 486);
}

TEST_F(RegisterKeywordNameTest, RegisteredNamesAreFoundAndOutOfRangeNumbersRefused) {
  ASSERT_TRUE(RegisterKeywordName(kFreeNumber, "LateKeyword"));
  EXPECT_EQ(NameToNumber("latekeyword"), "395");
  // Outside the table these would write past it.
  EXPECT_FALSE(RegisterKeywordName(-1, "Negative"));
  EXPECT_FALSE(RegisterKeywordName(kKeywordSlotCount, "TooHigh"));
  EXPECT_FALSE(RegisterKeywordName(kFreeNumber, nullptr));
  EXPECT_EQ(HighestKeywordNumber, 486);
}

TEST(KeywordRegistry, SecretNumbersAreMasked) {
  const struct {
    const char* text;
    bool secret;
  } kCases[] = {
      {"8", true},     // KeyFileName carries a safe's password
      {"65", true},    // Password
      {"103", true},   // NewPassword
      {"365", true},   // SelfResetToken shares the number with NewGroupName
      {"366", true},   // SecurityQuestionsAnswers shares it with NewSafeName
      {"463", true},   // NimbraToken
      {"0", false},    // ServiceName
      {"22", false},   // UserName
      {"71", false},   // PasswordExpired is a flag
      {"364", false},  // neither GetLicenseInfoOptions nor NewUserName
      {"370", false},  // no keyword
      {"998", false},  // outside the table
      {nullptr, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.text == nullptr ? "(null)" : c.text);
    EXPECT_EQ(KeywordNumberTextIsSecret(c.text), c.secret);
  }
}

const KeywordInfo* FindRow(int32_t number, const std::string& name) {
  for (const KeywordInfo& k : kKeywords) {
    if (k.number == number && name == k.name) {
      return &k;
    }
  }
  return nullptr;
}

BINVERSIONINFO ParseVersion(const std::string& text) {
  int parts[4] = {0, 0, 0, 0};
  std::istringstream in(text);
  std::string part;
  for (int i = 0; i < 4 && std::getline(in, part, '.'); ++i) {
    parts[i] = std::stoi(part);
  }
  return Version(parts[0], parts[1], parts[2], parts[3]);
}

// The rows in testdata were copied by hand from the keyword table, so they catch a wrong row in
// Keywords.def that a test expanding Keywords.def itself cannot.
TEST(KeywordRegistry, MatchesHandCopiedRows) {
  std::ifstream file(std::string(NB_TESTDATA_DIR) + "/keyword_rows.txt");
  ASSERT_TRUE(file.is_open());
  std::string line;
  int checked = 0;
  while (std::getline(file, line)) {
    if (line.empty() || line[0] == '#') {
      continue;
    }
    SCOPED_TRACE(line);
    std::istringstream in(line);
    std::string kind;
    in >> kind;
    if (kind == "row") {
      std::string number, name, word, secret;
      in >> number >> name >> word >> secret;
      EXPECT_EQ(NameToNumber(name.c_str()), number);
      EXPECT_EQ(NumberToName(number.c_str()), name);
      const KeywordInfo* row = FindRow(std::stoi(number), name);
      ASSERT_NE(row, nullptr);
      EXPECT_STREQ(row->class_word, word.c_str());
      EXPECT_EQ(row->is_secret, secret == "secret");
      EXPECT_EQ(KeywordNumberTextIsSecret(number.c_str()), secret == "secret");
    } else if (kind == "slot") {
      std::string number, name;
      in >> number >> name;
      EXPECT_EQ(NumberToName(number.c_str()), name);
    } else if (kind == "hidden") {
      std::string name, number;
      in >> name >> number;
      EXPECT_EQ(NameToNumber(name.c_str()), kUntouched);
      EXPECT_NE(FindRow(std::stoi(number), name), nullptr);
    } else if (kind == "empty") {
      std::string number;
      in >> number;
      EXPECT_EQ(NumberToName(number.c_str()), "");
    } else if (kind == "vault") {
      std::string version, name, number;
      in >> version >> name >> number;
      EXPECT_EQ(NameToNumberForVault(name.c_str(), ParseVersion(version)), number);
    } else {
      ADD_FAILURE() << "unknown kind " << kind;
    }
    ++checked;
  }
  EXPECT_GT(checked, 50);
}

}  // namespace
