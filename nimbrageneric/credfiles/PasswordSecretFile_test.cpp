#include "nimbrageneric/credfiles/PasswordSecretFile.h"

#include <string>

#include "nimbrageneric/credfiles/SecretFileTestSupport.h"

namespace {

class PasswordSecretFileTest : public SecretFileFixture {
 protected:
  std::unique_ptr<PasswordSecretFile> NewFile() {
    auto file = NewPasswordFile(dir_.File("pw.cred"));
    EXPECT_EQ(file->SetUsernameValue(CNBGI18NString(2, "svc")), 0);
    EXPECT_EQ(file->SetVerifiesParms(SNBGCreateSecretFileVerifiesParms()), 0);
    return file;
  }
  static std::string NewPasswordOf(PasswordSecretFile& file, int* out_status) {
    CNBGI18NDestructibleString password;
    *out_status = file.GetNewPassword(password);
    return *out_status == 0 ? password.GetUTF8() : "";
  }
};

// A change under way keeps both passwords; the commit moves the new one in its protected form.
TEST_F(PasswordSecretFileTest, ChangeAndCommit) {
  auto file = NewFile();
  CNBGI18NDestructibleString current(2, "current pw"), next(2, "n\xC3\xA9w pw");
  ASSERT_EQ(file->SetPassword(current), 0);
  ASSERT_EQ(file->SetNewPassword(next), 0);
  int status = 0;
  EXPECT_EQ(NewPasswordOf(*file, &status), "n\xC3\xA9w pw");
  MuscleString protected_new;
  ASSERT_EQ(file->GetAttribute("NewSecret", protected_new), 0);

  ASSERT_EQ(file->CommitNewPassword(), 0);
  MuscleString protected_current;
  ASSERT_EQ(file->GetAttribute("Secret", protected_current), 0);
  EXPECT_STREQ(protected_current.Cstr(), protected_new.Cstr());
  EXPECT_EQ(PasswordOf(*file), "n\xC3\xA9w pw");
  EXPECT_EQ(NewPasswordOf(*file, &status), "");
  EXPECT_EQ(status, -8);

  // Nothing to commit: "Secret" stays.
  EXPECT_EQ(file->CommitNewPassword(), -1);
  EXPECT_EQ(LastCode(), "NBSCF003E");
  EXPECT_EQ(PasswordOf(*file), "n\xC3\xA9w pw");

  // An empty new password removes the key.
  ASSERT_EQ(file->SetNewPassword(next), 0);
  CNBGI18NDestructibleString empty;
  ASSERT_EQ(file->SetNewPassword(empty), 0);
  EXPECT_EQ(NewPasswordOf(*file, &status), "");
  EXPECT_EQ(status, -8);
}

TEST_F(PasswordSecretFileTest, ExternalAuthentication) {
  auto file = NewFile();
  const struct {
    const char* name;
    const char* stored;
    int code;
  } kCases[] = {
      {"ldap", "LDAP", kExternalAuthLDAP},
      {"RADIUS", "Radius", kExternalAuthRadius},
      {"Kerberos", "None", kExternalAuthNone},  // not in the table
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(file->SetExternalAuthenticationByName(c.name), 0);
    MuscleString stored;
    file->GetAttribute("ExternalAuthentication", stored);
    EXPECT_STREQ(stored.Cstr(), c.stored);
    int code = -1;
    file->GetExternalAuthentication(code);
    EXPECT_EQ(code, c.code);
    // An external authentication always disables the synchronisation.
    file->SetDisableSyncSecretToDR(false);
    EXPECT_EQ(file->GetDisableSyncSecretToDR(), c.code != kExternalAuthNone);
  }
}

}  // namespace
