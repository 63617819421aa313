#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwd.h"

#include <gtest/gtest.h>

#include <memory>

#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwdMachine.h"
#include "nimbrageneric/credfiles/CNBGCredFileEnhancedPwdUser.h"
#include "nimbrageneric/credfiles/CredFileV2TestSupport.h"

namespace credfile_test {
namespace {

class EnhancedPwdTest : public CredFileV2Test {
 protected:
  template <typename Kind>
  std::unique_ptr<Kind> Write(const std::string& path, const char* type_name, int flag) {
    auto file = std::make_unique<Kind>(Stream(path), true);
    CNBGError::Current().Clear();
    file->GetStream()->SetStringValue("\\CredFileType", 1, type_name, true);
    EXPECT_EQ(file->SetUserName(CNBGI18NString(2, "enh user")), 0);
    CNBGCredFileValidationAttributes attributes;
    attributes.AdditionalInformation = "branch-9";
    file->SetVerificationAttributes(attributes);
    EXPECT_EQ(file->SetVerificationsFlag(flag), 0);
    CNBGI18NDestructibleString secret = Secret("Ünïcode pw");
    EXPECT_EQ(file->SetPassword(secret), 0) << LastText();
    EXPECT_EQ(file->Serialize(), 0) << LastText();
    return file;
  }
  template <typename Kind>
  int Read(const std::string& path, std::string& out_password) {
    Kind file(Stream(path), false);
    file.SetVerificationAttributes(CNBGCredFileValidationAttributes());
    file.LoadVerificationAttributes();
    CNBGI18NDestructibleString password;
    CNBGError::Current().Clear();
    const int rc = file.GetPassword(password);
    out_password = Utf8(password);
    return rc;
  }
};

TEST_F(EnhancedPwdTest, UserScopeOpensOnlyForItsUser) {
  const std::string path = Path("user.cred");
  auto file = Write<CNBGCredFileEnhancedPwdUser>(path, "EnhancedPasswordUser", 0x10);
  int type = -1;
  file->GetCredFileType(type);
  EXPECT_EQ(type, kCredFileTypeEnhancedPasswordUser);
  file.reset();
  EXPECT_EQ(ReadFile("user.cred").find("Ünïcode"), std::string::npos);

  std::string password;
  ASSERT_EQ(Read<CNBGCredFileEnhancedPwdUser>(path, password), 0) << LastText();
  EXPECT_EQ(password, "Ünïcode pw");

  UseUser("user-b");
  EXPECT_LT(Read<CNBGCredFileEnhancedPwdUser>(path, password), 0);
  EXPECT_EQ(LastCode(), std::string("NBSCF034E"));
  EXPECT_TRUE(password.empty());
}

TEST_F(EnhancedPwdTest, MachineScopeOpensForAnotherUserButNotAnotherEntropy) {
  const std::string path = Path("machine.cred");
  Write<CNBGCredFileEnhancedPwdMachine>(path, "EnhancedPasswordMachine", 0x10).reset();
  UseUser("user-b");
  std::string password;
  ASSERT_EQ(Read<CNBGCredFileEnhancedPwdMachine>(path, password), 0) << LastText();
  EXPECT_EQ(password, "Ünïcode pw");

  // The file key is the protection's entropy: another additional information cannot open it.
  const std::string text = ReadFile("machine.cred");
  const size_t at = text.find("branch-9");
  ASSERT_NE(at, std::string::npos);
  WriteFile("machine2.cred", text.substr(0, at) + "branch-8" + text.substr(at + 8));
  EXPECT_LT(Read<CNBGCredFileEnhancedPwdMachine>(Path("machine2.cred"), password), 0);
  EXPECT_EQ(LastCode(), std::string("NBSCF034E"));
}

TEST_F(EnhancedPwdTest, WithoutRestrictionsTheFileIsStillBoundToTheUser) {
  const std::string path = Path("plain.cred");
  Write<CNBGCredFileEnhancedPwdUser>(path, "EnhancedPasswordUser", 0).reset();
  std::string password;
  ASSERT_EQ(Read<CNBGCredFileEnhancedPwdUser>(path, password), 0) << LastText();
  EXPECT_EQ(password, "Ünïcode pw");
  UseUser("user-c");
  EXPECT_LT(Read<CNBGCredFileEnhancedPwdUser>(path, password), 0);
}

TEST_F(EnhancedPwdTest, StoredValueThatIsNotHexIsRefused) {
  const std::string path = Path("nothex.cred");
  auto file = Write<CNBGCredFileEnhancedPwdUser>(path, "EnhancedPasswordUser", 0);
  file->GetStream()->SetStringValue("\\Password", 1, "0102XYZ0", true);
  CNBGI18NDestructibleString password;
  CNBGError::Current().Clear();
  EXPECT_LT(file->GetPassword(password), 0);
  EXPECT_TRUE(HasCode("NBSGE012E"));
  EXPECT_EQ(LastCode(), std::string("NBSCF034E"));
}

TEST_F(EnhancedPwdTest, EmptyNewPasswordRemovesTheKey) {
  auto file = Write<CNBGCredFileEnhancedPwdUser>(Path("new.cred"), "EnhancedPasswordUser", 0);
  CNBGI18NDestructibleString next = Secret("next one");
  ASSERT_EQ(file->SetNewPassword(next), 0);
  CNBGI18NDestructibleString password;
  ASSERT_EQ(file->GetNewPassword(password), 0);
  EXPECT_EQ(Utf8(password), "next one");
  ASSERT_EQ(file->CommitNewPassword(), 0);
  ASSERT_EQ(file->GetPassword(password), 0);
  EXPECT_EQ(Utf8(password), "next one");
  CNBGI18NDestructibleString empty;
  ASSERT_EQ(file->SetNewPassword(next), 0);
  EXPECT_EQ(file->SetNewPassword(empty), 0);
  EXPECT_EQ(file->GetNewPassword(password), CNBGParmsStream::kNoSuchParm);
}

}  // namespace
}  // namespace credfile_test
