#include "nimbrageneric/nimbrai18n/SNBGI18NGlobal.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "nimbrageneric/nimbrai18n/CNBGI18NIcuConvertersPool.h"
#include "nimbrageneric/nimbrai18n/CNBGI18NString.h"
#include "nimbrageneric/nimbrai18n/I18NTestSupport.h"

namespace {

using i18ntest::LogCapture;
using i18ntest::ThrownCode;

// Each test starts from a stopped layer and leaves it started with the defaults.
class SNBGI18NGlobalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (SNBGI18NGlobal::IsStarted()) {
      CNBGI18NString::StopI18N();
    }
  }
  void TearDown() override {
    if (SNBGI18NGlobal::IsStarted()) {
      CNBGI18NString::StopI18N();
    }
    SNBGI18NGlobal::Start(SNBGI18NGlobal());
  }
};

std::string TextOf(const std::vector<i18ntest::LoggedMessage>& messages, const char* code) {
  for (const auto& message : messages) {
    if (message.text.rfind(code, 0) == 0) {
      return message.text;
    }
  }
  return "";
}

TEST_F(SNBGI18NGlobalTest, StartLogsItsChoicesOnceAndNeedsNoDataFile) {
  LogCapture capture;
  // A planted data folder is never looked at.
  SNBGI18NGlobal settings;
  settings.sDataDirectory.AssignChars("/nonexistent/icu");
  SNBGI18NGlobal::Start(settings);
  std::vector<i18ntest::LoggedMessage> logged = capture.Take();
  EXPECT_NE(TextOf(logged, "NBS8N026I"), "");
  EXPECT_EQ(TextOf(logged, "NBS8N025E"), "");
  EXPECT_EQ(TextOf(logged, "NBS8N010I"),
            "NBS8N010I Initializing CNBGI18NString class. The operative codepage is: [the "
            "machine default] = [UTF-8].");
  EXPECT_NE(TextOf(logged, "Using generic Locale: Name[en_US]"), "");
  EXPECT_NE(TextOf(logged, "NBS8N013I"), "");
  for (const auto& message : logged) {
    EXPECT_EQ(message.mask, 128u) << message.text;
  }
  EXPECT_STREQ(GetOperativeCodepageName(), "UTF-8");
  EXPECT_STREQ(CNBGI18NString::GetGenericLocaleName(), "en_US");

  SNBGI18NGlobal::Start(settings);
  EXPECT_TRUE(capture.Take().empty());

  // The collators come from the built-in data, whatever the environment says.
  CNBGI18NString a(kI18NEncodingLocal, "ABC", 0);
  CNBGI18NString b(kI18NEncodingLocal, "abc", 0);
  EXPECT_EQ(a.Compare(b, true, -1, 0), 0);
  // The machine's own locale has its collators too (what they answer depends on the machine).
  EXPECT_NE(SNBGI18NGlobal::GetCollator(1, true), nullptr);
}

TEST_F(SNBGI18NGlobalTest, StopBeforeStartFails) {
  EXPECT_EQ(ThrownCode([] { CNBGI18NString::StopI18N(); }), "NBS8N015E");
}

TEST_F(SNBGI18NGlobalTest, CodepageIdOfTheTableIsTheUsersChoice) {
  LogCapture capture;
  SNBGI18NGlobal settings;
  settings.iCodepageId = 8859;
  SNBGI18NGlobal::Start(settings);
  EXPECT_STREQ(GetOperativeCodepageName(), "iso-8859-8");
  EXPECT_EQ(TextOf(capture.Take(), "NBS8N010I"),
            "NBS8N010I Initializing CNBGI18NString class. The operative codepage is: [the user "
            "choice] = [ISO_8859-8:1988].");
  // Hebrew alef is 0xE0 there; e-acute does not exist and becomes "?".
  CNBGI18NString s(kI18NEncodingUTF8, "\xD7\x90-\xC3\xA9", 0);
  EXPECT_STREQ(s.GetAscii(), "\xE0-?");
  CNBGI18NString back(kI18NEncodingLocal, "\xE0", 0);
  EXPECT_STREQ(back.GetUTF8(), "\xD7\x90");
}

TEST_F(SNBGI18NGlobalTest, UnknownCodepageIdFallsBackToTheConfiguredName) {
  SNBGI18NGlobal settings;
  settings.iCodepageId = 1234;
  SNBGI18NGlobal::Start(settings);
  EXPECT_STREQ(GetOperativeCodepageName(), "UTF-8");
  CNBGI18NString::StopI18N();
  settings.sCodepageName.AssignChars("iso-8859-1");
  SNBGI18NGlobal::Start(settings);
  EXPECT_STREQ(GetOperativeCodepageName(), "iso-8859-1");
  CNBGI18NString s(kI18NEncodingUTF8, "caf\xC3\xA9 \xE2\x82\xAC", 0);
  EXPECT_STREQ(s.GetAscii(), "caf\xE9 ?");  // the euro sign is not in Latin-1
  char truncated[4];
  s.CopyToAscii(truncated, sizeof truncated, true);
  EXPECT_STREQ(truncated, "caf");
  CNBGI18NString local(kI18NEncodingLocal, "caf\xE9", 0);
  EXPECT_STREQ(local.GetUTF8(), "caf\xC3\xA9");
}

TEST_F(SNBGI18NGlobalTest, AnUnknownCodepageNameFailsTheStart) {
  SNBGI18NGlobal settings;
  settings.sCodepageName.AssignChars("no-such-codepage");
  EXPECT_EQ(ThrownCode([&] { SNBGI18NGlobal::Start(settings); }), "NBS8N205E");
  EXPECT_TRUE(SNBGI18NGlobal::IsStarted());  // the flag stays set after a failed start
}

TEST_F(SNBGI18NGlobalTest, SettingsCopyLeavesTheDataFolderOut) {
  SNBGI18NGlobal settings;
  settings.iCodepageId = 8859;
  settings.sCodepageName.AssignChars("x");
  settings.sDataDirectory.AssignChars("/data");
  SNBGI18NGlobal copy(settings);
  EXPECT_EQ(copy.iCodepageId, 8859);
  EXPECT_STREQ(copy.sCodepageName.Cstr(), "x");
  EXPECT_EQ(copy.sDataDirectory.Length(), 0u);
}

TEST_F(SNBGI18NGlobalTest, ConvertersHonourTheirStrictFlags) {
  SNBGI18NGlobal::Start(SNBGI18NGlobal());
  CNBGI18NIcuConvertersPool* pool = CNBGI18NIcuConvertersPool::GetInstance();
  EXPECT_STREQ(CNBGI18NIcuConvertersPool::GetEncodingName(1), "Ascii");
  EXPECT_STREQ(CNBGI18NIcuConvertersPool::GetEncodingName(2), "utf-8");
  EXPECT_STREQ(CNBGI18NIcuConvertersPool::GetEncodingName(3), "utf-16");
  EXPECT_STREQ(CNBGI18NIcuConvertersPool::GetEncodingName(0), "*NOT KNOWN*");
  UChar out[8];
  for (bool strict : {false, true}) {
    SCOPED_TRACE(strict);
    CNBGI18NIcuConverter* converter = pool->GetConverter(1, "iso-8859-1", false, strict);
    UErrorCode status = U_ZERO_ERROR;
    char bytes[8];
    const UChar euro[] = {0x20AC};
    int32_t n = ucnv_fromUChars(converter->Get(), bytes, sizeof bytes, euro, 1, &status);
    if (strict) {
      EXPECT_TRUE(U_FAILURE(status));
    } else {
      EXPECT_EQ(std::string(bytes, static_cast<size_t>(n)), "?");
    }
    pool->ReleaseConverter(converter);
    EXPECT_EQ(converter, nullptr);
  }
  CNBGI18NIcuConverter* strict = pool->GetConverter(2, nullptr, true, false);
  UErrorCode status = U_ZERO_ERROR;
  ucnv_toUChars(strict->Get(), out, 8, "\xC3\x28", 2, &status);
  EXPECT_TRUE(U_FAILURE(status));
  pool->ReleaseConverter(strict);
  EXPECT_EQ(ThrownCode([&] { pool->GetConverter(1, "no-such-codepage", false, false); }),
            "NBS8N205E");
}

}  // namespace
