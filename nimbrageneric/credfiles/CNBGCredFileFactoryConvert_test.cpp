#include <gtest/gtest.h>

#include <string>
#include <typeinfo>

#include "nimbrageneric/core/CNBGMessages.h"
#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwdUser.h"
#include "nimbrageneric/credfiles/CNBGCredFileFactory.h"
#include "nimbrageneric/credfiles/CNBGCredFileRegularPwd.h"
#include "nimbrageneric/credfiles/CredFileFactoryTestSupport.h"

namespace {

using ConvertTest = CredFileFactoryFixture;

TEST_F(ConvertTest, PasswordFileKeepsItsValuesAndLeavesOld) {
  const std::string path = Copy("credv2_password.cred");
  const std::string original = parms_test::ReadBytes(path);
  auto file = Load(path);
  ASSERT_NE(file, nullptr) << AllErrors();
  EXPECT_EQ(PasswordOf(file.get()), "Pa55word!");
  EXPECT_EQ(PasswordOf(file.get(), /*next=*/true), "Next-Pa55");
  EXPECT_EQ(Key(*file, "SecretFileVersion"), "3");
  EXPECT_EQ(Key(*file, "SecretFileType"), "Password");
  EXPECT_EQ(Key(*file, "ExternalAuthentication"), "LDAP");
  EXPECT_EQ(Key(*file, "VerificationsFlag"), std::to_string(0x30001));
  EXPECT_EQ(parms_test::ReadBytes(path + ".old"), original);
  EXPECT_FALSE(Exists(path + ".new"));
  EXPECT_EQ(Mode(path), 0600u);
  const std::string converted = parms_test::ReadBytes(path);
  EXPECT_EQ(converted.find("Pa55word"), std::string::npos);
  // Loading again reads the version-3 file as it is.
  auto again = Load(path);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(parms_test::ReadBytes(path), converted);
  EXPECT_EQ(PasswordOf(again.get()), "Pa55word!");
}

TEST_F(ConvertTest, RestrictedFileAndFlagMapping) {
  auto file = Load(Copy("credv2_password_restricted.cred"));
  ASSERT_NE(file, nullptr) << AllErrors();
  EXPECT_EQ(PasswordOf(file.get()), "Grüße 42");
  EXPECT_EQ(Key(*file, "SecretFileVersion"), "3");
  EXPECT_EQ(Key(*file, "NewSecret"), "<none>");
  EXPECT_EQ(Key(*file, "ExternalAuthentication"), "None");

  const struct {
    unsigned int v2, v3;
  } kFlags[] = {{0, 0x30001},    {0x01, 0x30003}, {0x02, 0x30005}, {0x04, 0x30011},
                {0x08, 0x30009}, {0x10, 0x30001}, {0x20, 0x30021}, {63, 0x3003F}};
  for (const auto& f : kFlags) {
    SCOPED_TRACE(f.v2);
    EXPECT_EQ(CNBGCredFileFactory::ConvertVerificationsFlag(f.v2), f.v3);
  }
}

// An enhanced-for-the-user file becomes a password secret file under the user's data protection.
TEST_F(ConvertTest, EnhancedUserFileCarriesItsProtection) {
  const std::string path = dir_.File("enhanced.cred");
  {
    auto* stream = new CNBGParmsStreamFile("CredFileFromFactory", CNBGWinFSFileName(path.c_str()),
                                           "=", ",;", "#", "[", "]", "", "", false, false);
    CNBGCredFileEnhancedPwdUser v2(stream, /*quiet=*/true);
    stream->SetStringValue("\\CredFileType", 1, "EnhancedPasswordUser", true);
    ASSERT_EQ(v2.SetUserName(CNBGI18NString(2, "carol")), 0);
    CNBGI18NDestructibleString password(2, "en-pass");
    ASSERT_EQ(v2.SetPassword(password), 0);
    ASSERT_EQ(v2.Serialize(), 0);
  }
  auto file = Load(path);
  ASSERT_NE(file, nullptr) << AllErrors();
  auto& object = *file;
  EXPECT_EQ(typeid(object), typeid(PasswordSecretFile));
  EXPECT_EQ(Key(*file, "VerificationsFlag"), std::to_string(0x30001 | 0x40000));
  EXPECT_EQ(PasswordOf(file.get()), "en-pass");
}

// Key materials that cannot be gathered (an application restriction, no application given):
// the file stays at version 2, whole, and the load goes on with the version-2 class.
TEST_F(ConvertTest, FileWithoutMaterialsStaysVersion2) {
  const std::string path =
      Copy("credv2_password_restricted.cred", "VerificationsFlag=16", "VerificationsFlag=17");
  const std::string original = parms_test::ReadBytes(path);
  auto file = Load(path);
  ASSERT_NE(file, nullptr) << AllErrors();
  auto& object = *file;
  EXPECT_EQ(typeid(object), typeid(CNBGCredFileRegularPwd));
  EXPECT_EQ(parms_test::ReadBytes(path), original);
  EXPECT_FALSE(Exists(path + ".old"));
  EXPECT_FALSE(Exists(path + ".new"));
}

NBGConversionStep g_fail_at;
int FailAt(NBGConversionStep step) { return step == g_fail_at ? -1 : 0; }

// A failure after any step leaves a credential file at the path that loads and gives the
// password; the backup is only ever the checked old file.
TEST_F(ConvertTest, FailureAfterEachStepLeavesReadableFile) {
  const struct {
    NBGConversionStep step;
    bool backup;     // ".old" holds the old file afterwards
    bool converted;  // the path holds the new file
  } kSteps[] = {
      {NBGConversionStep::kOldFileRead, false, false},
      {NBGConversionStep::kNewFileWritten, false, false},
      {NBGConversionStep::kBackupMade, true, false},
      {NBGConversionStep::kNewFileInPlace, true, true},
  };
  for (const auto& s : kSteps) {
    SCOPED_TRACE(static_cast<int>(s.step));
    const std::string path = Copy("credv2_password.cred");
    std::filesystem::remove(path + ".old");
    const std::string original = parms_test::ReadBytes(path);
    g_fail_at = s.step;
    CNBGCredFileFactory::SetConversionHookForTesting(FailAt);
    int rc = 0;
    EXPECT_EQ(Load(path, &rc), nullptr);
    EXPECT_EQ(rc, CNBGMessages::CodeToNumber("NBSTM073E"));
    CNBGCredFileFactory::SetConversionHookForTesting(nullptr);
    EXPECT_FALSE(Exists(path + ".new"));
    EXPECT_EQ(Exists(path + ".old"), s.backup);
    if (s.backup) {
      EXPECT_EQ(parms_test::ReadBytes(path + ".old"), original);
    }
    EXPECT_EQ(parms_test::ReadBytes(path) == original, !s.converted);
    auto file = Load(path);
    ASSERT_NE(file, nullptr) << AllErrors();
    EXPECT_EQ(PasswordOf(file.get()), "Pa55word!");
  }
}

// A damaged file is never converted, so it cannot replace the backup of an earlier conversion.
TEST_F(ConvertTest, DamagedFileKeepsEarlierBackup) {
  const std::string path = Copy("credv2_password.cred", "Password=0F", "Password=ZZ");
  parms_test::WriteBytes(path + ".old", "earlier backup\n");
  int rc = 0;
  EXPECT_EQ(Load(path, &rc), nullptr);
  EXPECT_LT(rc, 0);
  EXPECT_EQ(parms_test::ReadBytes(path + ".old"), "earlier backup\n");
  EXPECT_NE(parms_test::ReadBytes(path).find("Password=ZZ"), std::string::npos);
  EXPECT_EQ(AllErrors().find("Pa55word"), std::string::npos);
}

// An older ".old" is replaced by the file now converted.
TEST_F(ConvertTest, OldBackupIsReplacedOnSuccess) {
  const std::string path = Copy("credv2_password.cred");
  const std::string original = parms_test::ReadBytes(path);
  parms_test::WriteBytes(path + ".old", "earlier backup\n");
  ASSERT_NE(Load(path), nullptr) << AllErrors();
  EXPECT_EQ(parms_test::ReadBytes(path + ".old"), original);
}

}  // namespace
