#include "nimbrageneric/credfiles/CNBGCredFileRegularPwd.h"

#include <gtest/gtest.h>

#include <memory>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/credfiles/CredFileV2TestSupport.h"

namespace credfile_test {
namespace {

class RegularPwdTest : public CredFileV2Test {
 protected:
  std::unique_ptr<CNBGCredFileRegularPwd> Open(
      const std::string& path,
      const CNBGCredFileValidationAttributes& client = CNBGCredFileValidationAttributes()) {
    auto file = std::make_unique<CNBGCredFileRegularPwd>(Stream(path), false);
    file->SetVerificationAttributes(client);
    file->LoadVerificationAttributes();
    return file;
  }
  // A new file for writing, restricted to |client_app| when it is given.
  std::unique_ptr<CNBGCredFileRegularPwd> Create(const std::string& path,
                                                 const char* client_app = nullptr) {
    auto file = std::make_unique<CNBGCredFileRegularPwd>(Stream(path), true);
    CNBGError::Current().Clear();
    file->GetStream()->SetStringValue("\\CredFileType", 1, "Password", true);
    EXPECT_EQ(file->SetUserName(CNBGI18NString(2, "Zoë Writer")), 0);
    if (client_app != nullptr) {
      CNBGCredFileValidationAttributes attributes;
      attributes.ClientApp = client_app;
      file->SetVerificationAttributes(attributes);
      EXPECT_EQ(file->SetVerificationsFlag(kCredVerifyClientApp), 0);
      file->SetRestricted(true);
    }
    return file;
  }
};

TEST_F(RegularPwdTest, HandWrittenFileReadsItsValues) {
  auto file = Open(TestData("credv2_password.cred"));
  Stringic user;
  EXPECT_EQ(file->GetUserName(user), 0);
  EXPECT_STREQ(user.Cstr(), "Alice Vault");
  CNBGI18NDestructibleString password;
  ASSERT_EQ(file->GetPassword(password), 0) << LastText();
  EXPECT_EQ(Utf8(password), "Pa55word!");
  ASSERT_EQ(file->GetNewPassword(password), 0);
  EXPECT_EQ(Utf8(password), "Next-Pa55");
  EXPECT_TRUE(file->IsRadius());
  EXPECT_TRUE(file->GetDisableSyncPasswordToDR());
  EXPECT_STREQ(file->GetExternalAuthentication().Cstr(), "LDAP");
  int logon = -2;
  file->GetConversionClass(logon);
  EXPECT_EQ(logon, kCredLogonClassPassword);
}

TEST_F(RegularPwdTest, HandWrittenRestrictedFileOpensOnlyWithItsKey) {
  auto file = Open(TestData("credv2_password_restricted.cred"));
  CNBGI18NDestructibleString password;
  ASSERT_EQ(file->GetPassword(password), 0) << LastText();
  EXPECT_EQ(Utf8(password), "Grüße 42");
  EXPECT_EQ(Utf8(file->ReadUserName()), "bob");
  // Absent optional keys read as their defaults after validation.
  EXPECT_FALSE(file->IsRadius());
  EXPECT_FALSE(file->GetDisableSyncPasswordToDR());

  // Another additional information gives another file key.
  const std::string moved =
      CopyTestData("credv2_password_restricted.cred", "AdditionalInformation=Site7",
                   "AdditionalInformation=Site8");
  auto other = Open(moved);
  CNBGError::Current().Clear();
  EXPECT_LT(other->GetPassword(password), 0);
  EXPECT_EQ(LastCode(), std::string("NBSCF034E"));
  EXPECT_NE(LastText().find(moved), std::string::npos);
  EXPECT_TRUE(password.IsEmpty());
}

TEST_F(RegularPwdTest, WrittenFileReadsBackAndHoldsNoClearText) {
  const std::string path = Path("written.cred");
  auto file = Create(path, "dorix");
  CNBGI18NDestructibleString secret = Secret("s3cret; #with blanks");
  ASSERT_EQ(file->SetPassword(secret), 0) << LastText();
  ASSERT_EQ(file->SetRadius(true), 0);
  ASSERT_EQ(file->SetExternalAuthentication("Radius"), 0);
  ASSERT_EQ(file->Serialize(), 0) << LastText();
  file.reset();
  EXPECT_EQ(Mode(path), 0600u);
  EXPECT_EQ(ReadFile("written.cred").find("s3cret"), std::string::npos);

  CNBGCredFileValidationAttributes client;
  client.ClientApp = "dorix";
  auto back = Open(path, client);
  CNBGI18NDestructibleString password;
  ASSERT_EQ(back->GetPassword(password), 0) << LastText();
  EXPECT_EQ(Utf8(password), "s3cret; #with blanks");
  EXPECT_EQ(Utf8(back->ReadUserName()), "Zoë Writer");
  EXPECT_TRUE(back->IsRadius());
  EXPECT_STREQ(back->GetExternalAuthentication().Cstr(), "Radius");
}

TEST_F(RegularPwdTest, AlternateIdentityIsTriedAfterTheFirst) {
  const std::string path = Path("alt.cred");
  auto file = Create(path, "dorix");
  CNBGI18NDestructibleString secret = Secret("alt-secret");
  ASSERT_EQ(file->SetPassword(secret), 0);
  ASSERT_EQ(file->Serialize(), 0);
  file.reset();

  CNBGCredFileValidationAttributes wrong;
  wrong.ClientApp = "quillset";
  CNBGCredFileValidationAttributes right;
  right.ClientApp = "dorix";
  CNBGI18NDestructibleString password;
  {
    auto reader = Open(path, wrong);
    const int rc = reader->GetPassword(password);
    EXPECT_EQ(rc, CNBGError::Current().GetLastErrorNumber());
    EXPECT_EQ(LastCode(), std::string("NBSCF034E"));
    EXPECT_EQ(AllTexts().find("alt-secret"), std::string::npos);
  }
  auto reader = Open(path, wrong);
  reader->SetAlternateVerificationAttributes(right);
  ASSERT_EQ(reader->GetPassword(password), 0) << LastText();
  EXPECT_EQ(Utf8(password), "alt-secret");
}

TEST_F(RegularPwdTest, PendingNewPasswordIsSetCommittedAndRemoved) {
  auto file = Create(Path("new.cred"));
  CNBGI18NDestructibleString first = Secret("first");
  ASSERT_EQ(file->SetPassword(first), 0);
  CNBGI18NDestructibleString password;
  EXPECT_EQ(file->GetNewPassword(password), CNBGParmsStream::kNoSuchParm);
  EXPECT_TRUE(password.IsEmpty());

  // Committing without a pending password keeps the current one.
  CNBGError::Current().Clear();
  EXPECT_EQ(file->CommitNewPassword(), -1);
  EXPECT_EQ(LastCode(), std::string("NBSCF003E"));
  ASSERT_EQ(file->GetPassword(password), 0);
  EXPECT_EQ(Utf8(password), "first");

  CNBGI18NDestructibleString next = Secret("second");
  ASSERT_EQ(file->SetNewPassword(next), 0);
  MuscleString sealed_next;
  ASSERT_EQ(file->GetStream()->GetStringValue("\\NewPassword", sealed_next), 0);
  ASSERT_EQ(file->CommitNewPassword(), 0);
  MuscleString sealed_now;
  ASSERT_EQ(file->GetStream()->GetStringValue("\\Password", sealed_now), 0);
  EXPECT_STREQ(sealed_now.Cstr(), sealed_next.Cstr());  // moved, not re-sealed
  EXPECT_EQ(file->GetNewPassword(password), CNBGParmsStream::kNoSuchParm);
  ASSERT_EQ(file->GetPassword(password), 0);
  EXPECT_EQ(Utf8(password), "second");

  ASSERT_EQ(file->SetNewPassword(next), 0);
  CNBGI18NDestructibleString empty;
  EXPECT_EQ(file->SetNewPassword(empty), 0);
  EXPECT_EQ(file->GetNewPassword(password), CNBGParmsStream::kNoSuchParm);
  EXPECT_EQ(file->RemoveNewPassword(), 0);  // also when absent
}

TEST_F(RegularPwdTest, SwitchesWriteAndRemoveTheirKeys) {
  auto file = Create(Path("switches.cred"));
  ASSERT_EQ(file->SetDisableSyncPasswordToDR(true), 0);
  EXPECT_TRUE(file->GetDisableSyncPasswordToDR());
  ASSERT_EQ(file->SetDisableSyncPasswordToDR(false), 0);
  EXPECT_EQ(file->GetStream()->FindParm("\\DisableSyncPasswordToDR"), nullptr);
  EXPECT_FALSE(file->GetDisableSyncPasswordToDR());
}

TEST_F(RegularPwdTest, FilesThatFailTheSchemaAreRefused) {
  const struct {
    const char* name;
    const char* from;
    const char* to;
  } kCases[] = {
      {"no user", "Username=\"Alice Vault\"\n", ""},
      {"no password", "Password=0F", "Other=0F"},
      {"unknown external authentication", "ExternalAuthentication=LDAP",
       "ExternalAuthentication=Kerberos"},
      {"Radius not yes/no", "Radius=Yes", "Radius=Perhaps"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    const std::string path = CopyTestData("credv2_password.cred", c.from, c.to);
    CNBGError::Current().Clear();
    EXPECT_THROW(CNBGCredFileRegularPwd(Stream(path), false), CNBGExceptionAssertion);
    CNBGError::Current().Clear();
    CNBGCredFileRegularPwd quiet(Stream(path), true);
    EXPECT_TRUE(HasCode("NBSPR001E"));
  }
}

TEST_F(RegularPwdTest, MissingFileIsQuietOnlyWhenAsked) {
  const std::string path = Path("absent.cred");
  EXPECT_THROW(CNBGCredFileRegularPwd(Stream(path), false), CNBGExceptionAssertion);
  CNBGError::Current().Clear();
  CNBGCredFileRegularPwd quiet(Stream(path), true);
  EXPECT_TRUE(HasCode("NBSPR001E"));
}

TEST_F(RegularPwdTest, ConstantKeyPasswordOfOldFiles) {
  auto file = Open(TestData("credv2_password.cred"));
  CNBGI18NDestructibleString password = file->GetConstKeyPassword("\\Password");
  EXPECT_EQ(Utf8(password), "Pa55word!");
  CNBGError::Current().Clear();
  password = file->GetConstKeyPassword("\\Username");
  EXPECT_TRUE(password.IsEmpty());
  EXPECT_EQ(LastCode(), std::string("NBSCF004E"));
}

}  // namespace
}  // namespace credfile_test
