#include "nimbrageneric/credfiles/CNBGCredFileProxy.h"

#include <gtest/gtest.h>

#include <memory>

#include "nimbrageneric/core/CNBGExceptionAssertion.h"
#include "nimbrageneric/credfiles/CredFileV2TestSupport.h"

namespace credfile_test {
namespace {

class ProxyTest : public CredFileV2Test {
 protected:
  std::unique_ptr<CNBGCredFileProxy> Open(const std::string& path, const char* client_app = "") {
    auto file = std::make_unique<CNBGCredFileProxy>(Stream(path), false);
    CNBGCredFileValidationAttributes client;
    client.ClientApp = client_app;
    file->SetVerificationAttributes(client);
    file->LoadVerificationAttributes();
    return file;
  }
};

TEST_F(ProxyTest, HandWrittenFileReadsItsValues) {
  auto file = Open(TestData("credv2_proxy.cred"));
  int type = -1;
  file->GetCredFileType(type);
  EXPECT_EQ(type, kCredFileTypeProxy);
  EXPECT_EQ(Utf8(file->GetProxyUser()), "proxy user");
  Stringic user;
  EXPECT_EQ(file->GetUserName(user), 0);
  EXPECT_STREQ(user.Cstr(), "proxy user");
  destructablestring password;
  ASSERT_EQ(file->GetProxyPassword(password), 0) << LastText();
  EXPECT_STREQ(password.Cstr(), "proxy secret");
  EXPECT_STREQ(file->GetProxyAuthDomain().Cstr(), "CORP");
  int logon = 0;
  file->GetConversionClass(logon);
  EXPECT_EQ(logon, kCredLogonClassNone);
}

TEST_F(ProxyTest, WrittenFileReadsBackBoundToItsClient) {
  const std::string path = Path("proxy.cred");
  {
    CNBGCredFileProxy file(Stream(path), true);
    EXPECT_TRUE(HasCode("NBSPR001E"));  // a new file: nothing to load yet
    CNBGError::Current().Clear();
    file.GetStream()->SetStringValue("\\CredFileType", 1, "Proxy", true);
    ASSERT_EQ(file.SetProxyUser(CNBGI18NString(2, "Jörg Proxy")), 0);
    CNBGCredFileValidationAttributes attributes;
    attributes.ClientApp = "dorix";
    file.SetVerificationAttributes(attributes);
    ASSERT_EQ(file.SetVerificationsFlag(kCredVerifyClientApp), 0);
    file.SetRestricted(true);
    ASSERT_EQ(file.SetProxyPassword(MuscleString("p r o x y")), 0) << LastText();
    ASSERT_EQ(file.Serialize(), 0) << LastText();
  }
  EXPECT_EQ(Mode(path), 0600u);
  auto back = Open(path, "dorix");
  EXPECT_EQ(Utf8(back->GetProxyUser()), "Jörg Proxy");
  destructablestring password;
  ASSERT_EQ(back->GetProxyPassword(password), 0) << LastText();
  EXPECT_STREQ(password.Cstr(), "p r o x y");
  EXPECT_STREQ(back->GetProxyAuthDomain().Cstr(), "");  // none written

  auto stranger = Open(path, "quillset");
  CNBGError::Current().Clear();
  EXPECT_LT(stranger->GetProxyPassword(password), 0);
  EXPECT_EQ(LastCode(), std::string("NBSCF034E"));
  EXPECT_STREQ(password.Cstr(), "");
  EXPECT_EQ(AllTexts().find("p r o x y"), std::string::npos);
}

TEST_F(ProxyTest, FileWithoutMandatoryKeysIsRefused) {
  const std::string path = CopyTestData("credv2_proxy.cred", "ProxyUser=", "Other=");
  EXPECT_THROW(CNBGCredFileProxy(Stream(path), false), CNBGExceptionAssertion);
}

}  // namespace
}  // namespace credfile_test
